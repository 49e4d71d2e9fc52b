/*
 * Turns the YAML text of a pattern schema into a PatternSchema, gathering problems as messages
 * instead of stopping at the first. ReadPatternSchemaYaml parses the text and gives the root to a
 * SchemaYamlReader, whose Read goes down through groups, components, usages and combination trees.
 * A part that cannot be used is reported and left out, while its siblings are still read. The walk
 * draws on one budget created from the text's size; once that is gone the remaining steps yield
 * empty results and the whole schema is discarded.
 */
#include "phrasio/pattern/PatternSchemaReader.h"

#include <yaml-cpp/yaml.h>

#include <exception>
#include <set>

#include "phrasio/Paths.h"
#include "phrasio/ReadBudget.h"

namespace vesk::phrasio {

namespace {

// Combination trees deeper than this are refused; real schemas stay within a few levels.
constexpr int kMaxCombinationDepth = 32;

// map[key], or a null node when the map has no such key (yaml-cpp's missing-key node throws on
// most questions).
YAML::Node Child(const YAML::Node& map, const char* key) {
    // Asking a scalar or a list for a text key can throw in yaml-cpp, so anything but a mapping is
    // answered here. The null node returned counts as defined, which is why callers test IsNull as
    // well as IsDefined.
    if (!map.IsMap()) return YAML::Node();
    YAML::Node child = map[key];
    return child.IsDefined() ? child : YAML::Node();
}

// Reads one document and is then done with: the budget and the exhausted flag carry over from one
// step to the next and are never reset.
class SchemaYamlReader {
  public:
    SchemaYamlReader(const std::string& path, size_t textSize, std::vector<std::string>& errors)
        : path_(path), errors_(errors), budget_(textSize) {}

    // To be asked after Read, whose result looks like an ordinary schema even when the budget ran
    // out halfway.
    bool Exhausted() const { return budget_.Exhausted(); }

    std::shared_ptr<PatternSchema> Read(const YAML::Node& root) {
        auto schema = std::make_shared<PatternSchema>();
        schema->SetPath(path_);
        CheckKeys(root, {"name", "description", "requiredParameters", "computedParameters",
                         "settings", "groups"});
        schema->SetName(Text(root, "name"));
        if (schema->GetName().empty()) {
            // A missing name is not fatal: the problem is reported and a name is derived from the
            // file's path instead.
            Error(root, "the schema has no \"name\"");
            schema->SetName(RemoveExtension(BaseName(path_)));
        }
        schema->SetDescription(Text(root, "description"));
        ReadProperties(Child(root, "requiredParameters"), "requiredParameters",
                       schema->MutableRequiredParameters());
        ReadProperties(Child(root, "computedParameters"), "computedParameters",
                       schema->MutableComputedParameters());
        ReadProperties(Child(root, "settings"), "settings", schema->MutableSettings());
        std::set<std::string> groupNames;
        for (const auto& node : Sequence(Child(root, "groups"), "groups")) {
            auto group = ReadGroup(node);
            if (!group) continue;
            // A repeated group is reported but still added. PatternSchema::FindGroup returns the
            // first one, so the later one is reachable only through GetGroups.
            if (!groupNames.insert(group->GetName()).second) {
                Error(node, "the group \"" + group->GetName() + "\" is defined more than once");
            }
            schema->AddGroup(std::move(group));
        }
        return schema;
    }

  private:
    // Takes from the budget; once it is gone, says so (once) and every reading stops.
    bool Spend(size_t textBytes) {
        if (budget_.SpendNode(textBytes)) return true;
        // Appended directly, because Error itself calls Spend and would drop the message now that
        // the budget is gone.
        if (!reportedExhausted_) errors_.push_back(path_ + ": " + ReadBudget::kExhausted);
        reportedExhausted_ = true;
        return false;
    }

    void Error(const YAML::Node& node, const std::string& message) {
        // Messages draw on the same budget as the content, so a file full of mistakes cannot grow
        // the error list without limit.
        if (!Spend(message.size())) return;
        std::string location = path_;
        // IsDefined comes first because Mark throws on an invalid node. Marks count lines from 0
        // and hold -1 when there is no position: a mark of 4 gives "<path>:5: ...", a mark of -1
        // gives only the path.
        if (node.IsDefined() && node.Mark().line >= 0) {
            location += ":" + std::to_string(node.Mark().line + 1);
        }
        errors_.push_back(location + ": " + message);
    }

    // Only reports; the reading goes on and ignores the unknown entries, so a misspelled key shows
    // up as a message and not as a silently missing setting. A new key must be added to the list
    // at the call as well as read.
    void CheckKeys(const YAML::Node& map, std::initializer_list<const char*> keys) {
        if (!map.IsMap()) return;
        for (const auto& item : map) {
            if (!Spend(0)) return;
            // A key that is itself a list or mapping becomes the empty text, which matches none of
            // the known keys and is therefore reported.
            const std::string key = item.first.IsScalar() ? item.first.Scalar() : std::string();
            bool known = false;
            for (const char* k : keys) known = known || key == k;
            if (!known) Error(item.first, "unknown key \"" + key + "\"");
        }
    }

    // The scalar text of map[key]; empty (with an error when it is not a scalar) otherwise.
    std::string Text(const YAML::Node& map, const char* key) {
        if (!map.IsMap()) return {};
        YAML::Node node = Child(map, key);
        // A key without a value ("name:") is treated like an absent key, with no message; callers
        // that need the text check for empty themselves.
        if (!node.IsDefined() || node.IsNull()) return {};
        if (!node.IsScalar()) {
            Error(node, std::string("\"") + key + "\" must be a text");
            return {};
        }
        if (!Spend(node.Scalar().size())) return {};
        return node.Scalar();
    }

    // The words are case-sensitive: "yes" gives true, while "Yes" is reported and counts as false.
    // A value that is not a scalar was already reported by Text, comes back empty and so gives
    // false without a second message.
    bool Flag(const YAML::Node& map, const char* key) {
        const std::string text = Text(map, key);
        if (text.empty() || text == "false" || text == "no") return false;
        if (text == "true" || text == "yes") return true;
        Error(Child(map, key), std::string("\"") + key + "\" must be true or false");
        return false;
    }

    // The elements of a sequence; a missing or null node is an empty sequence.
    std::vector<YAML::Node> Sequence(const YAML::Node& node, const char* what) {
        // The copies are light handles onto the same parsed tree, not copies of the content.
        std::vector<YAML::Node> out;
        if (!node.IsDefined() || node.IsNull()) return out;
        if (!node.IsSequence()) {
            Error(node, std::string("\"") + what + "\" must be a list");
            return out;
        }
        for (const auto& element : node) {
            // Stopping here leaves a shortened list, which does no harm because a schema read on
            // an exhausted budget is not returned.
            if (!Spend(0)) break;
            out.push_back(element);
        }
        return out;
    }

    // Entries that are not scalars, an empty "- " among them, are reported and skipped, so the
    // result can be shorter than the list in the file.
    std::vector<std::string> Texts(const YAML::Node& map, const char* key) {
        std::vector<std::string> out;
        if (!map.IsMap()) return out;
        for (const auto& element : Sequence(Child(map, key), key)) {
            if (element.IsScalar()) {
                if (!Spend(element.Scalar().size())) break;
                out.push_back(element.Scalar());
            } else {
                Error(element, std::string("the entries of \"") + key + "\" must be texts");
            }
        }
        return out;
    }

    void ReadProperties(const YAML::Node& node, const char* what, PatternSchemaPropertyMap& out) {
        for (const auto& element : Sequence(node, what)) {
            if (!element.IsMap()) {
                Error(element, std::string("the entries of \"") + what + "\" must be mappings");
                continue;
            }
            CheckKeys(element, {"name", "type", "default", "description", "deprecated"});
            ObjectProperty property(Text(element, "name"), Text(element, "type"));
            property.SetDefaultValue(Text(element, "default"));
            property.SetDescription(Text(element, "description"));
            property.SetDeprecated(Text(element, "deprecated"));
            property.SetFullPath(path_);
            // Stored counting from 1, as in the messages.
            property.SetLineNumber(static_cast<uint32_t>(element.Mark().line + 1));
            // Entries without a name are dropped, since the name is the key in the map.
            if (property.GetName().empty()) {
                Error(element, std::string("an entry of \"") + what + "\" has no \"name\"");
                continue;
            }
            // Copied first because the property is moved away in the same call that needs its name
            // as the key.
            const std::string name = property.GetName();
            // emplace does not overwrite: if "size" is declared twice, the first declaration stays
            // and the second is reported and lost.
            if (!out.emplace(name, std::move(property)).second) {
                Error(element, "\"" + name + "\" is declared more than once in \"" + what + "\"");
            }
        }
    }

    // An unknown word is reported but still yields an entry with PatternUsage::Unknown, so code
    // that walks usage lists has to expect that value.
    PatternSchemaUsage ReadUsageWord(const YAML::Node& node, const std::string& word,
                                     std::string condition) {
        PatternUsage usage = PatternUsageFromString(word);
        if (usage == PatternUsage::Unknown) {
            Error(node, "unknown usage \"" + word +
                            "\" (one of Required, DefaultOn, DefaultOff, NotAllowed)");
        }
        return PatternSchemaUsage(usage, std::move(condition));
    }

    // A usage is one word, or a list of words and {usage, if} mappings.
    PatternSchemaUsageList ReadUsage(const YAML::Node& map, const char* key) {
        PatternSchemaUsageList out;
        if (!map.IsMap()) return out;
        YAML::Node node = Child(map, key);
        if (!node.IsDefined() || node.IsNull()) return out;
        if (node.IsScalar()) {
            // A single word becomes a list of one with an empty condition: "usage: Required" gives
            // one entry, while "[DefaultOff, {usage: Required, if: x}]" gives two, the second with
            // condition "x".
            out.push_back(ReadUsageWord(node, node.Scalar(), {}));
            return out;
        }
        // A lone {usage, if} mapping ends up here too and is reported as not being a list; it has
        // to be wrapped in one.
        for (const auto& element : Sequence(node, key)) {
            if (element.IsScalar()) {
                out.push_back(ReadUsageWord(element, element.Scalar(), {}));
            } else if (element.IsMap()) {
                CheckKeys(element, {"usage", "if"});
                out.push_back(ReadUsageWord(element, Text(element, "usage"), Text(element, "if")));
            } else {
                Error(element, "a usage entry must be a word or a mapping of \"usage\" and \"if\"");
            }
        }
        return out;
    }

    // Takes the mapping of one level of detail, not the component. An override that lacks "usage"
    // or "idioms" is kept with that list empty.
    PatternSchemaOverrideList ReadOverrides(const YAML::Node& map) {
        PatternSchemaOverrideList out;
        if (!map.IsMap()) return out;
        for (const auto& element : Sequence(Child(map, "overrides"), "overrides")) {
            if (!element.IsMap()) {
                Error(element, "an override must be a mapping of \"usage\" and \"idioms\"");
                continue;
            }
            CheckKeys(element, {"usage", "idioms"});
            out.emplace_back(ReadUsage(element, "usage"), Texts(element, "idioms"));
        }
        return out;
    }

    // Returns null only when the node is no mapping or has no name; other mistakes cost just the
    // setting concerned, and the component is kept.
    std::shared_ptr<PatternSchemaComponent> ReadComponent(const YAML::Node& node) {
        if (!node.IsMap()) {
            Error(node, "a component must be a mapping");
            return nullptr;
        }
        CheckKeys(node, {"name", "usage", "full", "supporting", "variants", "defaultVariant",
                         "defaultComponent", "allowMultiple"});
        auto component = std::make_shared<PatternSchemaComponent>();
        component->SetName(Text(node, "name"));
        if (component->GetName().empty()) {
            Error(node, "a component has no \"name\"");
            return nullptr;
        }
        component->SetUsage(ReadUsage(node, "usage"));
        for (const char* level : {"full", "supporting"}) {
            YAML::Node detail = Child(node, level);
            // An absent level passes this test as a null node; the helpers below then return empty
            // lists for it. Only a scalar or a list is an error, and it leaves the level's lists
            // at their empty defaults.
            if (detail.IsDefined() && !detail.IsNull() && !detail.IsMap()) {
                Error(detail, std::string("\"") + level + "\" must be a mapping");
                continue;
            }
            CheckKeys(detail, {"usage", "examples", "overrides"});
            // Compared as a std::string, since == on two char pointers would compare addresses and
            // not the text.
            const bool full = std::string(level) == "full";
            auto usage = ReadUsage(detail, "usage");
            auto examples = Texts(detail, "examples");
            auto overrides = ReadOverrides(detail);
            if (full) {
                component->SetFullUsage(std::move(usage));
                component->SetFullExamples(std::move(examples));
                component->SetFullOverrides(std::move(overrides));
            } else {
                component->SetSupportingUsage(std::move(usage));
                component->SetSupportingExamples(std::move(examples));
                component->SetSupportingOverrides(std::move(overrides));
            }
        }
        component->SetAllowedVariants(Texts(node, "variants"));
        component->SetDefaultVariant(Text(node, "defaultVariant"));
        component->SetDefaultComponent(Text(node, "defaultComponent"));
        component->SetAllowMultiple(Flag(node, "allowMultiple"));
        return component;
    }

    // Builds one node of the tree by recursion, or returns null for an entry that is to be left
    // out. For "{and: [A, {or: [B, C]}]}" the And entry is read at depth 0, A and the Or entry at
    // depth 1, B and C at depth 2.
    std::shared_ptr<VisualComponentsCombination::Entry> ReadEntry(const YAML::Node& node,
                                                                  int depth) {
        using Entry = VisualComponentsCombination::Entry;
        // Paid before anything is allocated, so the recursion also ends when the budget runs out.
        if (!Spend(node.IsScalar() ? node.Scalar().size() : 0)) return nullptr;
        auto entry = std::make_shared<Entry>();
        if (node.IsScalar()) {
            entry->SetType(Entry::Type::Component);
            entry->SetComponentName(node.Scalar());
            return entry;
        }
        // The single key is the operator. With two keys, as in "{and: [...], or: [...]}", it would
        // be unclear how they relate, so such an entry is refused.
        if (!node.IsMap() || node.size() != 1) {
            Error(node,
                  "a combination entry must be a component name or one of \"and\", \"or\", "
                  "\"and/or\" with a list");
            return nullptr;
        }
        // Checked after the component names have returned, so operators may stand at depths 0 to
        // 31 and a name may still stand at depth 32. The limit bounds the use of the call stack.
        if (depth >= kMaxCombinationDepth) {
            Error(node, "the combination is nested too deeply");
            return nullptr;
        }
        const auto item = *node.begin();
        const std::string op = item.first.IsScalar() ? item.first.Scalar() : std::string();
        if (op == "and") {
            entry->SetType(Entry::Type::And);
        } else if (op == "or") {
            entry->SetType(Entry::Type::Or);
        } else if (op == "and/or") {
            entry->SetType(Entry::Type::AndOr);
        } else {
            Error(item.first, "unknown combination operator \"" + op + "\"");
            return nullptr;
        }
        // Children that cannot be read are left out and the operator stays, so an entry may have
        // fewer children than written, or none at all.
        for (const auto& child : Sequence(item.second, op.c_str())) {
            if (auto c = ReadEntry(child, depth + 1)) entry->AddChild(std::move(c));
        }
        return entry;
    }

    // "anyOf" or "oneOf" for all components, or a tree (one entry, or a list of entries).
    std::shared_ptr<VisualComponentsCombination> ReadCombination(const YAML::Node& node) {
        using Type = VisualComponentsCombination::CombinationType;
        // Without a "combination" the group keeps a null pointer, and no message is given.
        if (!node.IsDefined() || node.IsNull()) return nullptr;
        auto combination = std::make_shared<VisualComponentsCombination>();
        // A scalar at this level is a keyword, whereas inside a list it is a component name:
        // "combination: anyOf" sets the type, "combination: [anyOf]" makes a tree with one
        // component called "anyOf".
        if (node.IsScalar()) {
            if (node.Scalar() == "anyOf") {
                combination->SetType(Type::AnyOf);
            } else if (node.Scalar() == "oneOf") {
                combination->SetType(Type::OneOf);
            } else {
                Error(node, "unknown combination \"" + node.Scalar() +
                                "\" (anyOf, oneOf, or a tree of and, or, and/or)");
                return nullptr;
            }
            return combination;
        }
        // From here on the result is never null, even if no entry could be read and the tree stays
        // empty.
        combination->SetType(Type::Tree);
        if (node.IsMap()) {
            if (auto entry = ReadEntry(node, 0)) combination->AddEntry(std::move(entry));
        } else {
            for (const auto& element : Sequence(node, "combination")) {
                if (auto entry = ReadEntry(element, 0)) combination->AddEntry(std::move(entry));
            }
        }
        return combination;
    }

    // The name is checked before the costlier parts, since a group without one is dropped together
    // with its components.
    std::shared_ptr<PatternSchemaGroup> ReadGroup(const YAML::Node& node) {
        if (!node.IsMap()) {
            Error(node, "a group must be a mapping");
            return nullptr;
        }
        CheckKeys(node, {"name", "usage", "alternatives", "dialog", "visual", "combination"});
        auto group = std::make_shared<PatternSchemaGroup>();
        group->SetName(Text(node, "name"));
        if (group->GetName().empty()) {
            Error(node, "a group has no \"name\"");
            return nullptr;
        }
        group->SetUsage(ReadUsage(node, "usage"));
        group->SetAlternatives(Texts(node, "alternatives"));
        for (const auto& element : Sequence(Child(node, "dialog"), "dialog")) {
            if (auto c = ReadComponent(element)) group->AddDialogComponent(std::move(c));
        }
        for (const auto& element : Sequence(Child(node, "visual"), "visual")) {
            if (auto c = ReadComponent(element)) group->AddVisualComponent(std::move(c));
        }
        group->SetVisualCombination(ReadCombination(Child(node, "combination")));
        return group;
    }

    // The path and the error list are references, so both must outlive the reader; it is a local
    // of ReadPatternSchemaYaml, whose arguments they are.
    const std::string& path_;
    std::vector<std::string>& errors_;
    // YAML aliases let a short text stand for a far larger tree, so the size of the text alone
    // does not bound the work of walking it.
    ReadBudget budget_;
    bool reportedExhausted_ = false;
};

}  // namespace

std::shared_ptr<PatternSchema> ReadPatternSchemaYaml(const std::string& text,
                                                     const std::string& path,
                                                     std::vector<std::string>& errors) {
    // yaml-cpp reports bad syntax by throwing. The handlers turn that into a message and a null
    // result; messages gathered earlier stay in `errors`.
    try {
        YAML::Node root = YAML::Load(text);
        // An empty text also ends here, as it loads as a null node.
        if (!root.IsMap()) {
            errors.push_back(path + ": a pattern schema must be a YAML mapping");
            return nullptr;
        }
        SchemaYamlReader reader(path, text.size(), errors);
        auto schema = reader.Read(root);
        // Nothing of a schema read only in part.
        return reader.Exhausted() ? nullptr : schema;
    } catch (const YAML::Exception& e) {
        // This handler must precede the one for std::exception, which is a base of
        // YAML::Exception. It uses `msg` because what() already contains the position, which is
        // put in front here in the same form as in the other messages.
        std::string location = path;
        if (e.mark.line >= 0) location += ":" + std::to_string(e.mark.line + 1);
        errors.push_back(location + ": " + e.msg);
    } catch (const std::exception& e) {
        errors.push_back(path + ": " + e.what());
    }
    return nullptr;
}

}  // namespace vesk::phrasio
