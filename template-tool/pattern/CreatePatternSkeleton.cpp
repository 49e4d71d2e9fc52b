/*
 * Builds the starting files of a new pattern from a pattern schema: a parameters CAT, an English
 * locale CAT, a visual CAT and the pattern file that refers to them. CreatePatternSkeleton checks
 * the schema, the id and the target paths, then makes the pattern text first, because that step
 * also collects the dialog and visual components from which the locale and visual CATs are built.
 * The texts are put together as strings, with schema texts and ids passing through Xml. The ids in
 * the pattern file, the CATs and the sections are derived from the pattern id and the group names,
 * so a change to one suffix has to be made in each place that writes it.
 */
#include "pattern/CreatePatternSkeleton.h"

#include <cctype>

#include "pattern/PrintPatternLine.h"
#include "phrasio/EncodeXmlString.h"
#include "phrasio/Files.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/pattern/PatternRegistry.h"
#include "shell/ReportIssue.h"

using namespace vesk::phrasio;

namespace {

constexpr const char* kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
// Parameters of this type get an empty type and a note in the skeleton, because the author of the
// pattern has to name the real array type.
constexpr const char* kArrayType = "dialog.Object[]";
// Twelve spaces, one step deeper than the component element, which ComponentBlock writes at ten.
constexpr const char* kChildIndentation = "            ";

// Schema texts and the pattern id as they may stand in the skeleton files.
std::string Xml(const std::string& text) {
    return EncodeXmlString(text);
}

// The parameter block of both CATs; `visual` writes every required type empty.
std::string ParameterBlock(const PatternSchema& schema, bool visual) {
    if (schema.GetRequiredParameters().empty()) return {};
    std::string out = "  <parameters>\n";
    // Required parameters come first. In the dialog CAT only arrays lose their type; in the visual
    // CAT each required type is left empty, though the note is still written for arrays alone.
    for (const auto& [name, property] : schema.GetRequiredParameters()) {
        const bool array = property.GetType() == kArrayType;
        if (array) {
            out += visual ? "    <!-- Replace the following empty type=\"\" with the type of your "
                            "array -->\n"
                          : "    <!-- You must declare the type of your items array in the line "
                            "below -->\n";
        }
        const std::string type = (visual || array) ? std::string() : property.GetType();
        out += "    <parameter name=\"" + Xml(name) + "\" type=\"" + Xml(type) + "\"/>\n";
    }
    // Computed parameters keep their schema type in both CATs.
    for (const auto& [name, property] : schema.GetComputedParameters()) {
        out += "    <parameter name=\"" + Xml(name) + "\" type=\"" + Xml(property.GetType()) +
               "\"/>\n";
    }
    out += "  </parameters>\n\n";
    return out;
}

std::string ParamsCatText(const PatternSchema& schema, const std::string& dialogCatId) {
    std::string out = kXmlDeclaration;
    out += "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" id=\"" + Xml(dialogCatId) + "\">\n\n";
    out += ParameterBlock(schema, false);
    out += "</cat>\n";
    return out;
}

// Writes one dialog for each collected component. The dialog id is the bare group name, which the
// pattern file refers to after the "#".
std::string LocaleCatText(const std::string& dialogCatId,
                          const std::vector<SkeletonComponent>& dialogList) {
    std::string out = kXmlDeclaration;
    out += "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" locale=\"en\" id=\"" + Xml(dialogCatId) +
           "\">\n";
    out += "  <all>\n";
    for (const auto& [group, component] : dialogList) {
        const auto& examples = component->GetFullExamples();
        // The first example stands in for the text; without examples the tags below are written
        // with nothing between them.
        const std::string example = examples.empty() ? std::string() : Xml(examples.front());
        out += "    <dialog id=\"" + Xml(group) + "\">\n";
        // Full usage gives the content and supporting usage the caption. With both on, the same
        // example appears in both; with neither, the dialog stays empty.
        if (HasDefaultUsage(component->GetFullUsage())) {
            out += "      <content>" + example + "</content>\n";
        }
        if (HasDefaultUsage(component->GetSupportingUsage())) {
            out += "      <caption>" + example + "</caption>\n";
        }
        out += "    </dialog>\n";
    }
    out += "  </all>\n";
    out += "</cat>\n";
    return out;
}

// The idiom lines and the is-hidden line of an override list.
std::string OverrideLines(const PatternSchemaOverrideList& overrides) {
    if (overrides.empty()) return {};
    std::string out;
    // The idioms of all overrides are gathered into one flat list.
    for (const auto& override : overrides) {
        for (const auto& idiom : override.GetIdioms()) {
            out += "      <idioms>" + Xml(idiom) + "</idioms>\n";
        }
    }
    // Only the last override decides this line, and its usage is negated: on by default means not
    // hidden. The early return above guarantees that back() has an element.
    out += "      <is-hidden-on-idioms>" +
           StringFromBool(!HasDefaultUsage(overrides.back().GetUsage())) +
           "</is-hidden-on-idioms>\n";
    return out;
}

// One child to write below a component element; the kind selects the nested form in
// VisualElementSkeleton and the name becomes the outer tag.
struct ElementChild {
    SkeletonElementKind kind;
    const char* name;
};

// Maps an element name from VisualElementName to the children it starts with. An empty result
// makes ComponentBlock write a comment in place of the children.
std::vector<ElementChild> ElementChildren(const std::string& element) {
    using K = SkeletonElementKind;
    if (element == "button") return {{K::Action, "action"}, {K::Text, "label"}};
    if (element == "long-item-text") return {{K::Text, "text-1"}};
    if (element == "primary-header-standard") return {{K::Text, "text-1"}};
    // Has to come before the "simple-item" prefix test, which would otherwise match it and give a
    // text child.
    if (element == "simple-item-visual") return {{K::Thumbnails, "thumbnails"}};
    if (StringStartsWith(element, "simple-item")) {
        if (element == "simple-item-player") return {{K::Text, "text-1"}, {K::Player, "player"}};
        return {{K::Text, "text-1"}};
    }
    if (StringStartsWith(element, "fact-item")) return {{K::Text, "text-1"}, {K::Lines, "text-4"}};
    if (StringStartsWith(element, "sash-standard")) return {{K::Title, "title"}};
    if (StringStartsWith(element, "status-indicator-")) return {{K::Text, "text"}};
    if (element == "summary-item-short-number") return {{K::Text, "number"}, {K::Lines, "text-2"}};
    if (element == "summary-item-standard") return {{K::Text, "text-1"}};
    if (element == "system-text-clarification-title") return {{K::Text, "text-1"}};
    // Columns and rows are listed twice so that the skeleton shows a table of two by two entries
    // to extend.
    if (element == "table") {
        return {{K::Flag, "separator-lines"},
                {K::Columns, "columns"},
                {K::Columns, "columns"},
                {K::Rows, "rows"},
                {K::Rows, "rows"}};
    }
    return {};
}

std::string AddRequiredComment(const std::string& indentation, const std::string& name) {
    return indentation + "<!-- Add required elements for " + name + " here -->\n";
}

// Writes a component in one of two forms. The short form is a single section that holds the
// component itself. The long form puts the component into a group named with the suffix "_group"
// and adds sections by level that point to it, so that each level can carry its own overrides
// without repeating the component.
std::string ComponentBlock(const std::string& group, const PatternSchemaComponent& component) {
    const std::string element = VisualElementName(component);
    const bool full = HasDefaultUsage(component.GetFullUsage());
    const bool supporting = HasDefaultUsage(component.GetSupportingUsage());
    const auto& fullOverrides = component.GetFullOverrides();
    const auto& supportingOverrides = component.GetSupportingOverrides();

    std::string children;
    for (const auto& child : ElementChildren(element)) {
        children += VisualElementSkeleton(child.kind, child.name, kChildIndentation);
    }
    // Elements without known children still get a body, a comment that tells the author what to
    // fill in.
    if (children.empty()) children = AddRequiredComment(kChildIndentation, element);
    const std::string value = "        <value>\n          <" + element + ">\n" + children +
                              "          </" + element + ">\n        </value>\n";

    std::string out;
    // One section is enough when just one level is on, or when neither level has overrides to keep
    // apart. For example, full and supporting both on without overrides give one section with two
    // level-of-detail lines; the same with an override on either level takes the long form.
    if (full != supporting || (fullOverrides.empty() && supportingOverrides.empty())) {
        out += "    <sections id=\"" + Xml(group) + "\">\n";
        if (full) out += "      <level-of-detail>FULL</level-of-detail>\n";
        if (supporting) out += "      <level-of-detail>SUPPORTING</level-of-detail>\n";
        out += OverrideLines(full ? fullOverrides : supportingOverrides);
        out += "      <component-list>\n" + value + "      </component-list>\n    </sections>\n";
        return out;
    }
    out += "    <groups>\n      <id>" + Xml(group) + "_group</id>\n      <components>\n" + value +
           "      </components>\n    </groups>\n";
    // In the long form a level gets its section when it is on or when it has overrides, as an
    // override may matter for a level that is off by default.
    if (full || !fullOverrides.empty()) out += WriteVisualSections(group, "FULL", fullOverrides);
    if (supporting || !supportingOverrides.empty()) {
        out += WriteVisualSections(group, "SUPPORTING", supportingOverrides);
    }
    return out;
}

// Returns the text of the pattern file and, as a second result, appends to both lists the
// components it refers to. The CATs are built from these lists, so they define just what the
// pattern file names.
std::string PatternFileText(const PatternSchema& schema, const std::string& patternId,
                            std::vector<SkeletonComponent>& dialogList,
                            std::vector<SkeletonComponent>& visualList) {
    std::string out = kXmlDeclaration;
    out += "<pattern xmlns=\"urn:korvane:names:vesk:pattern:1.0\" type=\"" + Xml(schema.GetName()) +
           "\" id=\"" + Xml(patternId) + "\">\n\n";
    for (const auto& group : schema.GetGroups()) {
        // A group that is off by default is left out here and thereby out of both CATs as well.
        if (!HasDefaultUsage(group->GetUsage())) continue;
        const std::string& name = group->GetName();
        out += "  <group name=\"" + Xml(name) + "\">\n";
        const auto& dialogs = group->GetDialogComponents();
        // Only the first component of a kind is considered. If it is off by default, the group
        // gets no reference of that kind, even when later components are on.
        if (!dialogs.empty() && HasDefaultUsage(dialogs.front()->GetUsage())) {
            out += "    <dialog id=\"" + Xml(patternId + "_Dialog#" + name) + "*\"/>\n";
            dialogList.emplace_back(name, dialogs.front());
        }
        const auto& visuals = group->GetVisualComponents();
        if (!visuals.empty() && HasDefaultUsage(visuals.front()->GetUsage())) {
            // The section ids in the visual CAT are the group name alone or with "_full" or
            // "_supporting" added, so they all begin with the text before the asterisk.
            out += "    <visual id=\"" + Xml(patternId + "_Visual#" + name) + "*\"/>\n";
            visualList.emplace_back(name, visuals.front());
        }
        out += "  </group>\n\n";
    }
    out += "</pattern>\n";
    return out;
}

}  // namespace

bool HasDefaultUsage(const PatternSchemaUsageList& usages) {
    return IsUsageOnByDefault(usages);
}

// Turns the component name with its default variant into a lower-case, hyphenated name.
// ElementChildren compares against this result, so a change to the spelling here makes its tests
// miss.
std::string VisualElementName(const PatternSchemaComponent& component) {
    std::string name = component.GetNameWithVariant(component.GetDefaultVariant());
    // Names that begin with "Button" and end with "ButtonItem" share the one element "button".
    if (StringStartsWith(name, "Button") && StringEndsWith(name, "ButtonItem")) name = "Button";
    // Puts the default component in place of "Any" and keeps the underscore, which the loop then
    // drops. With the default component "SimpleItem", "Any_Visual" becomes "SimpleItem_Visual" and
    // in the end "simple-item-visual".
    if (StringStartsWith(name, "Any_")) name = component.GetDefaultComponent() + name.substr(3);
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '_') continue;
        // Only characters an element name may hold are kept.
        if (!std::isalnum(c) && c != '-' && c != '.') continue;
        // Each capital after the first character starts a new word; digits do not, so "Text1"
        // gives "text1".
        if (std::isupper(c) && i != 0) out += '-';
        out += static_cast<char>(std::tolower(c));
    }
    return out;
}

// Builds nested tags from two parts: `path` lists the elements from the outside in, and `inner` is
// the text placed in the innermost one. The result ends with a line feed, so calls can be joined
// directly.
std::string VisualElementSkeleton(SkeletonElementKind kind, const std::string& name,
                                  const std::string& indentation) {
    using K = SkeletonElementKind;
    std::vector<std::string> path;
    std::string inner;
    switch (kind) {
        case K::Action:
            path = {name, "actions", "command", "value"};
            inner =
                "<!-- Replace with ace-command, sf-command, direct-invocation, etc. -->\n"
                "<no-op>true</no-op>\n";
            break;
        case K::Columns:
            path = {name, "cell", "content", "size"};
            inner = "<auto/>\n";
            break;
        case K::Lines:
            path = {name};
            // The nested skeleton is made without indentation because the body step below indents
            // each of its lines. The Rows form relies on the same, through two levels.
            inner = VisualElementSkeleton(K::Text, "lines", "");
            break;
        case K::Rows:
            path = {name, "cells", "value"};
            inner = VisualElementSkeleton(K::Lines, "text", "");
            break;
        case K::Title:
            path = {name, "value"};
            inner =
                "<!-- Valid children are <text> or <application-bundle-identifier> -->\n"
                "<application-bundle-identifier>Your bundle ID here"
                "</application-bundle-identifier>";
            break;
        case K::Flag:
            path = {name};
            inner = "false";
            break;
        case K::Text:
            path = {name, "text-elements", "value"};
            inner = "<plain>" + name + " value</plain>\n";
            break;
        // These kinds have no fixed form, and the empty path leads to the comment below.
        case K::Player:
        case K::Thumbnails:
            break;
    }
    if (path.empty()) return AddRequiredComment(indentation, name);
    std::string open;
    std::string close;
    std::string current = indentation;
    for (const auto& element : path) {
        open += current + "<" + element + ">\n";
        // Opening tags are appended and closing tags put in front, so the innermost element closes
        // first. For the Text child "label" at 12 spaces the tags stand at 12, 14 and 16, and the
        // body at 18.
        close = current + "</" + element + ">\n" + close;
        current += "  ";
    }
    // Repeats the indentation after each line feed within `inner`, which shifts a text of several
    // lines as a whole.
    const std::string body = current + StringJoin(StringSplit(inner, "\n"), "\n" + current) + "\n";
    return open + body + close;
}

// The level is written as given in the level-of-detail line but in lower case in the id: group "g"
// and level "FULL" give "g_full". The group-id must equal the id that ComponentBlock writes for
// the group.
std::string WriteVisualSections(const std::string& group, const std::string& level,
                                const PatternSchemaOverrideList& overrides) {
    std::string out = "    <sections id=\"" + Xml(group) + "_" + StringToLower(level) + "\">\n";
    out += "      <level-of-detail>" + level + "</level-of-detail>\n";
    out += OverrideLines(overrides);
    out += "      <component-list>\n        <value>\n          <group-id>" + Xml(group) +
           "_group</group-id>\n        </value>\n      </component-list>\n    </sections>\n";
    return out;
}

namespace {

std::string VisualCatText(const std::string& visualCatId, const PatternSchema& schema,
                          const std::vector<SkeletonComponent>& visualList) {
    std::string out = kXmlDeclaration;
    out += "<cat xmlns=\"urn:korvane:names:vesk:visualcat:2.0\" id=\"" + Xml(visualCatId) + "\">\n";
    out += ParameterBlock(schema, true);
    out += "  <response>\n";
    out += "    <hide-redacted-elements>false</hide-redacted-elements>\n";
    for (const auto& [group, component] : visualList) out += ComponentBlock(group, *component);
    out += "  </response>\n";
    out += "</cat>\n";
    return out;
}

// Shared by the check for existing files and by the writer, so both look at the same path.
std::string VisualCatPath(const std::string& templateRoot, const std::string& visualCatId) {
    return JoinPath(templateRoot, VisualCatIdToPath(visualCatId, ".vcatxml"));
}

}  // namespace

bool WriteVisualCatSkeleton(const std::string& templateRoot, const std::string& visualCatId,
                            const PatternSchema& schema,
                            const std::vector<SkeletonComponent>& visualList) {
    return WriteSkeletonFile(VisualCatPath(templateRoot, visualCatId),
                             VisualCatText(visualCatId, schema, visualList), "Visual CAT file");
}

bool WriteSkeletonFile(const std::string& path, const std::string& text, const std::string& label) {
    const std::string dir = DirName(path);
    // The two dialog CAT files lie in one directory, so this also runs for a directory that the
    // first of them has already brought about.
    if (!CreateDir(dir, 0755)) {
        PrintPatternLine("Failed to create directory: " + dir);
        return false;
    }
    if (!WriteFileFromString(path, text)) {
        PrintPatternLine("Failed to write file: " + path);
        return false;
    }
    PrintPatternLine(label + " written to " + path);
    return true;
}

bool CreatePatternSkeleton(const std::string& schemaName, const std::string& templateRoot,
                           const std::string& patternId, const std::string& schemaTemplateRoot,
                           bool overwrite) {
    Context context(GetTemplateDirs(schemaTemplateRoot, false));
    auto schema = PatternRegistry::GetSchema(context, schemaName);
    // A null schema ends the work before anything is written.
    if (!schema) {
        // A file that exists but cannot be read as a schema says why first.
        for (const auto& error : context.GetSchemaErrors()) ReportError(error);
        ReportError("Pattern schema does not exist: " + schemaName);
        return false;
    }
    // The id becomes part of file paths and of ids in the files, so it is checked before the paths
    // are built.
    if (!IsValidTemplateId(patternId)) {
        ReportError("Invalid pattern id: " + patternId);
        return false;
    }
    const std::string dialogCatId = patternId + "_Dialog";
    const std::string visualCatId = patternId + "_Visual";
    const std::string catDir = JoinPath(templateRoot, CatIdToPath(dialogCatId));
    const std::string paramsPath = JoinPath(catDir, "_params.cat.xml");
    const std::string localePath = JoinPath(catDir, "en.cat.xml");
    const std::string visualPath = VisualCatPath(templateRoot, visualCatId);
    const std::string patternPath =
        JoinPath(templateRoot, PatternIdToPath(patternId, ".patternxml"));

    if (!overwrite) {
        bool exists = false;
        // Goes through all four paths before giving up, so that one run names every file in the
        // way.
        for (const auto* path : {&paramsPath, &localePath, &visualPath, &patternPath}) {
            if (PathExists(*path)) {
                ReportError("File already exists: " + *path +
                            " (use --overwrite to replace the pattern's files)");
                exists = true;
            }
        }
        if (exists) return false;
    }

    std::vector<SkeletonComponent> dialogList;
    std::vector<SkeletonComponent> visualList;
    // Has to run before the CAT texts are made, although this file is written last: it fills the
    // two lists, which would otherwise be empty.
    const std::string patternText = PatternFileText(*schema, patternId, dialogList, visualList);

    bool ok = WriteSkeletonFile(paramsPath, ParamsCatText(*schema, dialogCatId),
                                "Dialog CAT parameters file");
    // The write stands before "&& ok" so that it runs even after an earlier failure. With the
    // operands swapped, the first failure would skip the remaining files.
    ok = WriteSkeletonFile(localePath, LocaleCatText(dialogCatId, dialogList),
                           "Dialog CAT locale file") &&
         ok;
    ok = WriteVisualCatSkeleton(templateRoot, visualCatId, *schema, visualList) && ok;
    ok = WriteSkeletonFile(patternPath, patternText, "Pattern file") && ok;
    return ok;
}
