// The contents command: "contents dialogids" lists the dialog ids of a CAT per locale.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CollectDialogIdsVisitor.h"
#include "phrasio/Context.h"
#include "phrasio/JsonObject.h"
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

// A JSON array value holding a copy of every element.
JSONValue CreateJSONArrayVal(const std::vector<JSONValue>& elements) {
    // A rapidjson value takes its memory from its document's allocator, so each element is
    // deep-copied with the array's own one and the array does not depend on its sources.
    auto array = std::make_shared<JsonDocument>();
    array->SetArray();
    for (const auto& element : elements) {
        rapidjson::Value copy(*element, array->GetAllocator());
        array->PushBack(copy, array->GetAllocator());
    }
    return array;
}

// Loads one locale of a CAT and fills ids with its local dialog ids. On failure it writes the
// reason and returns false; ids is emptied first, so nothing from an earlier call remains in it.
bool CollectLocaleDialogIds(const std::string& templateDir, const std::string& catId,
                            const std::string& locale, std::set<std::string>& ids) {
    ids.clear();
    const auto dirs = GetTemplateDirs(templateDir, false);
    const std::string paramsPath = FindParamsFile(dirs, catId);
    const std::string localePath = FindLocaleFile(dirs, catId, {locale});
    if (localePath.empty()) {
        WriteErrorLine("Cannot find CAT locale file: " + localePath);
        return false;
    }
    // LoadFiles records the request type and both paths in the request information.
    Context context(dirs);
    // Success without a file counts as failure too, because the visitor below dereferences it.
    if (!context.LoadFiles(paramsPath, localePath) || !context.GetFile()) {
        WriteErrorLine("Failed to load CAT locale file: " + localePath);
        return false;
    }
    // The visitor refers to the file inside context, so the ids are copied out before both go.
    CollectDialogIdsVisitor visitor(*context.GetFile());
    context.GetFile()->Accept(visitor);
    ids = visitor.GetIds();
    return true;
}

}  // namespace

// Returns false only for a help request or wrong usage. A missing CAT or an unloadable locale
// writes an error but still returns true, which the tests see as exit status 0.
bool ContentsCommand(const ArgumentVector& args, const CommandContext& context) {
    if (args.size() < 3 || HasHelpOption(args)) {
        CallUsage(context);
        return false;
    }
    ApplyDebugOption(args);
    const std::vector<std::string> subCommands = {"dialogids"};
    // Case does not matter here: DialogIds works as well as dialogids.
    if (StringToLower(args[2]) != "dialogids") {
        WriteErrorLine("Please specify one of the following contents sub-commands: " +
                       StringJoin(subCommands, ", "));
        return false;
    }
    // ExpandPath is called only on a given value, so a missing option stays empty and is caught
    // below.
    const std::string templateDir = GetOption(args, "--templateDir").empty()
                                        ? std::string()
                                        : ExpandPath(GetOption(args, "--templateDir"));
    const std::string catId = GetOption(args, "--catId");
    const std::string locale = GetOption(args, "--locale");
    const bool json = OptionExists(args, "--json");
    // Handled apart so that one run names both options when both are missing.
    if (templateDir.empty()) {
        WriteErrorLine("Error: The option \"--templateDir\" is required");
        if (catId.empty()) WriteErrorLine("Error: The option \"--catId\" is required");
        return false;
    }
    if (catId.empty()) {
        WriteErrorLine("Error: The option \"--catId\" is required");
        return false;
    }
    // Map and set keep locales and ids sorted, so the output order does not depend on the
    // directory listing.
    std::map<std::string, std::set<std::string>> result;
    bool haveResult = false;
    if (!locale.empty()) {
        std::set<std::string> ids;
        if (CollectLocaleDialogIds(templateDir, catId, locale, ids)) {
            result[locale] = std::move(ids);
            haveResult = true;
        }
    } else {
        const std::string catDir = JoinPath(templateDir, CatIdToPath(catId));
        std::vector<std::string> locales;
        // An id that gives no path is refused by itself, whatever the joined directory turns out
        // to be.
        if (CatIdToPath(catId).empty() || !DirExists(catDir)) {
            WriteErrorLine("CAT ID [" + catId + "] does not exist under template dir [" +
                           templateDir + "] (" + catDir + ")");
        } else if ((locales = GetCatLocales(catDir)).empty()) {
            WriteErrorLine("Cannot find any locale files in CAT directory: " + catDir);
        } else {
            haveResult = true;
            for (const auto& each : locales) {
                std::set<std::string> ids;
                // One bad locale drops the whole listing, but the loop goes on so that each bad
                // one is reported: if en loads and fr fails, only the error for fr appears.
                if (!CollectLocaleDialogIds(templateDir, catId, each, ids)) {
                    haveResult = false;
                    continue;
                }
                result[each] = std::move(ids);
            }
        }
    }
    if (!haveResult) return true;
    if (json) {
        JSONObj object;
        for (const auto& [each, ids] : result) {
            std::vector<JSONValue> values;
            for (const auto& id : ids) values.push_back(CreateJSONStringVal(id));
            object[each] = CreateJSONArrayVal(values);
        }
        std::printf("%s\n", ConstructJSONString(object).c_str());
    } else {
        for (const auto& [each, ids] : result) {
            std::printf("%s:\n", each.c_str());
            for (const auto& id : ids) std::printf("    %s\n", id.c_str());
        }
    }
    std::fflush(stdout);
    return true;
}
