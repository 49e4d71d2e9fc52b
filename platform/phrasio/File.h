#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "phrasio/Condition.h"
#include "phrasio/Dialog.h"
#include "phrasio/ExpansionType.h"
#include "phrasio/Group.h"
#include "phrasio/GroupPhrases.h"
#include "phrasio/JsonObject.h"
#include "phrasio/LineNumberBase.h"
#include "phrasio/ObjectProperty.h"
#include "phrasio/ValidationEntry.h"
#include "phrasio/Variable.h"
#include "phrasio/VisualNode.h"

namespace vesk::phrasio {

class ConstNodeVisitor;
class Context;

enum class FileKind {
    DialogCat,  // parameters file and one locale file
    VisualCat,  // one visual CAT file with its response tree
};

// How File::GetOrCreateId names a dialog.
enum class IdScope {
    Local = 0,      // the dialog's id inside its file
    Qualified = 1,  // "<CAT id>#<local id>"
};
enum class IgnoreDefinedId {
    No = 0,   // the author's id when there is one, else a made-up one
    Yes = 1,  // always the made-up id
};

// One loaded CAT: the model that loading fills and that execution, expansion, validation and
// the binary form work on. A dialog CAT holds its parameters (from "_params.cat.xml") and its
// locale content (root group, fallback group, phrases, file variables); a visual CAT holds its
// parameters and its response tree. The location of the file is the locale file (dialog CAT)
// or the visual file.
class File : public LineNumberBase {
  public:
    explicit File(FileKind kind = FileKind::DialogCat);

    FileKind GetKind() const { return kind_; }
    void SetKind(FileKind kind) { kind_ = kind; }
    const std::string& GetCatId() const { return catId_; }
    void SetCatId(std::string id) { catId_ = std::move(id); }
    // The locale of the locale file ("en", "en_GB"); empty for a visual CAT.
    const std::string& GetLocale() const { return locale_; }
    void SetLocale(std::string locale) { locale_ = std::move(locale); }
    // The format version written in the file ("2.0" when it names none).
    const std::string& GetFormatVersion() const { return formatVersion_; }
    void SetFormatVersion(std::string version) { formatVersion_ = std::move(version); }
    const std::string& GetParamsPath() const { return paramsPath_; }
    void SetParamsPath(std::string path) { paramsPath_ = std::move(path); }

    // Parameters in the order declared.
    const std::vector<ObjectProperty>& GetParameters() const { return parameters_; }
    std::vector<ObjectProperty>& MutableParameters() { return parameters_; }
    const ObjectProperty* FindParameter(const std::string& name) const;

    // Metadata entries by key (for example "excludeIfSet": names of environment variables).
    std::set<std::string> GetMetadata(const std::string& key) const;
    void AddMetadata(const std::string& key, std::string value) {
        metadata_[key].insert(std::move(value));
    }
    const std::map<std::string, std::set<std::string>>& GetAllMetadata() const { return metadata_; }

    // Variables of the whole locale file, in order.
    const std::vector<Variable>& GetVariables() const { return variables_; }
    std::vector<Variable>& MutableVariables() { return variables_; }

    // The tree. The root is never null; fallback and phrases are null when the file has none.
    const std::shared_ptr<const Group>& GetRoot() const { return root_; }
    void SetRoot(std::shared_ptr<const Group> root) { root_ = std::move(root); }
    const std::shared_ptr<const Group>& GetFallback() const { return fallback_; }
    void SetFallback(std::shared_ptr<const Group> fallback) { fallback_ = std::move(fallback); }
    const std::shared_ptr<const GroupPhrases>& GetPhrases() const { return phrases_; }
    void SetPhrases(std::shared_ptr<const GroupPhrases> phrases) { phrases_ = std::move(phrases); }

    // The response tree of a visual CAT (the <response> element); null for a dialog CAT.
    const VisualNodePtr& GetVisualResponse() const { return visualResponse_; }
    void SetVisualResponse(VisualNodePtr response) { visualResponse_ = std::move(response); }

    // Counters over the whole tree (root, fallback and phrases).
    std::vector<std::shared_ptr<const Dialog>> GetDialogs() const;
    // Every non-empty full and supporting text of every dialog, and every variable's text.
    std::vector<const SpeakableString*> GetTexts() const;
    // Every condition of the tree (nodes and visual elements), in document order.
    std::vector<ConditionPtr> GetConditions() const;
    // The highest line number of the files read.
    uint32_t GetMaxLineNumber() const { return maxLineNumber_; }
    void SetMaxLineNumber(uint32_t line) { maxLineNumber_ = line; }

    // The visitor entry: visits the root, the fallback and the phrases group in that order.
    void Accept(ConstNodeVisitor& visitor) const;

    // A dialog's id. A made-up id is the position of the dialog: "root", "fallback" or "phrases"
    // followed by ".<index>" for every level ("root.0.2"). Empty when the node is not a dialog of
    // this file.
    std::string GetOrCreateId(const Node& node, IdScope scope, IgnoreDefinedId ignore) const;

    // Every variant of the CAT by key, each a JSON array of {"print", "speak"} objects (rich:
    // also "dialogIds"); see Expansion.h. Empty (and the context's error set) when the CAT has
    // more variants than an in-memory expansion may hold.
    JSONObj ExpandAsDAG(Context& context, bool evaluateConditions, bool expandOptions,
                        CATExpansionType type) const;

    // Checks the loaded file with the schemas and template tree of the context and adds what it
    // finds to the validation errors and warnings (FileValidation.cpp).
    virtual void Validate(Context& context);
    // Whether validation checks the dialogs that carry visual snippets (on by default).
    void SetCheckSnippetDialogIds(bool check) { checkSnippetDialogIds_ = check; }
    bool GetCheckSnippetDialogIds() const { return checkSnippetDialogIds_; }
    // The dialog ids of the source locale; when set, validation reports ids missing from it.
    void SetSourceLocaleDialogIds(std::optional<std::set<std::string>> ids) {
        sourceLocaleDialogIds_ = std::move(ids);
    }
    const std::optional<std::set<std::string>>& GetSourceLocaleDialogIds() const {
        return sourceLocaleDialogIds_;
    }

    // Findings collected by validation. Of the warnings of one kind (the same text once quoted
    // names are left out) only the first kMaxWarningsPerKind are kept; the others are counted.
    static constexpr size_t kMaxWarningsPerKind = 100;
    struct OmittedWarnings {
        std::string example;  // the first warning of the kind
        size_t count = 0;     // how many after the kept ones were left out
    };
    const std::vector<ValidationEntry>& GetValidationErrors() const { return errors_; }
    const std::vector<ValidationEntry>& GetValidationWarnings() const { return warnings_; }
    // The kinds of which warnings were left out, in the order they first appeared.
    const std::vector<OmittedWarnings>& GetOmittedWarnings() const { return omittedWarnings_; }
    // Every warning added, kept or not.
    size_t GetValidationWarningCount() const { return warningCount_; }
    void AddValidationError(ValidationEntry entry) { errors_.push_back(std::move(entry)); }
    void AddValidationWarning(ValidationEntry entry);

    // Equality of content: kind, ids, locale, version, parameters, metadata, variables, the
    // tree and the response tree; paths, line numbers and findings left out.
    bool operator==(const File& other) const;
    bool operator!=(const File& other) const { return !(*this == other); }

  private:
    FileKind kind_;
    std::string catId_;
    std::string locale_;
    std::string formatVersion_ = "2.0";
    std::string paramsPath_;
    std::vector<ObjectProperty> parameters_;
    std::map<std::string, std::set<std::string>> metadata_;
    std::vector<Variable> variables_;
    std::shared_ptr<const Group> root_;
    std::shared_ptr<const Group> fallback_;
    std::shared_ptr<const GroupPhrases> phrases_;
    VisualNodePtr visualResponse_;
    uint32_t maxLineNumber_ = 0;
    std::vector<ValidationEntry> errors_;
    std::vector<ValidationEntry> warnings_;
    std::map<std::string, size_t> warningsPerKind_;
    std::vector<OmittedWarnings> omittedWarnings_;
    size_t warningCount_ = 0;
    bool checkSnippetDialogIds_ = true;
    std::optional<std::set<std::string>> sourceLocaleDialogIds_;
};

}  // namespace vesk::phrasio
