/*
 * Small helpers for the start of a command: detecting a help request, calling the usage hook, and
 * filling in and printing the usage text.
 */
#include "shell/Prologue.h"

#include <cstdio>

#include "phrasio/Options.h"
#include "phrasio/Strings.h"

using namespace vesk::phrasio;

void NoUsage(const CommandContext&) {}

void CallUsage(const CommandContext& context) {
    // Calling an empty std::function throws, so a context without a hook is passed over.
    if (context.usage) context.usage(context);
}

bool HasHelpOption(const ArgumentVector& args) {
    return OptionExists(args, "-h") || OptionExists(args, "--help");
}

void PrintUsage(const ArgumentVector& args, const std::string& command, const std::string& usage) {
    std::string text = StringReplace(usage, "<EXECUTABLE>", GetExecutableName(args));
    text = StringReplace(text, "<COMMAND>", command);
    // Written by length and not as a format string, so percent signs in the usage text come out as
    // they are.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
