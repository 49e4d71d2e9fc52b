/*
 * Finds pattern files, reads them into groups of references and checks the result against the
 * pattern's schema and the CATs on disk. Reading does not stop at a problem of form: such findings
 * are kept in the pattern until Validate passes them on to the context's file, followed by those
 * of PatternValidator. A file that cannot be parsed also yields a pattern object, one that carries
 * a load error, so a caller must look at the error and not just at the pointer. The id comes from
 * the file name or the caller, while the id written in the file is kept apart and only compared.
 */
#include "phrasio/pattern/PatternFile.h"

#include <map>
#include <set>

#include "phrasio/BinaryStream.h"
#include "phrasio/CatParameters.h"
#include "phrasio/Dialog.h"
#include "phrasio/Files.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/ValidationEntry.h"
#include "phrasio/VisualNode.h"
#include "phrasio/XmlDocument.h"
#include "phrasio/pattern/PatternFileBinary.h"
#include "phrasio/pattern/PatternRegistry.h"

namespace vesk::phrasio {

namespace {

constexpr const char* kPatternXmlExtension = ".patternxml";
constexpr const char* kPatternBinaryExtension = ".patternbin";

// A Required usage that has a condition does not count, because the validator does not evaluate
// conditions and could not tell whether it applies. An empty list gives false.
bool HasUnconditionalRequired(const PatternSchemaUsageList& usages) {
    for (const auto& usage : usages) {
        if (usage.GetUsage() == PatternUsage::Required && usage.GetCondition().empty()) return true;
    }
    return false;
}

// An empty list states no restriction and so gives false. One usage other than NotAllowed is
// enough to allow the group, whatever its condition, so only a list made up wholly of NotAllowed
// gives true.
bool IsNeverAllowed(const PatternSchemaUsageList& usages) {
    if (usages.empty()) return false;
    for (const auto& usage : usages) {
        if (usage.GetUsage() != PatternUsage::NotAllowed) return false;
    }
    return true;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Collects the findings of one validation run into the context's file.
class PatternValidator {
  public:
    // Pattern and context are held by reference and must outlive the validator; the template
    // directories are copied.
    PatternValidator(const PatternFile& pattern, Context& context)
        : pattern_(pattern), context_(context), dirs_(context.GetRequestInfo().GetTemplateDirs()) {}

    // The context must have a file by now, which PatternFile::Validate sees to. The counts before
    // and after are compared, so findings that were already in the file do not make this run fail,
    // while a new warning does.
    bool Run() {
        const auto& file = context_.GetFile();
        const size_t before =
            file->GetValidationErrors().size() + file->GetValidationWarningCount();
        Check();
        return file->GetValidationErrors().size() + file->GetValidationWarningCount() == before;
    }

  private:
    // The forms with a path are for findings in a CAT's files; the shorter ones below place the
    // finding in the pattern file itself.
    void Error(const std::string& text, const std::string& path, uint32_t line) {
        context_.GetFile()->AddValidationError(ValidationEntry(text, path, line));
    }
    void Warning(const std::string& text, const std::string& path, uint32_t line) {
        context_.GetFile()->AddValidationWarning(ValidationEntry(text, path, line));
    }
    void Error(const std::string& text, uint32_t line) { Error(text, pattern_.GetPath(), line); }
    void Warning(const std::string& text, uint32_t line) {
        Warning(text, pattern_.GetPath(), line);
    }

    // Goes from the general to the particular and stops where the next step would have nothing to
    // work on: after a load error there are no groups to look at, and without a type or a schema
    // the group and parameter checks would use a null schema_.
    void Check() {
        if (!pattern_.GetLoadError().empty()) {
            Error(pattern_.GetLoadError(), pattern_.GetLoadErrorLine());
            return;
        }
        const uint32_t rootLine = pattern_.GetLineNumber();
        // A missing or different id is just a warning, since patterns are looked up by file name
        // and the declared id plays no part in that.
        if (pattern_.GetDeclaredId().empty()) {
            Warning("The pattern has no id", rootLine);
        } else if (pattern_.GetDeclaredId() != pattern_.GetId()) {
            Warning("The pattern id " + Quoted(pattern_.GetDeclaredId()) +
                        " differs from its file name " + Quoted(pattern_.GetId()),
                    rootLine);
        }
        if (pattern_.GetType().empty()) {
            Error("The pattern names no schema type", rootLine);
            return;
        }
        // The context may already hold schema errors from earlier work, so only those added by
        // this lookup are reported. With 2 errors before and 5 after, entries 2, 3 and 4 become
        // findings of this pattern.
        const size_t knownErrors = context_.GetSchemaErrors().size();
        schema_ = PatternRegistry::GetSchema(context_, pattern_.GetType());
        const auto& schemaErrors = context_.GetSchemaErrors();
        for (size_t i = knownErrors; i < schemaErrors.size(); ++i) {
            Error("Pattern schema error: " + schemaErrors[i], rootLine);
        }
        if (!schema_) {
            Error("Pattern schema does not exist: " + pattern_.GetType(), rootLine);
            return;
        }
        CheckGroups();
        CheckParameters();
    }

    // Works in two directions: each group of the pattern is looked up in the schema, then each
    // group of the schema that must be present is looked up among the names seen.
    void CheckGroups() {
        const std::string& schemaName = schema_->GetName();
        std::set<std::string> seen;
        for (const auto& group : pattern_.GetGroups()) {
            const uint32_t line = group.GetLineNumber();
            auto schemaGroup = schema_->FindGroup(group.name);
            if (!schemaGroup) {
                Error("Group " + Quoted(group.name) + " is not defined by pattern schema " +
                          Quoted(schemaName),
                      line);
                // With no schema group to compare with, the references of this group are not
                // checked and its name does not enter the set.
                continue;
            }
            // A repeated group is reported and then checked like the first, so problems in its own
            // references still come to light.
            if (!seen.insert(group.name).second) {
                Error("Group " + Quoted(group.name) + " is used more than once", line);
            }
            if (IsNeverAllowed(schemaGroup->GetUsage())) {
                Error("Group " + Quoted(group.name) + " is not allowed by pattern schema " +
                          Quoted(schemaName),
                      line);
            }
            if (!group.dialogs.empty() && schemaGroup->GetDialogComponents().empty()) {
                Error("Group " + Quoted(group.name) + " takes no dialog", line);
            }
            if (!group.visuals.empty() && schemaGroup->GetVisualComponents().empty()) {
                Error("Group " + Quoted(group.name) + " takes no visual", line);
            }
            for (const auto& ref : group.dialogs) CheckDialogReference(ref);
            for (const auto& ref : group.visuals) CheckVisualReference(ref);
        }
        // A missing group has no line of its own, so the finding is placed at the line of the root
        // element. Groups that are required only under a condition are passed over here.
        for (const auto& schemaGroup : schema_->GetGroups()) {
            if (HasUnconditionalRequired(schemaGroup->GetUsage()) &&
                seen.count(schemaGroup->GetName()) == 0) {
                Error("Required group " + Quoted(schemaGroup->GetName()) + " is missing",
                      pattern_.GetLineNumber());
            }
        }
    }

    // Must come before any lookup by CAT id, as the id is used to find files. The argument what
    // only words the message.
    bool CheckReferenceForm(const PatternReference& ref, const char* what) {
        if (IsValidTemplateId(ref.GetCatId())) return true;
        Error(std::string("Invalid ") + what + " reference " + Quoted(ref.text),
              ref.GetLineNumber());
        return false;
    }

    // Checks in three steps: the form of the reference, the CAT's directory, then the dialogs of
    // each locale. A locale in which nothing matches gets its own warning, placed in that locale's
    // file, so a dialog missing from two locales gives two warnings.
    void CheckDialogReference(const PatternReference& ref) {
        if (!CheckReferenceForm(ref, "dialog")) return;
        const std::string catId = ref.GetCatId();
        const std::string catDir = FindCatDir(dirs_, catId);
        if (catDir.empty()) {
            Error("Dialog CAT does not exist: " + catId, ref.GetLineNumber());
            return;
        }
        // The local id is empty for a whole CAT and also for "P_Dialog#*"; there is no particular
        // dialog to look for, so the CAT's existence is enough.
        if (ref.GetLocalId().empty()) return;
        const std::string params = FindParamsFile(dirs_, catId);
        for (const auto& locale : GetCatLocales(catDir)) {
            const std::string localePath = FindLocaleFile(dirs_, catId, {locale});
            // A fresh context for each locale keeps the dialogs of one locale from counting for
            // another, and keeps its load error apart from the context that receives the findings.
            Context cat(dirs_);
            if (!cat.LoadFiles(params, localePath) || !cat.GetFile()) {
                Error(cat.GetError(), localePath, 0);
                continue;
            }
            bool found = false;
            for (const auto& dialog : cat.GetFile()->GetDialogs()) {
                found = found || ref.Matches(dialog->GetId());
            }
            if (!found) {
                Warning("No dialog matches " + Quoted(ref.text) + " of pattern " +
                            Quoted(pattern_.GetId()),
                        localePath, 0);
            }
        }
    }

    // Walks the tree depth first, parents before children. A "sections" node without an id adds
    // nothing but its children are still visited; a null node ends the walk there, so a file
    // without a visual response gives an empty list.
    static void CollectSectionIds(const VisualNodePtr& node, std::vector<std::string>& ids) {
        if (!node) return;
        if (node->GetName() == "sections") {
            auto it = node->GetAttributes().find("id");
            if (it != node->GetAttributes().end()) ids.push_back(it->second);
        }
        for (const auto& child : node->GetChildren()) CollectSectionIds(child, ids);
    }

    // Follows the same steps as the dialog check, but a visual CAT is one file and not one per
    // locale, so at most one warning arises for a reference.
    void CheckVisualReference(const PatternReference& ref) {
        if (!CheckReferenceForm(ref, "visual")) return;
        const std::string catId = ref.GetCatId();
        const std::string path = FindVisualFile(dirs_, catId);
        if (path.empty()) {
            Error("Visual CAT does not exist: " + catId, ref.GetLineNumber());
            return;
        }
        if (ref.GetLocalId().empty()) return;
        Context visual(dirs_);
        if (!visual.LoadVisualFiles(path) || !visual.GetFile()) {
            Error(visual.GetError(), path, 0);
            return;
        }
        std::vector<std::string> ids;
        CollectSectionIds(visual.GetFile()->GetVisualResponse(), ids);
        bool found = false;
        for (const auto& id : ids) found = found || ref.Matches(id);
        if (!found) {
            Warning("No section matches " + Quoted(ref.text) + " of pattern " +
                        Quoted(pattern_.GetId()),
                    path, 0);
        }
    }

    // Every CAT the pattern uses must declare the parameters its schema requires.
    void CheckParameters() {
        const auto& required = schema_->GetRequiredParameters();
        if (required.empty()) return;
        // Each missing name gives an error of its own for each CAT, so two required parameters
        // that are absent from three CATs give six errors.
        const auto check = [&](const ParameterCollection& collection, const std::string& path) {
            for (const auto& [name, property] : required) {
                if (!collection.Contains(name)) {
                    Error("The parameter " + Quoted(name) + " required by pattern schema " +
                              Quoted(schema_->GetName()) + " is not declared",
                          path, 0);
                }
            }
        };
        // A CAT with an invalid id or without a directory is passed over, because it has no
        // declarations to compare.
        for (const auto& catId : pattern_.GetDialogCatIds()) {
            if (!IsValidTemplateId(catId) || FindCatDir(dirs_, catId).empty()) continue;
            ParameterCollection collection;
            std::vector<std::string> errors;
            GetParamsForDialogCat(dirs_, catId, collection, errors);
            std::string path = FindParamsFile(dirs_, catId);
            // A CAT without a parameter file still needs a place for the finding, so its directory
            // is named instead.
            check(collection, path.empty() ? FindCatDir(dirs_, catId) : path);
        }
        for (const auto& catId : pattern_.GetVisualCatIds()) {
            const std::string path =
                IsValidTemplateId(catId) ? FindVisualFile(dirs_, catId) : std::string();
            if (path.empty()) continue;
            ParameterCollection collection;
            std::vector<std::string> errors;
            // The false leaves out the parameters of dialog CATs that fill this visual CAT: the
            // visual CAT has to declare the required ones without their help.
            GetParamsForVisualCat(dirs_, catId, false, collection, errors);
            check(collection, path);
        }
    }

    const PatternFile& pattern_;
    Context& context_;
    std::vector<UpdatableDir> dirs_;
    // Null until Check has looked it up; CheckGroups and CheckParameters use it without a test and
    // so may run only after that.
    std::shared_ptr<const PatternSchema> schema_;
};

// Searches the whole list before adding, which keeps the order of first appearance that a set
// would lose.
void AppendOnce(std::vector<std::string>& list, const std::string& value) {
    for (const auto& v : list) {
        if (v == value) return;
    }
    list.push_back(value);
}

}  // namespace

// Splits at the last "#", as GetLocalId does, so the two parts always fit together: "A#B#c" gives
// "A#B" here and "c" there.
std::string PatternReference::GetCatId() const {
    const size_t hash = text.rfind('#');
    return hash == std::string::npos ? text : text.substr(0, hash);
}

// Takes off a single "*": "P_Dialog#Header*" gives "Header", and "P_Dialog#Header**" gives
// "Header*".
std::string PatternReference::GetLocalId() const {
    const size_t hash = text.rfind('#');
    if (hash == std::string::npos) return {};
    std::string local = text.substr(hash + 1);
    if (!local.empty() && local.back() == '*') local.pop_back();
    return local;
}

bool PatternReference::IsPrefix() const {
    return !text.empty() && text.back() == '*';
}

// A prefix with nothing before its "*" matches every id. A whole-CAT reference without "*" is
// compared as an empty id and so matches no named dialog; a caller must test GetLocalId for empty
// first, as the validator does.
bool PatternReference::Matches(const std::string& localId) const {
    const std::string local = GetLocalId();
    return IsPrefix() ? StringStartsWith(localId, local) : localId == local;
}

// A path with neither extension gives false for each format, and so does a format value outside
// the three cases.
bool HasPatternExtension(const std::string& path, FileFormat format) {
    const bool xml = StringEndsWith(path, kPatternXmlExtension);
    const bool binary = StringEndsWith(path, kPatternBinaryExtension);
    switch (format) {
        case FileFormat::Xml:
            return xml;
        case FileFormat::Binary:
            return binary;
        case FileFormat::Either:
            return xml || binary;
        default:
            return false;
    }
}

// Both extensions are tried on the file name alone, so "pattern/Header.patternxml" gives "Header".
// A name with another extension gives an empty id.
std::string PatternPathToId(const std::string& path) {
    std::string base = BaseName(path);
    for (const char* extension : {kPatternXmlExtension, kPatternBinaryExtension}) {
        if (StringEndsWith(base, extension)) {
            return base.substr(0, base.size() - std::string(extension).size());
        }
    }
    return {};
}

// Directories come before extensions: a binary file in the first directory wins over an XML file
// in the second, and within one directory the XML file wins. An id that is not valid gives an
// empty path before any file is touched.
std::string FindPatternFile(const std::vector<UpdatableDir>& dirs, const std::string& patternId) {
    if (!IsValidTemplateId(patternId)) return {};
    for (const auto& dir : dirs) {
        for (const char* extension : {kPatternXmlExtension, kPatternBinaryExtension}) {
            std::string path = JoinPath(dir.path, PatternIdToPath(patternId, extension));
            if (FileExists(path)) return path;
        }
    }
    return {};
}

std::shared_ptr<PatternFile> PatternFile::LoadFromId(Context& context, const std::string& patternId,
                                                     PatternSettingsOptions options) {
    const std::string path = FindPatternFile(context.GetRequestInfo().GetTemplateDirs(), patternId);
    if (path.empty()) return nullptr;
    return LoadFromPath(context, path, options);
}

// Null means that the file does not exist. A binary file that cannot be read or decoded gives a
// pattern that holds just its path, id and load error, in line with what LoadFromString does for
// XML, so Validate can report both alike.
std::shared_ptr<PatternFile> PatternFile::LoadFromPath(Context&, const std::string& path,
                                                       PatternSettingsOptions) {
    if (!FileExists(path)) return nullptr;
    const std::string id = PatternPathToId(path);
    if (HasPatternExtension(path, FileFormat::Binary)) {
        std::string data;
        // This text stands when the read itself fails; ReadPatternBinary replaces it when the
        // content is at fault.
        std::string error = "cannot read the file";
        if (ReadFileToString(path, data, kMaxBinaryFileSize)) {
            if (auto pattern = ReadPatternBinary(data, path, &error)) return pattern;
        }
        auto pattern = std::make_shared<PatternFile>();
        pattern->SetFullPath(path);
        pattern->id_ = id;
        pattern->loadError_ = error;
        return pattern;
    }
    return LoadFromString({}, path, id);
}

// Empty text means that the file at path is read instead, which is how LoadFromPath uses it. The
// result is not null even on failure: an unreadable document or a wrong root element sets the load
// error and leaves the groups empty.
std::shared_ptr<PatternFile> PatternFile::LoadFromString(const std::string& text,
                                                         const std::string& path,
                                                         const std::string& patternId) {
    auto pattern = std::make_shared<PatternFile>();
    pattern->SetFullPath(path);
    pattern->id_ = patternId;
    XmlDocument document;
    std::string error;
    const bool loaded =
        text.empty() ? document.LoadFile(path, &error) : document.LoadString(text, path, &error);
    if (!loaded) {
        // The reader's text is "<path>:<line>: <message>"; the entry carries the location.
        std::string message = error;
        if (StringStartsWith(message, path + ":")) {
            const std::string rest = message.substr(path.size() + 1);
            const size_t colon = rest.find(": ");
            const std::string line = rest.substr(0, colon);
            if (colon != std::string::npos && !line.empty() &&
                line.find_first_not_of("0123456789") == std::string::npos && line.size() < 10) {
                pattern->loadErrorLine_ = static_cast<uint32_t>(std::stoul(line));
                message = rest.substr(colon + 2);
            }
        }
        pattern->loadError_ = message;
        return pattern;
    }
    pugi::xml_node root = document.Root();
    // Set before the root is judged, since later findings about the pattern as a whole use this
    // line.
    pattern->SetLineNumber(document.LineOf(root));
    if (std::string(root.name()) != "pattern") {
        pattern->loadError_ =
            "The root element is <" + std::string(root.name()) + ">, not <pattern>";
        pattern->loadErrorLine_ = document.LineOf(root);
        return pattern;
    }
    // A wrong namespace does not end the reading, so the groups are still gathered and checked and
    // the user sees all findings in one run.
    if (std::string(root.attribute("xmlns").value()) != kPatternNamespace) {
        pattern->formErrors_.emplace_back(
            std::string("The pattern's namespace must be \"") + kPatternNamespace + "\"",
            document.LineOf(root));
    }
    // An attribute that is absent reads as an empty string, which the validator later reports as a
    // missing type or id.
    pattern->type_ = root.attribute("type").value();
    pattern->declaredId_ = root.attribute("id").value();
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        // Skips comments and text between the elements.
        if (child.type() != pugi::node_element) continue;
        const uint32_t line = document.LineOf(child);
        // An unknown element is left out together with its content, and reading goes on with the
        // next sibling.
        if (std::string(child.name()) != "group") {
            pattern->unknownElements_.emplace_back(
                "Unexpected element <" + std::string(child.name()) + ">", line);
            continue;
        }
        PatternFileGroup group;
        group.SetFullPath(path);
        group.SetLineNumber(line);
        group.name = child.attribute("name").value();
        // The nameless group is still kept, so its references are not lost and it meets the schema
        // check like the others.
        if (group.name.empty()) pattern->formErrors_.emplace_back("A group has no name", line);
        for (pugi::xml_node ref = child.first_child(); ref; ref = ref.next_sibling()) {
            if (ref.type() != pugi::node_element) continue;
            const std::string name = ref.name();
            const uint32_t refLine = document.LineOf(ref);
            if (name != "dialog" && name != "visual") {
                pattern->unknownElements_.emplace_back("Unexpected element <" + name + ">",
                                                       refLine);
                continue;
            }
            PatternReference reference;
            reference.SetFullPath(path);
            reference.SetLineNumber(refLine);
            reference.text = ref.attribute("id").value();
            // A reference without an id is dropped, so the references held in groups_ have a text
            // that is not empty.
            if (reference.text.empty()) {
                pattern->formErrors_.emplace_back("A <" + name + "> reference has no id", refLine);
                continue;
            }
            (name == "dialog" ? group.dialogs : group.visuals).push_back(std::move(reference));
        }
        pattern->groups_.push_back(std::move(group));
    }
    return pattern;
}

// Findings from reading go in first, then those of the validator. The validator's own result is
// not needed, because the count taken at the start covers both parts; a warning alone is enough
// for false.
bool PatternFile::Validate(Context& context) const {
    // The validator adds to this file without a test for null, so an empty one is set when the
    // context has none.
    if (!context.GetFile()) context.SetFile(std::make_shared<File>());
    const auto& file = context.GetFile();
    const size_t before = file->GetValidationErrors().size() + file->GetValidationWarningCount();
    for (const auto& [text, line] : formErrors_) {
        file->AddValidationError(ValidationEntry(text, GetPath(), line));
    }
    for (const auto& [text, line] : unknownElements_) {
        file->AddValidationWarning(ValidationEntry(text, GetPath(), line));
    }
    PatternValidator(*this, context).Run();
    return file->GetValidationErrors().size() + file->GetValidationWarningCount() == before;
}

// References to several dialogs of one CAT give its id once: "P_Dialog#Header" and
// "P_Dialog#Footer" yield a single "P_Dialog". The ids are not checked for validity here.
std::vector<std::string> PatternFile::GetDialogCatIds() const {
    std::vector<std::string> out;
    for (const auto& group : groups_) {
        for (const auto& ref : group.dialogs) AppendOnce(out, ref.GetCatId());
    }
    return out;
}

std::vector<std::string> PatternFile::GetVisualCatIds() const {
    std::vector<std::string> out;
    for (const auto& group : groups_) {
        for (const auto& ref : group.visuals) AppendOnce(out, ref.GetCatId());
    }
    return out;
}

}  // namespace vesk::phrasio
