#pragma once

#include "shell/Command.h"

// "pattern execute": builds the pattern request from the options, runs it through the engine,
// prints the result and renders its visual snippet when asked.
bool PatternExecute(const ArgumentVector& args);
