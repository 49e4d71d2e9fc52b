#pragma once

#include <string>

#include "shell/Command.h"

// The "execute" command: runs one execute request through the engine and prints its result.

// Builds the request, executes it, prints the result and renders visual items on request;
// returns the result text (empty when no request was built).
std::string RunExecuteRequest(const ArgumentVector& args);

// The request text from the options or from a request file; empty after printing the reason.
std::string BuildExecuteRequest(const ArgumentVector& args);

// Reads "--randomSeed" into `seed`; false (seed 0) after printing the reason when it is empty or
// not an unsigned 32-bit number, and false without output when the option is absent.
bool ParseRandomSeedOption(const ArgumentVector& args, uint32_t& seed);

// Sends every visual item of a successful result to the render service, as the request's
// render members say.
void RenderExecuteResult(const std::string& request, const std::string& result);
