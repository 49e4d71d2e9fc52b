// The checks of File::Validate: what a loaded CAT file may be correct XML for and still get
// wrong. Errors are what execution cannot do right; warnings what is likely a slip.

#include <map>
#include <set>

#include "phrasio/ChunkPhrase.h"
#include "phrasio/ChunkVariable.h"
#include "phrasio/Context.h"
#include "phrasio/File.h"
#include "phrasio/ObjectRegistry.h"
#include "phrasio/ParameterCollection.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"

namespace vesk::phrasio {

namespace {

std::string Quote(const std::string& text) {
    return "\"" + text + "\"";
}

// A path without a dot comes back whole, since find then gives npos: "user.name" and "user" both
// give "user".
std::string FirstSegment(const std::string& path) {
    return path.substr(0, path.find('.'));
}

// Walks one file a single time and adds what it finds straight to that file. Run sets the order.
// CheckPath records which variables are used while texts and conditions are walked, and the
// unused-variable warnings read those records afterwards, so a new check that resolves paths has
// to run before them. The file and context are held by reference and must outlive the object.
class Validator {
  public:
    Validator(File& file, Context& context) : file_(file), context_(context) {}

    void Run() {
        CheckParameters();
        // A visual file ends here: after the parameters only its node tree is walked, and the
        // locale, phrase and unused-variable steps below do not run for it.
        if (file_.GetKind() == FileKind::VisualCat) {
            if (file_.GetVisualResponse()) CheckVisualNode(*file_.GetVisualResponse(), 0);
            return;
        }
        CheckLocale();
        // Values of file variables count as uses too, so a variable named only in the value of
        // another one is not reported as unused.
        for (const auto& variable : file_.GetVariables()) {
            CheckText(variable.GetValue(), nullptr);
        }
        // Either pointer may be null when the file has no such group.
        for (const Group* group : {file_.GetRoot().get(), file_.GetFallback().get()}) {
            if (group) CheckNode(*group, false, 0);
        }
        if (file_.GetPhrases()) CheckNode(*file_.GetPhrases(), true, 0);
        // Has to stay last: usedFileVariables_ is complete only once the values, both groups and
        // the phrases have been walked.
        for (const auto& variable : file_.GetVariables()) {
            if (!usedFileVariables_.count(variable.GetName())) {
                Warning("Unused variable " + Quote(variable.GetName()), variable);
            }
        }
    }

  private:
    void Error(const std::string& text, const LineNumberBase& where) {
        file_.AddValidationError(ValidationEntry(text, where.GetFullPath(), where.GetLineNumber()));
    }
    void Warning(const std::string& text, const LineNumberBase& where) {
        file_.AddValidationWarning(
            ValidationEntry(text, where.GetFullPath(), where.GetLineNumber()));
    }

    void CheckParameters() {
        for (const auto& parameter : file_.GetParameters()) {
            if (parameter.GetType().empty()) {
                Error("The parameter " + Quote(parameter.GetName()) + " has no type", parameter);
            } else if (!KnownType(parameter.GetType())) {
                Error("Unknown type " + Quote(parameter.GetType()) + " of the parameter " +
                          Quote(parameter.GetName()),
                      parameter);
            }
        }
    }

    void CheckLocale() {
        const std::string fromName = CatLocalePathToLocale(file_.GetFullPath());
        // Compared only when both sides name a locale; an empty one on either side leaves nothing
        // to contradict.
        if (!fromName.empty() && !file_.GetLocale().empty() && fromName != file_.GetLocale()) {
            Error("The locale " + Quote(file_.GetLocale()) + " does not match the file name " +
                      Quote(BaseName(file_.GetFullPath())),
                  file_);
        }
    }

    // Checks a parameter or variable path used at `where`; `dialog` holds the dialog's own
    // variables (none for file-level texts and conditions of groups).
    void CheckPath(const std::string& path, const Dialog* dialog, const LineNumberBase& where,
                   const std::string& context) {
        // Only the first segment is resolved, in the order dialog variables, file variables,
        // parameters, computed names. The first match ends the search, so a dialog variable hides
        // a file variable of the same name and only the dialog's one is marked as used. Segments
        // after a variable's or computed parameter's name are not examined.
        const std::string name = FirstSegment(path);
        if (dialog) {
            for (const auto& variable : dialog->GetVariables()) {
                if (variable.GetName() == name) {
                    // The dialog's address is part of the key because two dialogs may each have a
                    // variable of the same name, and using one must not count for the other.
                    usedDialogVariables_.insert({dialog, name});
                    return;
                }
            }
        }
        for (const auto& variable : file_.GetVariables()) {
            if (variable.GetName() == name) {
                usedFileVariables_.insert(name);
                return;
            }
        }
        const ObjectProperty* parameter = file_.FindParameter(name);
        if (!parameter) {
            if (!AllComputedParameterNames().count(name)) {
                Error("Undeclared variable " + Quote(path) + context, where);
            }
            return;
        }
        if (!parameter->GetDeprecated().empty()) {
            Warning(
                "The parameter " + Quote(name) + " is deprecated: " + parameter->GetDeprecated(),
                where);
        }
        CheckMembers(path, *parameter, where);
    }

    // Follows the members of a path through the schemas of their types.
    void CheckMembers(const std::string& path, const ObjectProperty& parameter,
                      const LineNumberBase& where) {
        const std::vector<std::string> segments = StringSplit(path, ".");
        std::string type = parameter.GetType();
        // Segment 0 is the parameter itself, so members start at 1. `type` holds the type reached
        // so far. For "items.0.name" with items of type "Item[]", "0" steps to the element type
        // and "name" is then looked up in that type's schema.
        for (size_t i = 1; i < segments.size(); ++i) {
            // Only a segment made of digits is taken as an index, and its range is not checked.
            // Any other segment after an array type falls through to the lookup in the element's
            // schema.
            if (StringEndsWith(type, "[]")) {
                const std::string& index = segments[i];
                if (!index.empty() && index.find_first_not_of("0123456789") == std::string::npos) {
                    type = ElementType(type);
                    continue;
                }
            }
            ObjectSchemaPtr schema = Schema(ElementType(type));
            if (!schema) return;  // a built-in or unknown type: members are not known
            const ObjectProperty* member = schema->FindProperty(context_, segments[i]);
            if (!member) {
                Error("Unknown property " + Quote(segments[i]) + " of the type " +
                          Quote(schema->GetName()) + " in " + Quote(path),
                      where);
                // Without the member there is no type to go on with, so a path gives at most one
                // unknown-property error.
                return;
            }
            if (!member->GetDeprecated().empty()) {
                Warning("The property " + Quote(segments[i]) + " of the type " +
                            Quote(schema->GetName()) + " is deprecated: " + member->GetDeprecated(),
                        where);
            }
            type = member->GetType();
        }
    }

    void CheckCondition(const ConditionPtr& condition, const Dialog* dialog) {
        // A node without a condition has nothing to resolve.
        if (!condition) return;
        for (const auto& path : condition->GetReferencedPaths()) {
            CheckPath(path, dialog, *condition, " in the condition " + Quote(condition->GetText()));
        }
    }

    // Looks only at variable and phrase chunks. checked_ holds chunk addresses, and insert gives
    // true on the first visit alone, so a chunk object reached through both the print and the
    // speak list is reported once and resolved against the dialog of that first visit.
    void CheckChunks(const ChunkList& chunks, const Dialog* dialog) {
        for (const auto& chunk : chunks.GetChunks()) {
            if (chunk->GetKind() == ChunkKind::Variable) {
                const auto& variable = static_cast<const ChunkVariable&>(*chunk);
                if (checked_.insert(chunk.get()).second) {
                    CheckPath(variable.GetName(), dialog, *chunk, "");
                }
            } else if (chunk->GetKind() == ChunkKind::Phrase) {
                const auto& phrase = static_cast<const ChunkPhrase&>(*chunk);
                if (!checked_.insert(chunk.get()).second) continue;
                // In a file with no phrases at all, a phrase chunk is an error as well.
                if (!file_.GetPhrases() || !file_.GetPhrases()->FindPhrase(phrase.GetPhraseId())) {
                    Error("Unknown phrase " + Quote(phrase.GetPhraseId()), *chunk);
                }
            }
        }
    }

    void CheckText(const SpeakableString& text, const Dialog* dialog) {
        CheckChunks(text.GetPrintChunks(), dialog);
        CheckChunks(text.GetSpeakChunks(), dialog);
    }

    // Collects the uses of the dialog's variables first and only then reports the unused ones; a
    // new text or path of a dialog must be checked above that loop.
    void CheckDialog(const Dialog& dialog, bool phrase) {
        CheckCondition(dialog.GetCondition(), &dialog);
        CheckText(dialog.GetFull(), &dialog);
        CheckText(dialog.GetSupporting(), &dialog);
        for (const auto& variable : dialog.GetVariables()) CheckText(variable.GetValue(), &dialog);
        for (const auto& ref : dialog.GetVisualRefs()) {
            for (const auto& parameter : ref.parameters) {
                // A parameter with a source path is checked by that path alone; its text matters
                // only when the path is empty.
                if (!parameter.from.empty()) {
                    CheckPath(parameter.from, &dialog, parameter, "");
                } else {
                    CheckText(parameter.text, &dialog);
                }
            }
        }
        for (const auto& variable : dialog.GetVariables()) {
            if (!usedDialogVariables_.count({&dialog, variable.GetName()})) {
                Warning("Unused variable " + Quote(variable.GetName()), variable);
            }
        }
        // Supporting text by itself does not count as content.
        if (dialog.GetFull().IsEmpty() && dialog.GetVisualRefs().empty()) {
            Warning("The dialog has no content", dialog);
        }
        // Phrases leave before the id checks, so their ids neither clash with those of dialogs nor
        // have to exist in the source locale.
        if (phrase) return;

        if (!dialog.GetId().empty()) {
            auto [it, inserted] = ids_.emplace(dialog.GetId(), dialog.GetLineNumber());
            if (!inserted) {
                Error("The dialog id " + Quote(dialog.GetId()) +
                          " is used more than once (first at line " + std::to_string(it->second) +
                          ")",
                      dialog);
            }
            const auto& source = file_.GetSourceLocaleDialogIds();
            // Without a set of source ids the comparison is skipped.
            if (source && !source->count(dialog.GetId())) {
                Error(
                    "The dialog id " + Quote(dialog.GetId()) + " is missing from the source locale",
                    dialog);
            }
        }
        if (file_.GetCheckSnippetDialogIds() && !dialog.GetVisualRefs().empty()) {
            if (dialog.GetId().empty()) Error("A dialog with a visual snippet needs an id", dialog);
            for (const auto& ref : dialog.GetVisualRefs()) {
                // An empty result means that none of the request's template directories gave a
                // file for this id. Each such reference gets its own error.
                if (FindVisualFile(context_.GetRequestInfo().GetTemplateDirs(), ref.id).empty()) {
                    Error("Unknown visual CAT " + Quote(ref.id), ref);
                }
            }
        }
    }

    void CheckNode(const Node& node, bool phrase, int depth) {
        // Bounds the recursion, and with it the stack. The top node has depth 0, so nodes down to
        // depth 1024 are checked and anything deeper is passed over without a finding.
        if (depth > 1024) return;
        if (node.GetKind() == NodeKind::Dialog) {
            CheckDialog(static_cast<const Dialog&>(node), phrase);
            return;
        }
        // A group lies outside any dialog, so its condition can use file variables and parameters
        // but no dialog variables. The cast below treats every kind other than Dialog as a group.
        CheckCondition(node.GetCondition(), nullptr);
        for (const auto& child : static_cast<const Group&>(node).GetNodes()) {
            CheckNode(*child, phrase, depth + 1);
        }
    }

    void CheckVisualNode(const VisualNode& node, int depth) {
        // The same depth bound as in CheckNode.
        if (depth > 1024) return;
        CheckCondition(node.GetCondition(), nullptr);
        CheckText(node.GetText(), nullptr);
        for (const auto& child : node.GetChildren()) CheckVisualNode(*child, depth + 1);
    }

    // Schemas by type name, looked up once per validation: a file names the same few types
    // many times.
    ObjectSchemaPtr Schema(const std::string& type) {
        auto it = schemas_.find(type);
        // A null result is stored too, so an unknown type is also looked up just once.
        if (it == schemas_.end()) {
            it = schemas_.emplace(type, ObjectRegistry::GetObject(context_, type)).first;
        }
        return it->second;
    }
    bool KnownType(const std::string& type) {
        // The form of the name is tested first and the registry asked last, only for types that
        // are not built in. An array type is known when its element type has a schema.
        return IsValidTypeName(type) && (IsBuiltInType(type) || Schema(ElementType(type)));
    }

    File& file_;
    Context& context_;
    std::map<std::string, ObjectSchemaPtr> schemas_;
    // Dialog id to the line of its first use.
    std::map<std::string, uint32_t> ids_;
    std::set<std::string> usedFileVariables_;
    // Pairs of a dialog and the name of one of its variables that something in that dialog uses.
    std::set<std::pair<const Dialog*, std::string>> usedDialogVariables_;
    std::set<const Chunk*> checked_;
};

}  // namespace

// Adds to the findings already held, so that one file can collect the findings of several
// checks (a pattern's and its CATs').
void File::Validate(Context& context) {
    // A new Validator for each call, so ids and used names from one validation do not leak into
    // the next.
    Validator(*this, context).Run();
}

}  // namespace vesk::phrasio
