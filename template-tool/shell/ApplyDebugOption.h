#pragma once

#include "shell/Command.h"

// With "--debug" in the vector: engine debug messages on, engine log to standard output, and
// "Activate debug mode" logged at debug level. Without it both are off. Returns whether
// "--debug" was present.
bool ApplyDebugOption(const ArgumentVector& args);
