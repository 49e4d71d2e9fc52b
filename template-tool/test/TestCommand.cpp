// The test command: "test run" runs the template tests of a CAT or a pattern, "test list" lists
// every test of a tree.
#include <cstdio>
#include <string>

#include "phrasio/Log.h"
#include "phrasio/Options.h"
#include "phrasio/Strings.h"
#include "phrasio/testrunner/TestRunner.h"
#include "phrasio/testrunner/TestSuite.h"
#include "shell/CommandHandlers.h"
#include "shell/Prologue.h"
#include "shell/WriteLine.h"

using namespace vesk::phrasio;

// Needs the subcommand in args[2], hence the minimum of three arguments. False tells the caller
// that the command failed, be it through bad arguments or through the result of the test run.
bool TestCommand(const ArgumentVector& args, const CommandContext& context) {
    if (args.size() < 3 || HasHelpOption(args)) {
        CallUsage(context);
        return false;
    }
    const std::string templateDir = GetOption(args, "--templateDir");
    if (templateDir.empty()) {
        WriteLine("Must specify --templateDir");
        return false;
    }
    // Lower-cased first, so "RUN" and "LIST" work as well.
    const std::string subCommand = StringToLower(args[2]);
    if (subCommand == "run") {
        const bool debug = OptionExists(args, "--debug");
        if (debug) Log::SetOutputToStdout(true);
        std::string id = GetOption(args, "--catId");
        bool pattern = false;
        // --catId wins when both ids are given. With neither, id stays empty and pattern false,
        // the same values the list branch passes to load the tests of the whole tree.
        if (id.empty()) {
            id = GetOption(args, "--patternId");
            pattern = !id.empty();
        }
        // The suite gets the debug flag only for a pattern run; for a CAT, --debug just sends the
        // log to standard output.
        TestSuite suite(debug && pattern);
        suite.LoadTests(templateDir, id, pattern, GetOption(args, "--locale"),
                        GetOption(args, "--test"));
        return TestRunner::RunTestSuite(suite, GetOption(args, "--outputJson"));
    }
    if (subCommand == "list") {
        TestSuite suite(false);
        suite.LoadTests(templateDir, {}, false, {}, {});
        for (const auto& test : suite.GetTests()) {
            std::printf("%s", test.ToString().c_str());
            if (!test.IsEnabled()) std::printf(" [Disabled]");
            std::putchar('\n');
        }
        std::fflush(stdout);
        return true;
    }
    WriteLine("Must specify 'run' or 'list' for 'tmplforge test'");
    return false;
}
