/*
 * Converts patterns between their binary and XML forms and loads or saves either, with the file
 * extension deciding the form. Both directions of conversion pass through a plain model of
 * strings. On reading, the model is turned into XML text and given to PatternFile::LoadFromString,
 * so that one reader sets the rules for both forms. The writer and the reader of the binary form
 * must keep the same order of fields.
 */
#include "phrasio/pattern/PatternFileBinary.h"

#include "phrasio/BinaryStream.h"
#include "phrasio/EncodeXmlString.h"
#include "phrasio/FileFormat.h"
#include "phrasio/Files.h"
#include "phrasio/Paths.h"
#include "phrasio/XmlDocument.h"

namespace vesk::phrasio {

namespace {

// Holds just what both forms can express. References stay whole, with their "#" and "*", and are
// not split into CAT id and local id.
struct PatternModel {
    std::string type;
    std::string declaredId;
    struct Group {
        std::string name;
        std::vector<std::string> dialogs;
        std::vector<std::string> visuals;
    };
    std::vector<Group> groups;
};

// Line numbers and the findings gathered while reading are not carried over, so unknown elements
// of an XML file are gone after a save.
PatternModel ModelOf(const PatternFile& pattern) {
    PatternModel model;
    model.type = pattern.GetType();
    model.declaredId = pattern.GetDeclaredId();
    for (const auto& group : pattern.GetGroups()) {
        PatternModel::Group out;
        out.name = group.name;
        for (const auto& ref : group.dialogs) out.dialogs.push_back(ref.text);
        for (const auto& ref : group.visuals) out.visuals.push_back(ref.text);
        model.groups.push_back(std::move(out));
    }
    return model;
}

// Values are escaped because names and ids may hold characters that would break the markup. An
// empty id is left out, but the type is written even when empty. The text is never empty, which
// matters because LoadFromString would otherwise read the file at the path.
std::string ModelToXml(const PatternModel& model) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<pattern xmlns=\"";
    out += kPatternNamespace;
    out += "\" type=\"" + EncodeXmlString(model.type) + "\"";
    if (!model.declaredId.empty()) out += " id=\"" + EncodeXmlString(model.declaredId) + "\"";
    out += ">\n";
    for (const auto& group : model.groups) {
        out += "  <group name=\"" + EncodeXmlString(group.name) + "\">\n";
        for (const auto& id : group.dialogs)
            out += "    <dialog id=\"" + EncodeXmlString(id) + "\"/>\n";
        for (const auto& id : group.visuals)
            out += "    <visual id=\"" + EncodeXmlString(id) + "\"/>\n";
        out += "  </group>\n";
    }
    out += "</pattern>\n";
    return out;
}

void WriteList(BinaryWriter& out, const std::vector<std::string>& items) {
    out.Count(items.size());
    for (const auto& item : items) out.Text(item);
}

std::vector<std::string> ReadList(BinaryReader& in) {
    std::vector<std::string> items;
    uint32_t count = in.Count(4);
    // Stops at the first failure, so a damaged count does not keep the loop running over data that
    // cannot be read.
    for (uint32_t i = 0; i < count && !in.Failed(); ++i) {
        items.push_back(in.Text());
        // An empty reference makes the whole binary file fail, whereas the XML reader drops it and
        // notes an error.
        if (!in.Failed() && items.back().empty()) in.Fail("reference without an id");
    }
    return items;
}

}  // namespace

// Writes type, declared id and group count, then for each group its name, dialogs and visuals.
// ReadPatternBinary takes them in just this order, so a change here needs the same change there.
std::string PatternToBinary(const PatternFile& pattern) {
    PatternModel model = ModelOf(pattern);
    BinaryWriter out(BinaryKind::Pattern);
    out.Text(model.type);
    out.Text(model.declaredId);
    out.Count(model.groups.size());
    for (const auto& group : model.groups) {
        out.Text(group.name);
        WriteList(out, group.dialogs);
        WriteList(out, group.visuals);
    }
    return out.Data();
}

// Returns null with the reason in error, if given, and no partly read pattern. Line numbers in the
// result count in the generated XML, where the root element stands on the second line.
std::shared_ptr<PatternFile> ReadPatternBinary(const std::string& data, const std::string& path,
                                               std::string* error) {
    BinaryReader in(data, BinaryKind::Pattern);
    PatternModel model;
    model.type = in.Text();
    model.declaredId = in.Text();
    uint32_t groups = in.Count(12);
    for (uint32_t i = 0; i < groups && !in.Failed(); ++i) {
        PatternModel::Group group;
        group.name = in.Text();
        group.dialogs = ReadList(in);
        group.visuals = ReadList(in);
        model.groups.push_back(std::move(group));
    }
    // Tested only when nothing has failed yet, so that an earlier and more telling error is not
    // replaced.
    if (!in.Failed() && !in.AtEnd()) in.Fail("unexpected data at the end");
    if (in.Failed()) {
        if (error) *error = path + ": " + in.Error();
        return nullptr;
    }
    // The model is handed to the pattern reader in its XML form, so both forms give the same
    // pattern and the same findings.
    auto pattern = PatternFile::LoadFromString(ModelToXml(model), path, PatternPathToId(path));
    if (!pattern->GetLoadError().empty()) {
        if (error) *error = path + ": " + pattern->GetLoadError();
        return nullptr;
    }
    return pattern;
}

// Unlike PatternFile::LoadFromPath, this does not hand out a pattern with a load error: the error
// goes to the context and the result is null.
std::shared_ptr<PatternFile> LoadPatternFile(Context& context, const std::string& path) {
    if (!HasPatternExtension(path, FileFormat::Binary)) {
        auto pattern = PatternFile::LoadFromPath(context, path, PatternSettingsOptions::Default);
        if (pattern && !pattern->GetLoadError().empty()) {
            context.SetError(path + ": " + pattern->GetLoadError());
            return nullptr;
        }
        return pattern;
    }
    std::string data;
    if (!ReadFileToString(path, data, kMaxBinaryFileSize)) {
        context.SetError(path + ": cannot read the file");
        return nullptr;
    }
    std::string error;
    auto pattern = ReadPatternBinary(data, path, &error);
    if (!pattern) context.SetError(error);
    return pattern;
}

// The target path alone picks the form, so loading from one form and saving under the other
// extension converts the pattern.
bool SavePatternFile(const PatternFile& pattern, const std::string& path) {
    const bool binary = HasPatternExtension(path, FileFormat::Binary);
    // Never more than its reader loads.
    return WriteFileFromString(path,
                               binary ? PatternToBinary(pattern) : ModelToXml(ModelOf(pattern)),
                               binary ? kMaxBinaryFileSize : XmlDocument::kMaxFileSize);
}

}  // namespace vesk::phrasio
