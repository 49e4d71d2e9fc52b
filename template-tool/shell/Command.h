#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

// The contract between the dispatcher and every command of the tool.

using ArgumentVector = std::vector<std::string>;

struct CommandContext;

// Called when a handler asks for its usage; the dispatcher installs one that does nothing.
using UsageHook = std::function<void(const CommandContext&)>;

struct CommandContext {
    ArgumentVector args;
    UsageHook usage;
};

// Argument vector and context in, success flag out.
using CommandHandler = bool (*)(const ArgumentVector& args, const CommandContext& context);

// Lower-case command word to handler.
using CommandTable = std::map<std::string, CommandHandler>;

// The tool's version.
inline constexpr const char* kToolVersion = "3302.12.1";
