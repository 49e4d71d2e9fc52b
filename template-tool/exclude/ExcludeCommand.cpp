// The exclude command: reports, or deletes, the CATs whose "excludeIfSet" metadata names an
// environment variable that is set.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "phrasio/Context.h"
#include "phrasio/DeleteDirTree.h"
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

namespace {

// The blank line falls on the inner side of each banner, so the command's own output is set apart
// from both.
void PrintBanner(const std::string& text, bool begin) {
    const std::string banner(80, '=');
    if (begin) {
        WriteLine(banner);
        WriteLine("BEGIN: " + text);
        WriteLine("");
    } else {
        WriteLine("");
        WriteLine("END: " + text);
        WriteLine(banner);
    }
}

// Works through one CAT; false when it could not be loaded or deleted.
bool ExcludeCat(Context& context, const std::string& catDir, bool remove) {
    WriteLine(catDir);
    // Only the first locale is loaded, since one file is enough to read the metadata. With no
    // locale the path stays empty and only the parameter file is named.
    const auto locales = GetCatLocales(catDir);
    const std::string locale = locales.empty() ? std::string() : locales.front();
    // Loaded afresh every time: a failed load leaves no file, so the metadata of an earlier CAT
    // is never used for this one.
    context.SetFile(nullptr);
    // XML wins when both forms exist: for "en", en.cat.xml is tried before en.cat.bin. With
    // neither, the result is an empty path and the load decides what that means.
    auto existing = [&](const std::string& xml, const std::string& binary) {
        if (FileExists(JoinPath(catDir, xml))) return JoinPath(catDir, xml);
        if (FileExists(JoinPath(catDir, binary))) return JoinPath(catDir, binary);
        return std::string();
    };
    const std::string paramsPath = existing(kParamsFileXml, kParamsFileBinary);
    const std::string localePath =
        locale.empty() ? std::string() : existing(locale + ".cat.xml", locale + ".cat.bin");
    // Success without a file also counts as failure, which keeps the GetFile() call below from
    // giving null. The detailed reason goes to the debug log only.
    if (!context.LoadFiles(paramsPath, localePath) || !context.GetFile()) {
        Log::Debug(context.GetError());
        WriteLine("\tError: Failed to load CAT: " + catDir);
        return false;
    }
    for (const auto& name : context.GetFile()->GetMetadata("excludeIfSet")) {
        // A variable set to an empty value still counts as set, because only its presence is
        // tested.
        const bool set = std::getenv(name.c_str()) != nullptr;
        // With --delete, the first set name deletes the CAT and ends the loop. For names A (unset)
        // and B (set), A is reported as not defined and then B deletes. Without --delete, every
        // name gets its line.
        if (set && remove) {
            WriteLine("\t*** The environment variable '" + name +
                      "' is defined.  DELETING this CAT. ***");
            // A CAT that is a link into another place leaves the tree with its link; what the
            // link points to is never deleted.
            std::error_code ec;
            // Removing the path of a link removes just the link. remove() also returns false when
            // nothing was there, so that case counts as a failure too.
            const bool removed = std::filesystem::is_symlink(catDir, ec)
                                     ? std::filesystem::remove(catDir, ec) && !ec
                                     : DeleteDirTree(catDir);
            if (!removed) {
                WriteLine("\tError: Failed to delete CAT: " + catDir);
                return false;
            }
            return true;
        }
        if (set) {
            WriteLine("\t*** The environment variable '" + name +
                      "' is defined.  This CAT will be EXCLUDED. ***");
        } else {
            WriteLine("\t*** The environment variable '" + name +
                      "' is not defined.  Leaving this CAT in place. ***");
        }
    }
    return true;
}

bool ExcludeCats(const ArgumentVector& args) {
    const std::string given = GetOption(args, "--templateDir");
    // An absent option is kept empty and not expanded, so the check below can still recognise it.
    const std::string templateDir = given.empty() ? std::string() : ExpandPath(given);
    const bool remove = OptionExists(args, "--delete");
    if (templateDir.empty()) {
        WriteLine("Error: No template directory specified.");
        return false;
    }
    if (!DirExists(templateDir)) {
        WriteLine("Error: The specified template directory does not exist or is not a directory: " +
                  templateDir);
        return false;
    }
    WriteLine("Template directory: " + templateDir);
    WriteLine("");
    WriteLine("Delete? " + StringFromBool(remove));
    WriteLine("");
    Log::Debug("BEGIN ExcludeCats");
    Log::Debug("templateDir: [" + templateDir + "]");
    Log::Debug("delete: " + StringFromBool(remove));
    const std::string dialogDir = JoinPath(templateDir, "dialog");
    std::vector<std::string> listed = ListDirRecursively(dialogDir);
    // A directory sorts before its contents, as "a.cat" is a prefix of "a.cat/b.cat". An outer CAT
    // is therefore handled, and perhaps deleted, before anything nested in it is looked at.
    std::sort(listed.begin(), listed.end());
    // One context serves the whole run; ExcludeCat clears its file before each load.
    Context context(GetTemplateDirs(templateDir, false));
    bool ok = true;
    for (const auto& relative : listed) {
        const std::string path = JoinPath(dialogDir, relative);
        // A CAT directory deleted a moment ago takes its contents with it.
        if (!HasExtension(path, "cat") || !DirExists(path)) continue;
        // A failure is remembered but does not stop the loop, so the remaining CATs are still
        // processed.
        if (!ExcludeCat(context, path, remove)) ok = false;
    }
    Log::Debug("END ExcludeCats");
    return ok;
}

}  // namespace

bool ExcludeCommand(const ArgumentVector& args, const CommandContext& context) {
    // args[0] is the command word, so three entries are the least that can hold it, --templateDir
    // and a value.
    if (args.size() < 3 || HasHelpOption(args)) {
        CallUsage(context);
        return false;
    }
    // Applied before the work starts, so that it covers the debug lines ExcludeCats writes.
    if (OptionExists(args, "--debug")) ApplyDebugOption(args);
    PrintBanner(args[0], true);
    const bool ok = ExcludeCats(args);
    // The closing banner is printed after a failure as well, so each BEGIN has its END.
    PrintBanner(args[0], false);
    return ok;
}
