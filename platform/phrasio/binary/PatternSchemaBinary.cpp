/*
 * Turns a pattern schema into YAML or into a binary form, and reads both back. The binary form
 * stores values without field names, so each Write function and the SchemaReader method that
 * undoes it must pass through the same fields in the same order. All reading methods share one
 * BinaryReader and do not return errors: their loops stop once it has failed, and
 * ReadPatternSchemaBinary checks it at the end and drops the whole schema. YAML is written here
 * but parsed by ReadPatternSchemaYaml. The Parse functions take a path and hand what is wrong with
 * the content to the context.
 */
#include "phrasio/binary/PatternSchemaBinary.h"

#include <yaml-cpp/yaml.h>

#include "phrasio/BinaryStream.h"
#include "phrasio/Files.h"
#include "phrasio/Paths.h"
#include "phrasio/pattern/PatternSchemaReader.h"

namespace vesk::phrasio {

namespace {

using Combination = VisualComponentsCombination;
using Entry = VisualComponentsCombination::Entry;

// Only the YAML form uses these words; the binary form stores the number of the enumerator.
const char* UsageWord(PatternUsage usage) {
    switch (usage) {
        case PatternUsage::Required:
            return "Required";
        case PatternUsage::DefaultOn:
            return "DefaultOn";
        case PatternUsage::DefaultOff:
            return "DefaultOff";
        case PatternUsage::NotAllowed:
            return "NotAllowed";
        case PatternUsage::Unknown:
            break;
    }
    return "Unknown";
}

// --- YAML ---

void EmitTexts(YAML::Emitter& out, const char* key, const std::vector<std::string>& texts) {
    // An empty list leaves no key at all, so callers need not test for it. Like the other helpers
    // that take a key, this one needs a map to be open in the emitter.
    if (texts.empty()) return;
    out << YAML::Key << key << YAML::Value << YAML::BeginSeq;
    for (const auto& text : texts) out << text;
    out << YAML::EndSeq;
}

// An empty text leaves out its key, so the YAML does not tell an empty value from one that was
// never set.
void EmitText(YAML::Emitter& out, const char* key, const std::string& text) {
    if (!text.empty()) out << YAML::Key << key << YAML::Value << text;
}

void EmitUsage(YAML::Emitter& out, const PatternSchemaUsageList& usages) {
    if (usages.empty()) return;
    out << YAML::Key << "usage" << YAML::Value << YAML::BeginSeq;
    for (const auto& usage : usages) {
        // A usage without a condition is a bare word, one with a condition a small map: DefaultOn
        // under the condition c becomes {usage: DefaultOn, if: c}. One list may mix both shapes.
        if (usage.GetCondition().empty()) {
            out << UsageWord(usage.GetUsage());
        } else {
            out << YAML::BeginMap << YAML::Key << "usage" << YAML::Value
                << UsageWord(usage.GetUsage()) << YAML::Key << "if" << YAML::Value
                << usage.GetCondition() << YAML::EndMap;
        }
    }
    out << YAML::EndSeq;
}

// Writes a sequence of maps, not a map by name; the name comes from the property itself and the
// key of the C++ map is not written.
void EmitProperties(YAML::Emitter& out, const char* key, const PatternSchemaPropertyMap& map) {
    if (map.empty()) return;
    out << YAML::Key << key << YAML::Value << YAML::BeginSeq;
    for (const auto& [name, property] : map) {
        out << YAML::BeginMap;
        EmitText(out, "name", property.GetName());
        EmitText(out, "type", property.GetType());
        EmitText(out, "default", property.GetDefaultValue());
        EmitText(out, "description", property.GetDescription());
        EmitText(out, "deprecated", property.GetDeprecated());
        out << YAML::EndMap;
    }
    out << YAML::EndSeq;
}

void EmitDetail(YAML::Emitter& out, const char* key, const PatternSchemaUsageList& usage,
                const std::vector<std::string>& examples,
                const PatternSchemaOverrideList& overrides) {
    // Without this test a component with no details would get an empty map under the key.
    if (usage.empty() && examples.empty() && overrides.empty()) return;
    out << YAML::Key << key << YAML::Value << YAML::BeginMap;
    EmitUsage(out, usage);
    EmitTexts(out, "examples", examples);
    if (!overrides.empty()) {
        out << YAML::Key << "overrides" << YAML::Value << YAML::BeginSeq;
        // An override with neither usage nor idioms still gives an empty map, so the number of
        // items is kept.
        for (const auto& item : overrides) {
            out << YAML::BeginMap;
            EmitUsage(out, item.GetUsage());
            EmitTexts(out, "idioms", item.GetIdioms());
            out << YAML::EndMap;
        }
        out << YAML::EndSeq;
    }
    out << YAML::EndMap;
}

// Serves the dialog and the visual list of a group, which differ only in the key. Each component
// becomes one map in list order, holding just the fields that have a value.
void EmitComponents(YAML::Emitter& out, const char* key,
                    const PatternSchemaGroup::ComponentList& components) {
    if (components.empty()) return;
    out << YAML::Key << key << YAML::Value << YAML::BeginSeq;
    for (const auto& component : components) {
        out << YAML::BeginMap;
        EmitText(out, "name", component->GetName());
        EmitUsage(out, component->GetUsage());
        EmitDetail(out, "full", component->GetFullUsage(), component->GetFullExamples(),
                   component->GetFullOverrides());
        EmitDetail(out, "supporting", component->GetSupportingUsage(),
                   component->GetSupportingExamples(), component->GetSupportingOverrides());
        EmitTexts(out, "variants", component->GetAllowedVariants());
        EmitText(out, "defaultVariant", component->GetDefaultVariant());
        EmitText(out, "defaultComponent", component->GetDefaultComponent());
        // Written only when set; false shows as an absent key.
        if (component->GetAllowMultiple())
            out << YAML::Key << "allowMultiple" << YAML::Value << "true";
        out << YAML::EndMap;
    }
    out << YAML::EndSeq;
}

// Writes an expression tree by recursion. An operator becomes a map with one key and its operands
// as a sequence: A and (B or C) comes out as {and: [A, {or: [B, C]}]}.
void EmitEntry(YAML::Emitter& out, const Entry& entry) {
    const char* op = nullptr;
    switch (entry.GetType()) {
        case Entry::Type::And:
            op = "and";
            break;
        case Entry::Type::Or:
            op = "or";
            break;
        case Entry::Type::AndOr:
            op = "and/or";
            break;
        // A leaf is its bare component name, and any children are left out. An entry without a
        // type is written the same way.
        case Entry::Type::Component:
        case Entry::Type::None:
            out << entry.GetComponentName();
            return;
    }
    out << YAML::BeginMap << YAML::Key << op << YAML::Value << YAML::BeginSeq;
    for (const auto& child : entry.GetChildren()) EmitEntry(out, *child);
    out << YAML::EndSeq << YAML::EndMap;
}

void EmitCombination(YAML::Emitter& out, const Combination& combination) {
    out << YAML::Key << "combination" << YAML::Value;
    // The value is either a word or a sequence. For anyOf and oneOf the word is the whole value
    // and the entries are not written; the other two types give the sequence of entries, which may
    // be empty.
    switch (combination.GetType()) {
        case Combination::CombinationType::AnyOf:
            out << "anyOf";
            return;
        case Combination::CombinationType::OneOf:
            out << "oneOf";
            return;
        case Combination::CombinationType::None:
        case Combination::CombinationType::Tree:
            break;
    }
    out << YAML::BeginSeq;
    for (const auto& entry : combination.GetEntries()) EmitEntry(out, *entry);
    out << YAML::EndSeq;
}

// --- binary ---

void WriteTexts(BinaryWriter& out, const std::vector<std::string>& texts) {
    // The count goes first, as nothing marks the end of a list; an empty list is a count of zero.
    out.Count(texts.size());
    for (const auto& text : texts) out.Text(text);
}

void WriteUsage(BinaryWriter& out, const PatternSchemaUsageList& usages) {
    out.Count(usages.size());
    for (const auto& usage : usages) {
        // The enumerator's number is part of the format: renumbering PatternUsage would change the
        // meaning of files already written. The same goes for the entry and combination types
        // below.
        out.U8(static_cast<uint8_t>(usage.GetUsage()));
        out.Text(usage.GetCondition());
    }
}

// Empty texts are written too, unlike in YAML, because a field is known only by its position. The
// map key is left out, as the reader rebuilds it from the property's name.
void WriteProperties(BinaryWriter& out, const PatternSchemaPropertyMap& map) {
    out.Count(map.size());
    for (const auto& [name, property] : map) {
        out.Text(property.GetName());
        out.Text(property.GetType());
        out.Text(property.GetDefaultValue());
        out.Text(property.GetDescription());
        out.Text(property.GetDeprecated());
    }
}

// Two lists follow one another in each item, each with its own count.
void WriteOverrides(BinaryWriter& out, const PatternSchemaOverrideList& overrides) {
    out.Count(overrides.size());
    for (const auto& item : overrides) {
        WriteUsage(out, item.GetUsage());
        WriteTexts(out, item.GetIdioms());
    }
}

// SchemaReader::Components reads these fields back in this order; a field added, moved or dropped
// here needs the same change there.
void WriteComponents(BinaryWriter& out, const PatternSchemaGroup::ComponentList& components) {
    out.Count(components.size());
    for (const auto& c : components) {
        out.Text(c->GetName());
        WriteUsage(out, c->GetUsage());
        WriteUsage(out, c->GetFullUsage());
        WriteTexts(out, c->GetFullExamples());
        WriteOverrides(out, c->GetFullOverrides());
        WriteUsage(out, c->GetSupportingUsage());
        WriteTexts(out, c->GetSupportingExamples());
        WriteOverrides(out, c->GetSupportingOverrides());
        WriteTexts(out, c->GetAllowedVariants());
        out.Text(c->GetDefaultVariant());
        out.Text(c->GetDefaultComponent());
        out.Bool(c->GetAllowMultiple());
    }
}

// Writes the node before its children, with the child count between them: A and B gives the And
// type, its component name and 2, then each leaf with its type, its name and 0.
void WriteEntry(BinaryWriter& out, const Entry& entry) {
    out.U8(static_cast<uint8_t>(entry.GetType()));
    out.Text(entry.GetComponentName());
    out.Count(entry.GetChildren().size());
    for (const auto& child : entry.GetChildren()) WriteEntry(out, *child);
}

// Undoes the Write functions above, one method for each kind of list. After a failure the methods
// may return partial or meaningless values, so a caller must check the shared reader before it
// trusts a result.
class SchemaReader {
  public:
    explicit SchemaReader(const std::string& data) : in_(data, BinaryKind::PatternSchema) {}
    // Hands out the same reader, so that fields read directly and lists read by the methods
    // advance one position.
    BinaryReader& In() { return in_; }

    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        uint32_t count = in_.Count(4);
        // The failure test matters as much as the count: without it a damaged count could keep the
        // loop adding texts long after the data has run out.
        for (uint32_t i = 0; i < count && !in_.Failed(); ++i) out.push_back(in_.Text());
        return out;
    }

    PatternSchemaUsageList Usage() {
        PatternSchemaUsageList out;
        uint32_t count = in_.Count(5);
        for (uint32_t i = 0; i < count && !in_.Failed(); ++i) {
            uint8_t usage = in_.U8();
            // The value is still cast and added after a failure, but the loop then ends and
            // ReadPatternSchemaBinary gives the list to no one.
            if (usage > static_cast<uint8_t>(PatternUsage::NotAllowed)) in_.Fail("invalid usage");
            std::string condition = in_.Text();
            out.emplace_back(static_cast<PatternUsage>(usage), std::move(condition));
        }
        return out;
    }

    // The path is not in the data; it is set on each property so that the property knows its file.
    void Properties(PatternSchemaPropertyMap& map, const std::string& path) {
        uint32_t count = in_.Count(20);
        for (uint32_t i = 0; i < count && !in_.Failed(); ++i) {
            ObjectProperty property;
            property.SetName(in_.Text());
            property.SetType(in_.Text());
            property.SetDefaultValue(in_.Text());
            property.SetDescription(in_.Text());
            property.SetDeprecated(in_.Text());
            property.SetFullPath(path);
            // Texts from a failed read say nothing about the file, so the name test below is not
            // run on them.
            if (in_.Failed()) break;
            // Copied first, because the same call that uses the name as key moves the property
            // away. A name that is already in the map leaves the first property in place and fails
            // the read.
            const std::string name = property.GetName();
            if (name.empty() || !map.emplace(name, std::move(property)).second)
                in_.Fail("missing or repeated property name");
        }
    }

    PatternSchemaOverrideList Overrides() {
        PatternSchemaOverrideList out;
        uint32_t count = in_.Count(8);
        for (uint32_t i = 0; i < count && !in_.Failed(); ++i) {
            // Read in separate statements to fix the order: as arguments of one call the two could
            // be evaluated in either order, and the idioms might be taken from the bytes of the
            // usage.
            auto usage = Usage();
            auto idioms = Texts();
            out.emplace_back(std::move(usage), std::move(idioms));
        }
        return out;
    }

    // The flag only chooses the list of the group that receives the components; the layout is the
    // same for both.
    void Components(PatternSchemaGroup& group, bool dialog) {
        uint32_t count = in_.Count(40);
        for (uint32_t i = 0; i < count && !in_.Failed(); ++i) {
            auto c = std::make_shared<PatternSchemaComponent>();
            c->SetName(in_.Text());
            // Asked only while reading still works, so that a cut file is not reported as a
            // nameless component.
            if (!in_.Failed() && c->GetName().empty()) in_.Fail("component without a name");
            c->SetUsage(Usage());
            c->SetFullUsage(Usage());
            c->SetFullExamples(Texts());
            c->SetFullOverrides(Overrides());
            c->SetSupportingUsage(Usage());
            c->SetSupportingExamples(Texts());
            c->SetSupportingOverrides(Overrides());
            c->SetAllowedVariants(Texts());
            c->SetDefaultVariant(in_.Text());
            c->SetDefaultComponent(in_.Text());
            c->SetAllowMultiple(in_.Bool());
            if (dialog)
                group.AddDialogComponent(std::move(c));
            else
                group.AddVisualComponent(std::move(c));
        }
    }

    std::shared_ptr<Entry> ReadEntry(int depth) {
        // The recursion follows the data, so without a bound a crafted or damaged file could
        // exhaust the stack. Top entries have depth 0, and kMaxBinaryDepth itself is still
        // accepted. This is the one case that returns null.
        if (depth > kMaxBinaryDepth) {
            in_.Fail("combination nested too deeply");
            return nullptr;
        }
        auto entry = std::make_shared<Entry>();
        uint8_t type = in_.U8();
        // The check relies on Component being the highest enumerator of the type; one added after
        // it would be refused here.
        if (type > static_cast<uint8_t>(Entry::Type::Component)) in_.Fail("invalid combination");
        entry->SetType(static_cast<Entry::Type>(type));
        entry->SetComponentName(in_.Text());
        uint32_t count = in_.Count(9);
        for (uint32_t i = 0; i < count && !in_.Failed(); ++i) {
            // A null child means that the nesting was too deep; it is not added, and the failure
            // ends the loops at each level above.
            if (auto child = ReadEntry(depth + 1)) entry->AddChild(std::move(child));
        }
        return entry;
    }

  private:
    BinaryReader in_;
};

}  // namespace

std::string PatternSchemaToYaml(const PatternSchema& schema) {
    YAML::Emitter out;
    out << YAML::BeginMap;
    // The name is written even when empty, unlike the description and the other optional texts.
    out << YAML::Key << "name" << YAML::Value << schema.GetName();
    EmitText(out, "description", schema.GetDescription());
    EmitProperties(out, "requiredParameters", schema.GetRequiredParameters());
    EmitProperties(out, "computedParameters", schema.GetComputedParameters());
    EmitProperties(out, "settings", schema.GetSettings());
    if (!schema.GetGroups().empty()) {
        out << YAML::Key << "groups" << YAML::Value << YAML::BeginSeq;
        for (const auto& group : schema.GetGroups()) {
            out << YAML::BeginMap;
            EmitText(out, "name", group->GetName());
            EmitUsage(out, group->GetUsage());
            EmitTexts(out, "alternatives", group->GetAlternatives());
            EmitComponents(out, "dialog", group->GetDialogComponents());
            EmitComponents(out, "visual", group->GetVisualComponents());
            // A group without a combination gets no key, which differs from a combination with no
            // entries: that one gives an empty sequence.
            if (group->GetVisualCombination()) EmitCombination(out, *group->GetVisualCombination());
            out << YAML::EndMap;
        }
        out << YAML::EndSeq;
    }
    out << YAML::EndMap;
    return std::string(out.c_str()) + "\n";
}

// Fixes the top-level layout: name, description, the three property maps, then the groups.
// ReadPatternSchemaBinary follows it step by step.
std::string PatternSchemaToBinary(const PatternSchema& schema) {
    BinaryWriter out(BinaryKind::PatternSchema);
    out.Text(schema.GetName());
    out.Text(schema.GetDescription());
    WriteProperties(out, schema.GetRequiredParameters());
    WriteProperties(out, schema.GetComputedParameters());
    WriteProperties(out, schema.GetSettings());
    out.Count(schema.GetGroups().size());
    for (const auto& group : schema.GetGroups()) {
        out.Text(group->GetName());
        WriteUsage(out, group->GetUsage());
        WriteTexts(out, group->GetAlternatives());
        WriteComponents(out, group->GetDialogComponents());
        WriteComponents(out, group->GetVisualComponents());
        const auto& combination = group->GetVisualCombination();
        // Tells the reader whether a combination follows, as the pointer may be null.
        out.Bool(combination != nullptr);
        if (combination) {
            // Type and entries are both stored whatever the type is, so entries under anyOf or
            // oneOf are kept here, while the YAML form leaves them out.
            out.U8(static_cast<uint8_t>(combination->GetType()));
            out.Count(combination->GetEntries().size());
            for (const auto& entry : combination->GetEntries()) WriteEntry(out, *entry);
        }
    }
    return out.Data();
}

// Returns null on failure, with the path and the reader's message in `error` unless that is null.
// The path serves only for messages and to mark the schema and its properties; no file is opened.
std::shared_ptr<PatternSchema> ReadPatternSchemaBinary(const std::string& data,
                                                       const std::string& path,
                                                       std::string* error) {
    SchemaReader reader(data);
    BinaryReader& in = reader.In();
    auto schema = std::make_shared<PatternSchema>();
    schema->SetPath(path);
    schema->SetName(in.Text());
    schema->SetDescription(in.Text());
    // The three maps have the same layout, so swapping two of these calls would go unnoticed and
    // put the properties in the wrong map.
    reader.Properties(schema->MutableRequiredParameters(), path);
    reader.Properties(schema->MutableComputedParameters(), path);
    reader.Properties(schema->MutableSettings(), path);
    uint32_t groups = in.Count(22);
    for (uint32_t i = 0; i < groups && !in.Failed(); ++i) {
        auto group = std::make_shared<PatternSchemaGroup>();
        group->SetName(in.Text());
        group->SetUsage(reader.Usage());
        group->SetAlternatives(reader.Texts());
        // Dialog components come first, as in the writer; a swap would also read without an error.
        reader.Components(*group, true);
        reader.Components(*group, false);
        if (in.Bool()) {
            auto combination = std::make_shared<Combination>();
            uint8_t type = in.U8();
            if (type > static_cast<uint8_t>(Combination::CombinationType::Tree))
                in.Fail("invalid combination type");
            combination->SetType(static_cast<Combination::CombinationType>(type));
            uint32_t entries = in.Count(9);
            for (uint32_t j = 0; j < entries && !in.Failed(); ++j) {
                if (auto entry = reader.ReadEntry(0)) combination->AddEntry(std::move(entry));
            }
            group->SetVisualCombination(std::move(combination));
        }
        schema->AddGroup(std::move(group));
    }
    // Bytes left over mean that the data does not match this layout, even though each field could
    // be read. After an earlier failure the position tells nothing, so the test is skipped.
    if (!in.Failed() && !in.AtEnd()) in.Fail("unexpected data at the end");
    // The one place where failures of all the steps above are turned into a result; the partly
    // filled schema is released here.
    if (in.Failed()) {
        if (error) *error = path + ": " + in.Error();
        return nullptr;
    }
    return schema;
}

std::shared_ptr<PatternSchema> ParsePatternSchemaYAML(Context& context, const std::string& path) {
    std::string text;
    // A file that is missing or cannot be read gives null without adding a schema error, so a
    // caller can tell it from a file with bad content only by the context.
    if (!FileExists(path) || !ReadFileToString(path, text, kMaxBinaryFileSize)) return nullptr;
    std::vector<std::string> errors;
    auto schema = ReadPatternSchemaYaml(text, path, errors);
    for (auto& error : errors) context.AddSchemaError(std::move(error));
    // One error is enough to drop the schema, even if the reader built one. Its messages are
    // already in the context, all of them and in order.
    if (!errors.empty()) return nullptr;
    return schema;
}

// Works like the YAML variant, except that the binary reader reports a single error.
std::shared_ptr<PatternSchema> ParsePatternSchemaBinary(Context& context, const std::string& path) {
    std::string data;
    if (!FileExists(path) || !ReadFileToString(path, data, kMaxBinaryFileSize)) return nullptr;
    std::string error;
    auto schema = ReadPatternSchemaBinary(data, path, &error);
    if (!schema) context.AddSchemaError(error);
    return schema;
}

// Passes the same size limit as the Parse functions use for reading.
bool WritePatternSchemaYAML(const PatternSchema& schema, const std::string& path) {
    return WriteFileFromString(path, PatternSchemaToYaml(schema), kMaxBinaryFileSize);
}

bool WritePatternSchemaBinary(const PatternSchema& schema, const std::string& path, bool optimize) {
    (void)optimize;
    return WriteFileFromString(path, PatternSchemaToBinary(schema), kMaxBinaryFileSize);
}

}  // namespace vesk::phrasio
