// The diff command: the dialogs added, changed and deleted between two CAT files.
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "phrasio/CatXmlReader.h"
#include "phrasio/Context.h"
#include "phrasio/Paths.h"
#include "shell/CommandHandlers.h"
#include "shell/Prologue.h"
#include "shell/WriteLine.h"

using namespace vesk::phrasio;

namespace {

using DialogMap = std::map<std::string, const Dialog*>;

// Returns a context that owns the parsed file, or null after writing the reason. The dialog maps
// point into it, so it has to outlive them.
std::unique_ptr<Context> LoadCatFile(const std::string& path) {
    if (!FileExists(path)) {
        WriteLine("Error: CAT file not found: " + path);
        return nullptr;
    }
    auto context = std::make_unique<Context>();
    if (!ParseXmlFile(*context, path) || !context->GetFile()) {
        WriteLine("Error: Cannot parse CAT file: " + path);
        return nullptr;
    }
    return context;
}

// Descends through nested groups; whatever is not a dialog is cast to Group, so a further node
// kind would need its own branch.
void CollectGroupDialogs(const Context& context, const Group& group, DialogMap& map) {
    for (const auto& node : group.GetNodes()) {
        if (node->GetKind() == NodeKind::Dialog) {
            // The qualified id includes the CAT id, as in timer#set#plain; a repeated id keeps the
            // dialog met last.
            map[context.GetFile()->GetOrCreateId(*node, IdScope::Qualified, IgnoreDefinedId::No)] =
                static_cast<const Dialog*>(node.get());
        } else {
            CollectGroupDialogs(context, static_cast<const Group&>(*node), map);
        }
    }
}

DialogMap CollectDialogsById(const Context& context) {
    DialogMap map;
    const File& file = *context.GetFile();
    // Root, fallback and phrases are each skipped when absent. The cast gives the list a single
    // element type.
    for (const Group* group : {file.GetRoot().get(), file.GetFallback().get(),
                               static_cast<const Group*>(file.GetPhrases().get())}) {
        if (group) CollectGroupDialogs(context, *group, map);
    }
    return map;
}

}  // namespace

// Returns true only for equal files, so a difference gives exit status 1 just as an error does.
bool DiffCommand(const ArgumentVector& args, const CommandContext& context) {
    if (args.size() < 3 || HasHelpOption(args)) {
        CallUsage(context);
        return false;
    }
    if (args.size() == 3) {
        WriteLine("Error: insufficient arguments specified for tmplforge diff");
        return false;
    }
    // Both files are loaded before either is checked, so one run reports both errors.
    auto oldCat = LoadCatFile(args[2]);
    auto newCat = LoadCatFile(args[3]);
    if (!oldCat || !newCat) return false;
    // Compares the whole files: a changed version attribute makes them different with no dialog
    // listed.
    const bool different = *oldCat->GetFile() != *newCat->GetFile();
    const DialogMap oldDialogs = CollectDialogsById(*oldCat);
    const DialogMap newDialogs = CollectDialogsById(*newCat);
    std::set<std::string> added;
    std::set<std::string> changed;
    std::set<std::string> deleted;
    // The first pass finds deleted and changed ids, the second the added ones. A renamed dialog
    // appears as one deletion and one addition.
    for (const auto& [id, dialog] : oldDialogs) {
        auto it = newDialogs.find(id);
        if (it == newDialogs.end()) {
            deleted.insert(id);
        } else if (*dialog != *it->second) {
            changed.insert(id);
        }
    }
    for (const auto& [id, dialog] : newDialogs) {
        if (!oldDialogs.count(id)) added.insert(id);
    }
    if (!different) {
        WriteLine("CAT files are equal.");
        return true;
    }
    WriteLine("CAT files are different.");
    for (const auto& id : added) WriteLine("Dialog added: " + id);
    for (const auto& id : changed) WriteLine("Dialog changed: " + id);
    for (const auto& id : deleted) WriteLine("Dialog deleted: " + id);
    return false;
}
