// The upgrade command: every locale file of a template tree (or of one CAT) to a format version.
#include <cstdio>
#include <string>

#include "phrasio/Context.h"
#include "phrasio/FormatVersion.h"
#include "phrasio/Log.h"
#include "phrasio/Options.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"
#include "shell/ApplyDebugOption.h"
#include "shell/CommandHandlers.h"
#include "shell/Prologue.h"
#include "shell/WriteLine.h"

using namespace vesk::phrasio;

// Loads each matching locale file with its params file, saves it at the requested version and
// prints one line about it. False is returned only before the loop, for bad arguments or a missing
// directory.
bool UpgradeCommand(const ArgumentVector& args, const CommandContext& context) {
    // Six is the tool, the command, and --templateDir and --version with a value each.
    if (args.size() < 6 || HasHelpOption(args)) {
        CallUsage(context);
        return false;
    }
    if (OptionExists(args, "--debug")) ApplyDebugOption(args);
    const std::string templateDir = ExpandPath(GetOption(args, "--templateDir"));
    const std::string catId = GetOption(args, "--catId");
    const std::string requested = GetOption(args, "--version");
    // Tests the option as given, so the answer does not depend on what ExpandPath makes of an
    // empty string.
    if (GetOption(args, "--templateDir").empty()) {
        Log::Error("--templateDir is required");
        return false;
    }
    if (!DirExists(templateDir)) {
        Log::Error("--templateDir directory does note exist");
        return false;
    }
    const std::string version = GetValidVersion(requested);
    const std::string dialogDir = JoinPath(templateDir, "dialog");
    for (const auto& listed : ListDirRecursively(dialogDir)) {
        // The id comes from the CAT directory in the path: "timer#set.cat/en.cat.bin" belongs to
        // "timer#set". An empty catId lets every file through.
        if (!catId.empty() && CatPathToId(listed) != catId) continue;
        // Params files are not upgraded as files of their own; they are only loaded along with a
        // locale file.
        if (StringStartsWith(BaseName(listed), "_params")) continue;
        if (!HasExtension(listed, "xml") && !HasExtension(listed, "bin")) continue;
        // The params file is looked for in the same form as the locale file, binary beside binary
        // and XML beside XML.
        const bool binary = StringEndsWith(StringToLower(listed), ".cat.bin");
        const std::string fullPath = JoinPath(dialogDir, listed);
        const std::string paramsPath =
            JoinPath(DirName(fullPath), binary ? kParamsFileBinary : kParamsFileXml);
        Context loaded;
        // A CAT without parameters has no params file.
        if (!loaded.LoadFiles(FileExists(paramsPath) ? paramsPath : std::string(), fullPath)) {
            Log::Debug(loaded.GetError());
            // Every failed file says so with an "Error: " line; the run as a whole still
            // succeeds, as build jobs expect.
            WriteLine("Error: Unable to read CAT file from: " + listed);
            continue;
        }
        // Must be read before the upgrade, or the comparison below could no longer tell an
        // upgraded file from a current one.
        const std::string oldVersion = loaded.GetFile()->GetFormatVersion();
        if (!loaded.UpgradeAndSave(fullPath, version)) {
            Log::Debug(loaded.GetError());
            WriteLine("Error: Failed to upgrade the CAT file: " + listed);
            continue;
        }
        // UpgradeAndSave has run in either case; a file already at the version differs only in the
        // message.
        if (oldVersion != version) {
            WriteLine("Upgraded " + listed + " from version " + oldVersion + " to version " +
                      version);
        } else {
            WriteLine("Skipping " + listed + " - already version " + version);
        }
    }
    return true;
}
