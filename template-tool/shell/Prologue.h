#pragma once

#include <string>

#include "shell/Command.h"

// The hook the dispatcher installs: does nothing.
void NoUsage(const CommandContext& context);

// Calls the context's usage hook with the context when one is set.
void CallUsage(const CommandContext& context);

// True when "-h" or "--help" stands anywhere in the vector.
bool HasHelpOption(const ArgumentVector& args);

// Writes the usage text with "<EXECUTABLE>" and "<COMMAND>" filled in, and a newline.
void PrintUsage(const ArgumentVector& args, const std::string& command, const std::string& usage);
