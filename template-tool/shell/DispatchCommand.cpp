/*
 * Maps the command word to its handler and answers the version questions when no handler matches.
 * A call first waits for the pause file to go, then looks up the lower-cased second argument, and
 * only then considers the version options. The flag returned becomes the exit status in main.
 */
#include "shell/DispatchCommand.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "phrasio/Options.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "shell/CommandHandlers.h"
#include "shell/Prologue.h"
#include "shell/WaitWhilePaused.h"
#include "shell/WriteLine.h"

using namespace vesk::phrasio;

namespace {

// Words whose command family is not part of this build yet are absent.
CommandTable MakeCommandTable() {
    // Keys must be lower case, because the word is lower-cased before the lookup; a key with a
    // capital could not be reached.
    return CommandTable{
        // One line per command word: {"word", Handler},
        {"execute", ExecuteCommand},
        {"expand", ExpandCommand},
        {"metadata", MetadataCommand},
        {"pattern", PatternCommand},
        {"params", ParamsCommand},
        {"validate", ValidateCommand},
        {"wendrik", InflectionAssetsCommand},
        {"test", TestCommand},
        {"assetdelivery", AssetDeliveryCommand},
        {"manifest", ManifestCommand},
        {"exclude", ExcludeCommand},
        {"metrics", MetricsCommand},
        {"contents", ContentsCommand},
        {"diff", DiffCommand},
        {"upgrade", UpgradeCommand},
        {"tobinary", ConvertCommand},
        {"tobinarypatternschema", ConvertCommand},
        {"tobinaryschema", ConvertCommand},
        {"toxml", ConvertCommand},
        {"toyamlpatternschema", ConvertCommand},
        {"toyamlschema", ConvertCommand},
    };
}

// The pause line in WaitWhilePaused.cpp spells out "5 seconds", so the two have to change
// together.
constexpr auto kPauseInterval = std::chrono::seconds(5);

}  // namespace

bool DispatchCommand(const ArgumentVector& args) {
    // Comes before the arguments are looked at, so even a call without a command waits.
    WaitWhilePaused([] { std::this_thread::sleep_for(kPauseInterval); });
    if (args.size() < 2) return false;

    CommandContext context{args, NoUsage};
    const std::string word = StringToLower(args[1]);
    const CommandTable table = MakeCommandTable();
    // A command word takes precedence: "EXECUTE --version" runs execute, and the version option is
    // left to the handler.
    if (auto it = table.find(word); it != table.end()) {
        return it->second(args, context);
    }
    if (OptionExists(args, "--version")) {
        WriteLine(kToolVersion);
        return true;
    }
    if (OptionExists(args, "--minVersion")) {
        // Met when the requested version is not above the tool's: with 3302.12.1, a request for
        // 3302.12 is met and one for 3302.12.2 is not.
        bool met = VersionLessThanOrEqual(GetOption(args, "--minVersion"), kToolVersion);
        WriteLine(met ? "Minimum version met" : "Minimum version not met");
        return met;
    }
    return false;
}
