#pragma once

#include "shell/Command.h"

// Runs the one command the argument vector names and returns its success flag.
bool DispatchCommand(const ArgumentVector& args);
