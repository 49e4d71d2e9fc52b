// The wendrik command: downloads, deletes and locates the inflection assets of locales.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "phrasio/Log.h"
#include "phrasio/Options.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/wendrik/LocaleNames.h"
#include "phrasio/wendrik/WendrikUpdaterPavokProbara.h"
#include "shell/CommandHandlers.h"
#include "shell/Prologue.h"
#include "shell/WriteLine.h"
#include "system/RunLoop.h"

using namespace vesk::phrasio;

namespace {

// A blocking download waits in slices of this many seconds, at most this many of them.
constexpr double kWaitSliceSeconds = 2.0;
// The bound holds per locale: 300 slices of 2 seconds come to 600 seconds, or ten minutes, before
// the command moves on to the next one.
constexpr int kMaxWaitSlices = 300;

// What one run of the command carries. A completion writes to `done` through a reference while the
// wait loop polls it, so the state has to stay in place for as long as a completion may come.
struct InflectionAssetsState {
    std::string subCommand;
    std::vector<std::string> locales;
    bool blocking = true;
    bool done = false;
};

// The completion of a blocking download: marks the run's download as done.
WendrikUpdaterPavokProbara::Completion OnDownloadDone(InflectionAssetsState& state) {
    // Both arguments are ignored: `done` means that the download ended, not that it succeeded.
    // Success shows only in the paths printed afterwards.
    return [&state](bool, const std::string&) { state.done = true; };
}

void PrintPaths(const std::map<std::string, std::string>& paths) {
    for (const auto& [locale, path] : paths) WriteLine(locale + ": " + path);
}

// Returns false only when no locale was named and nothing is installed. Named locales that are not
// found get a message but still count as success, which the caller passes on as the command's
// result.
bool PrintInflectionAssetPaths(const InflectionAssetsState& state) {
    if (state.locales.empty()) {
        auto paths = WendrikUpdaterPavokProbara::GetPaths();
        if (paths.empty()) {
            WriteLine("No Wendrik locales installed on device!");
            return false;
        }
        PrintPaths(paths);
        return true;
    }
    std::map<std::string, std::string> paths;
    for (const auto& given : state.locales) {
        // The given form is normalised before the lookup, and a language without a region is
        // widened to its default locale: "EN" is looked up as en_US.
        std::string locale = GetCanonicalLocale(given, 0);
        if (!StringContains(locale, "_")) locale = GetDefaultLocaleForLanguage(locale);
        std::string path = WendrikUpdaterPavokProbara::GetPath(locale);
        // Keyed by the final locale, so "en" and "en_US" together give one line, and the output is
        // in locale order rather than in the order of the options.
        if (!path.empty()) paths[locale] = path;
    }
    if (paths.empty()) {
        WriteLine("No such locale(s) installed on device!");
    } else {
        PrintPaths(paths);
    }
    return true;
}

}  // namespace

bool InflectionAssetsCommand(const ArgumentVector& args, const CommandContext& context) {
    // The sub-command is read from args[2], so the count has to be checked before that access.
    if (args.size() < 3 || HasHelpOption(args)) {
        CallUsage(context);
        return false;
    }
    InflectionAssetsState state;
    state.subCommand = StringToLower(args[2]);
    if (state.subCommand != "download" && state.subCommand != "delete" &&
        state.subCommand != "getpath") {
        WriteLine("Must specify 'download', 'delete' or 'getpath' for 'tmplforge wendrik'");
        return false;
    }
    state.blocking = !OptionExists(args, "--nonBlocking");
    state.locales = GetMultipleOptions(args, "--locale");
    if (state.subCommand == "delete") {
        // Without a locale, delete means everything, while download below refuses to run without
        // one.
        if (state.locales.empty()) {
            WriteLine("Deleting ALL Wendrik assets...");
            WendrikUpdaterPavokProbara::DeleteAll();
        } else {
            std::vector<std::string> languages;
            // Deletion works by language, not by full locale: fr_CA is reduced to its language, so
            // an installed fr_FR goes as well.
            for (const auto& locale : state.locales) languages.push_back(GetLocaleLanguage(locale));
            WendrikUpdaterPavokProbara::Delete(languages);
        }
        return true;
    }
    if (state.subCommand == "getpath") return PrintInflectionAssetPaths(state);
    if (state.locales.empty()) {
        WriteLine("Must specify at least one locale for 'tmplforge download'");
        return false;
    }
    WriteLine("Initiating download of locale(s): " + StringJoin(state.locales, ","));
    for (const auto& locale : state.locales) {
        // The empty completion keeps no reference to `state`, which ends with this function while
        // the download may still be running.
        if (!state.blocking) {
            WendrikUpdaterPavokProbara::Download(locale, false, {});
            continue;
        }
        // Reset for each locale; otherwise the flag left by the first download would end the wait
        // for the second before it began.
        state.done = false;
        WendrikUpdaterPavokProbara::Download(locale, true, OnDownloadDone(state));
        // The completion comes through the main queue; the wait has a bound, so a download that
        // never ends cannot hold the tool for ever.
        for (int slice = 0; slice < kMaxWaitSlices && !state.done; ++slice) {
            SystemRunLoop::runFor(kWaitSliceSeconds, [&state] { return state.done; });
        }
        // Giving up is logged but not fatal: the remaining locales are still tried and the command
        // still returns true.
        if (!state.done) Log::Error("Gave up waiting for the download of " + locale);
    }
    if (state.blocking) {
        WriteLine("Results: ");
        // The return value can be dropped, since it is always true once at least one locale is
        // named.
        PrintInflectionAssetPaths(state);
    }
    return true;
}
