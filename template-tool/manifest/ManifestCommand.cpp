// The manifest command: reads or writes the asset-delivery configuration of a template
// directory, resolves the template directory in use, or writes the updater manifest.
#include <cstdio>
#include <string>

#include "phrasio/AssetDeliveryConfig.h"
#include "phrasio/Options.h"
#include "phrasio/PHFilter.h"
#include "phrasio/PHUpdater.h"
#include "shell/CommandHandlers.h"
#include "shell/Prologue.h"
#include "shell/WriteLine.h"

using namespace vesk::phrasio;

// Picks one action per call. --list is looked at first, then --resolve, and both return before a
// distribution is asked for; after that --updater writes the updater manifest, and without it the
// delivery configuration is written.
bool ManifestCommand(const ArgumentVector& given, const CommandContext& context) {
    if (given.size() < 3 || HasHelpOption(given)) {
        CallUsage(context);
        return false;
    }
    // The options are taken out of a copy, since given is const.
    ArgumentVector args = given;
    const bool list = PopOption(args, "--list");
    const bool resolve = PopOption(args, "--resolve");
    const bool updater = PopOption(args, "--updater");
    const std::string distribution = PopStringOption(args, "--distribution");
    const std::string version = PopStringOption(args, "--version");
    const std::string minimumVersion = PopStringOption(args, "--minDiffVersion");
    std::string templateDir = PopStringOption(args, "--templateDir");
    // Read after the named options have been popped, so index 2 refers to what is left. An
    // explicit --templateDir wins over it.
    if (templateDir.empty() && args.size() > 2) templateDir = args[2];
    if (list) {
        std::string readDistribution;
        std::string readVersion;
        std::string readMinimum;
        if (!ReadAssetDeliveryConfig(templateDir, readDistribution, readVersion, readMinimum))
            return false;
        WriteLine("Distribution: \"" + readDistribution + "\"");
        WriteLine("Version: \"" + readVersion + "\"");
        // The minimum version is optional in the configuration, so its line is left out when
        // empty.
        if (!readMinimum.empty())
            WriteLine("Minimum Differential Update Version: \"" + readMinimum + "\"");
        return true;
    }
    if (resolve) {
        WriteLine("Resolved template directory: \"" + GetUpdatedTemplateDir(templateDir) + "\"");
        return true;
    }
    // Both remaining actions write for a distribution, so it is checked once here, before either
    // starts.
    if (distribution.empty()) {
        WriteLine("--distribution is required");
        return false;
    }
    if (updater) {
        return PHUpdater::putManifest(distribution, templateDir, PHFilter::catUpdates(),
                                      std::nullopt, std::nullopt);
    }
    return WriteAssetDeliveryConfig(templateDir, distribution, version, minimumVersion);
}
