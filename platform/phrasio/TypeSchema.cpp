/*
 * Converts type schemas between YAML text and the in-memory model. Reading passes from the file
 * checks through the YAML parser to a node tree, from which the schema's own members and then its
 * properties are copied. Problems go into the schema's load errors and reading continues where it
 * can, so a caller must look at those errors to tell a complete schema from a partly read one.
 * Property reading draws on one budget sized from the text, since aliases can lead to the same
 * nodes many times. Writing emits the members in a fixed order.
 */
#include "phrasio/TypeSchema.h"

#include <yaml-cpp/yaml.h>

#include <set>

#include "phrasio/Files.h"
#include "phrasio/Paths.h"
#include "phrasio/ReadBudget.h"
#include "phrasio/Strings.h"

namespace vesk::phrasio {

namespace {

std::string LinePrefix(const YAML::Node& node) {
    const YAML::Mark mark = node.Mark();
    if (mark.line < 0) return {};
    return "line " + std::to_string(mark.line + 1) + ": ";
}

// Zero stands for an unknown line, as real lines start at 1 here.
uint32_t LineOf(const YAML::Node& node) {
    const YAML::Mark mark = node.Mark();
    return mark.line < 0 ? 0 : static_cast<uint32_t>(mark.line + 1);
}

// The text of a scalar member; empty when absent. A member of another shape is an error.
std::string ScalarMember(const YAML::Node& map, const char* key, ObjectSchema& schema) {
    const YAML::Node value = map[key];
    // Absence is tested first because yaml-cpp throws when a missing node is asked for its kind. A
    // key with no value counts as absent.
    if (!value || value.IsNull()) return {};
    if (!value.IsScalar()) {
        schema.AddLoadError(LinePrefix(value) + "\"" + key + "\" must be a text");
        return {};
    }
    return value.Scalar();
}

// Other extensions are kept as part of the name.
std::string NameFromPath(const std::string& path) {
    std::string base = BaseName(path);
    if (HasExtension(base, "catschema") || HasExtension(base, "yaml")) base = RemoveExtension(base);
    return base;
}

// Spends from the budget; once it is gone, the schema gets one load error saying so.
bool Spend(ReadBudget& budget, size_t textBytes, ObjectSchema& schema) {
    // An exhausted budget has already been reported, so later calls fail without adding the error
    // again.
    if (budget.Exhausted()) return false;
    if (budget.SpendNode(textBytes)) return true;
    schema.AddLoadError(ReadBudget::kExhausted);
    return false;
}

// Appends the list's valid entries to the schema. A malformed entry is reported and skipped, while
// a spent budget ends the reading; properties stored before that stay in the schema.
void ReadProperties(const YAML::Node& list, ObjectSchema& schema, const std::string& path,
                    ReadBudget& budget) {
    if (!list || list.IsNull()) return;
    if (!list.IsSequence()) {
        schema.AddLoadError(LinePrefix(list) + "\"properties\" must be a list");
        return;
    }
    // The count is tested before any entry is copied, so a list that is too long adds no
    // properties at all.
    if (list.size() > kMaxTypeSchemaProperties) {
        schema.AddLoadError(LinePrefix(list) + "too many properties");
        return;
    }
    static const std::set<std::string> kKnownKeys{"name", "type", "description", "semanticConcept",
                                                  "deprecated"};
    for (const YAML::Node& item : list) {
        // Charged before the entry's shape is known, so that entries which only produce an error
        // message use up the budget too.
        if (!Spend(budget, 0, schema)) return;
        if (!item.IsMap()) {
            schema.AddLoadError(LinePrefix(item) + "a property must be a map");
            continue;
        }
        // A missing name or type is left as an empty string and is not reported here.
        ObjectProperty property(ScalarMember(item, "name", schema),
                                ScalarMember(item, "type", schema));
        property.SetDescription(ScalarMember(item, "description", schema));
        property.SetSemanticConcept(ScalarMember(item, "semanticConcept", schema));
        property.SetDeprecated(ScalarMember(item, "deprecated", schema));
        property.SetFullPath(path);
        property.SetLineNumber(LineOf(item));
        // The copied texts are charged with a second node cost: a property with 20 bytes of text
        // has then taken 64 + 64 + 20 = 148 bytes. If that is too much, the property is dropped.
        if (!Spend(budget,
                   property.GetName().size() + property.GetType().size() +
                       property.GetDescription().size() + property.GetSemanticConcept().size() +
                       property.GetDeprecated().size(),
                   schema)) {
            return;
        }
        // Keys are charged as well, because a map reached through many aliases is walked each time
        // and may add a message for each key. A key that is not a scalar is treated as an empty
        // name and reported as unknown. Unknown keys do not keep the property from being stored.
        for (const auto& member : item) {
            const std::string key = member.first.IsScalar() ? member.first.Scalar() : "";
            if (!Spend(budget, key.size(), schema)) return;
            if (!kKnownKeys.count(key)) {
                schema.AddLoadError(LinePrefix(member.first) + "unknown property key \"" + key +
                                    "\"");
            }
        }
        schema.MutableProperties().push_back(std::move(property));
    }
}

}  // namespace

ObjectSchemaPtr ReadTypeSchemaYaml(const std::string& text, const std::string& path) {
    auto schema = std::make_shared<ObjectSchema>();
    schema->SetFullPath(path);
    // The name from the path is set first so that even a schema that fails to parse has one; a
    // name in the text replaces it below.
    schema->SetName(NameFromPath(path));
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        std::string where =
            e.mark.line >= 0 ? "line " + std::to_string(e.mark.line + 1) + ": " : "";
        schema->AddLoadError(where + "not valid YAML: " + e.msg);
        return schema;
    }
    // Node access can throw after a successful parse. Whatever was stored before the exception
    // stays in the returned schema, along with the error.
    try {
        // An empty text parses to a null node, so it ends here with an error.
        if (!root.IsMap()) {
            schema->AddLoadError("the schema must be a map");
            return schema;
        }
        schema->SetLineNumber(LineOf(root));
        const std::string name = ScalarMember(root, "name", *schema);
        if (!name.empty()) schema->SetName(name);
        schema->SetDescription(ScalarMember(root, "description", *schema));
        schema->SetBaseType(ScalarMember(root, "extends", *schema));
        // One budget serves the whole list. A text of 1000 bytes gives 1000 * 64 + 1048576 =
        // 1112576 bytes to spend.
        ReadBudget budget(text.size());
        ReadProperties(root["properties"], *schema, path, budget);
        static const std::set<std::string> kKnownKeys{"name", "description", "extends",
                                                      "properties"};
        for (const auto& member : root) {
            const std::string key = member.first.IsScalar() ? member.first.Scalar() : "";
            if (!kKnownKeys.count(key)) {
                schema->AddLoadError(LinePrefix(member.first) + "unknown key \"" + key + "\"");
            }
        }
    } catch (const YAML::Exception& e) {
        schema->AddLoadError("not a schema: " + e.msg);
    }
    return schema;
}

// A missing file gives null, but a file that is too large or unreadable gives a schema holding
// just its path, name and load error, so callers have both outcomes to handle.
ObjectSchemaPtr ParseCATSchemaYAML(Context&, const std::string& path) {
    if (!FileExists(path)) return nullptr;
    std::string text;
    const char* problem = nullptr;
    const int64_t size = GetFileSize(path);
    if (size > static_cast<int64_t>(kMaxTypeSchemaFileSize)) {
        problem = "the schema file is too large";
    } else if (size < 0 || !ReadFileToString(path, text, kMaxTypeSchemaFileSize)) {
        problem = "the schema file cannot be read";
    }
    if (problem) {
        auto schema = std::make_shared<ObjectSchema>();
        schema->SetFullPath(path);
        schema->SetName(NameFromPath(path));
        schema->AddLoadError(problem);
        return schema;
    }
    return ReadTypeSchemaYaml(text, path);
}

// Name and type are written even when empty; the other texts are left out, which reads back the
// same because an absent member gives an empty text.
std::string TypeSchemaToYaml(const ObjectSchema& schema) {
    YAML::Emitter out;
    out << YAML::BeginMap;
    out << YAML::Key << "name" << YAML::Value << schema.GetName();
    if (!schema.GetDescription().empty()) {
        out << YAML::Key << "description" << YAML::Value << schema.GetDescription();
    }
    if (!schema.GetBaseType().empty()) {
        out << YAML::Key << "extends" << YAML::Value << schema.GetBaseType();
    }
    if (!schema.GetProperties().empty()) {
        out << YAML::Key << "properties" << YAML::Value << YAML::BeginSeq;
        for (const auto& property : schema.GetProperties()) {
            out << YAML::BeginMap;
            out << YAML::Key << "name" << YAML::Value << property.GetName();
            out << YAML::Key << "type" << YAML::Value << property.GetType();
            // Pointers to the property's own texts avoid copying them; the array's order is the
            // order in the output.
            const std::pair<const char*, const std::string*> optional[] = {
                {"description", &property.GetDescription()},
                {"semanticConcept", &property.GetSemanticConcept()},
                {"deprecated", &property.GetDeprecated()},
            };
            for (const auto& [key, value] : optional) {
                if (!value->empty()) out << YAML::Key << key << YAML::Value << *value;
            }
            out << YAML::EndMap;
        }
        out << YAML::EndSeq;
    }
    out << YAML::EndMap;
    return std::string(out.c_str()) + "\n";
}

bool WriteCATSchemaYAML(const ObjectSchema& schema, const std::string& path) {
    // Uses the same size limit as reading does.
    return WriteFileFromString(path, TypeSchemaToYaml(schema), kMaxTypeSchemaFileSize);
}

}  // namespace vesk::phrasio
