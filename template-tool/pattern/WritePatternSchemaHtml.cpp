/*
 * Builds the documentation page of a pattern schema in memory and writes it to an HTML file. An
 * adapter is made for each group first, because the header and the rows need the greatest tree
 * depth among the groups as their common number of visual columns. GroupBlock then sets the dialog
 * and visual components of one group side by side, and the last cell of a shorter list is
 * stretched downwards. HtmlHeaderCell, HtmlDataCell and HtmlExamplesCell leave their cell open for
 * the caller to close. Schema texts are escaped at the point where they enter the markup.
 */
#include "pattern/WritePatternSchemaHtml.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include "pattern/MarkupEscape.h"
#include "pattern/PatternHtmlResources.h"
#include "pattern/PrintPatternLine.h"
#include "pattern/VisualComponentsCombinationAdapter.h"
#include "phrasio/Files.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/pattern/PatternRegistry.h"
#include "shell/ReportIssue.h"

using namespace vesk::phrasio;

namespace {

using ComponentPtr = std::shared_ptr<PatternSchemaComponent>;
using Adapter = VisualComponentsCombinationAdapter;
using EntryType = VisualComponentsCombination::Entry::Type;

// The selectors must match the class names in PatternHtmlResources and the two used as literals
// here, combinationOperator and patternDescription. A renamed class would lose its style without
// any error.
constexpr const char* kStyleRules =
    "      body {\n"
    "        font-family: Arial, Helvetica, sans-serif;\n"
    "      }\n"
    "      table, th, td {\n"
    "        border: 1px solid lightgrey;\n"
    "        border-collapse: collapse;\n"
    "        font-size: 90%;\n"
    "      }\n"
    "      th, td {\n"
    "        padding: 5pt;\n"
    "      }\n"
    "      .patternDescription {\n"
    "        white-space: pre-wrap;\n"
    "      }\n"
    "      .greyColor {\n"
    "        background-color: #f4f5f7;\n"
    "      }\n"
    "      .dialogColor {\n"
    "        background-color: #ffebe5;\n"
    "      }\n"
    "      .visualColor {\n"
    "        background-color: #deebff;\n"
    "      }\n"
    "      .usage {\n"
    "        text-align: center;\n"
    "      }\n"
    "      .combinationOperator {\n"
    "        background-color: #f4f5f7;\n"
    "        font-style: italic;\n"
    "        text-align: center;\n"
    "      }\n"
    "      .variants {\n"
    "        color: grey;\n"
    "        font-size: 90%;\n"
    "      }\n"
    "      .variantsLabel {\n"
    "        color: black;\n"
    "      }\n"
    "      .defaultVariant {\n"
    "        font-weight: bold;\n"
    "      }\n"
    "      .empty {\n"
    "        color: lightgrey;\n"
    "      }\n"
    "      .error {\n"
    "        background-color: #cc0000;\n"
    "      }\n";

std::string Esc(const std::string& text) {
    return EscapeHtmlText(text);
}

// The value is put between the quotes as it is, so it must not contain a double quote. The callers
// here pass numbers and class names.
std::string Attribute(const std::string& name, const std::string& value) {
    return " " + name + "=\"" + value + "\"";
}

std::string Cell(unsigned colspan, unsigned rowspan, const std::string& cssClass,
                 const std::string& content) {
    return HtmlDataCell(colspan, rowspan, cssClass) + content + "</td>\n";
}

std::string ComponentCell(const PatternSchemaComponent& c) {
    return HtmlComponentCell(c.GetName(), c.GetDefaultComponent(), c.GetAllowedVariants(),
                             c.GetDefaultVariant(), c.GetAllowMultiple());
}

// Returns cell content only. A rule separates the overrides, and each one shows its usage icons
// above its comma-separated idioms.
std::string OverridesCell(const PatternSchemaOverrideList& overrides) {
    std::string out;
    for (size_t i = 0; i < overrides.size(); ++i) {
        if (i > 0) out += "<hr>";
        std::vector<std::string> idioms;
        for (const auto& idiom : overrides[i].GetIdioms()) idioms.push_back(Esc(idiom));
        out += HtmlUsageCell(overrides[i].GetUsage()) + "<br/>" + StringJoin(idioms, ", ");
    }
    return out;
}

std::string HeaderRow(unsigned depth) {
    const PatternHtmlResources& r = InitPatternHtmlResources();
    struct Header {
        const char* text;
        unsigned colspan;
        // A reference is enough because the class names live in the static resources.
        const std::string& cssClass;
    };
    // The spans add up to 15 + depth columns: 3 for the group, 6 for the dialog side, 1 separator,
    // and depth + 5 for the visual side. The rows in GroupBlock use the same split, so a new
    // column has to be added in both places.
    const Header headers[] = {
        {"Group Name", 1, r.greyColor},
        {"Usage", 1, r.greyColor},
        {"", 1, r.greyColor},
        {"Dialog Component", 1, r.dialogColor},
        {"Usage", 1, r.dialogColor},
        {"Full", 1, r.dialogColor},
        {"Full Dialog Examples", 1, r.dialogColor},
        {"Supporting", 1, r.dialogColor},
        {"Supporting Dialog Examples", 1, r.dialogColor},
        {"", 1, r.greyColor},
        {"Visual Component", depth, r.visualColor},
        {"Usage", 1, r.visualColor},
        {"Full", 1, r.visualColor},
        {"Full Overrides", 1, r.visualColor},
        {"Supporting", 1, r.visualColor},
        {"Supporting Overrides", 1, r.visualColor},
    };
    std::string out = "<tr>\n";
    for (const auto& h : headers) {
        out += HtmlHeaderCell(h.colspan, h.cssClass) + h.text + "</th>\n";
    }
    out += "</tr>\n";
    return out;
}

const char* OperatorWord(EntryType type) {
    switch (type) {
        case EntryType::And:
            return "and";
        case EntryType::Or:
            return "or";
        case EntryType::AndOr:
            return "and/or";
        // Component entries also end here, but GroupBlock handles those before it asks for a word.
        default:
            return "INVALID";
    }
}

std::string GroupBlock(const PatternSchemaGroup& group, const Adapter& adapter, unsigned depth) {
    const PatternHtmlResources& r = InitPatternHtmlResources();
    const std::string name = Esc(group.GetName());
    const auto& dialogs = group.GetDialogComponents();
    const uint64_t c = dialogs.size();
    const uint64_t w = adapter.leafCount;
    // The longer side sets the number of rows. A group with neither dialog nor visual components
    // has 0 rows, so it appears only if it has alternatives.
    const uint64_t rows = std::max(w, c);
    // Narrows the 64-bit counts to the type that the cell helpers take.
    const auto span = [](uint64_t n) { return static_cast<unsigned>(n); };

    std::string out = "\n" + HtmlComment("Group: \"" + name + "\"");
    const auto groupCells = [&](unsigned rowspan) {
        // The raw group name is passed because HtmlComponentCell escapes it; using the escaped one
        // would escape it twice. The empty arguments leave just the name in bold.
        return Cell(1, rowspan, "", HtmlComponentCell(group.GetName(), {}, {}, {}, false)) +
               Cell(1, rowspan, r.usage, HtmlUsageCell(group.GetUsage())) +
               Cell(1, rowspan, r.greyColor, "");
    };
    if (!group.GetAlternatives().empty()) {
        std::vector<std::string> names;
        for (const auto& alternative : group.GetAlternatives()) {
            names.push_back("<b>" + Esc(alternative) + "</b>");
        }
        // After the 3 group cells, depth + 12 columns fill the row to the full 15 + depth.
        out += "<tr>\n" + groupCells(1) + Cell(depth + 12, 1, "", StringJoin(names, "<br/> or ")) +
               "</tr>\n";
    }
    for (uint64_t p = 0; p < rows; ++p) {
        out += "\n" + HtmlComment("Group \"" + name + "\" row " + std::to_string(p + 1) + " of " +
                                  std::to_string(rows));
        out += "<tr>\n";
        // The group cells span all rows of the group, so later rows must leave them out or their
        // other cells would move to the right.
        if (p == 0) out += groupCells(span(rows));
        out += "\n" + HtmlComment("Dialog Components");
        if (p < c) {
            const PatternSchemaComponent& d = *dialogs[p];
            // The last component takes the rows that are left over. With 2 dialog components and 5
            // rows, the first spans 1 row and the second 5 - 2 + 1 = 4.
            const unsigned rs = p == c - 1 ? span(rows - c + 1) : 1;
            out += Cell(1, rs, "", ComponentCell(d));
            out += Cell(1, rs, r.usage, HtmlUsageCell(d.GetUsage()));
            out += Cell(1, rs, r.usage, HtmlUsageCell(d.GetFullUsage()));
            // HtmlExamplesCell opens the cell itself, so only the closing tag is added.
            out += HtmlExamplesCell(rs, d.GetFullExamples()) + "</td>\n";
            out += Cell(1, rs, r.usage, HtmlUsageCell(d.GetSupportingUsage()));
            out += HtmlExamplesCell(rs, d.GetSupportingExamples()) + "</td>\n";
        } else if (p == 0) {
            out += Cell(6, span(rows), r.empty, "(None)");
        }
        if (p == 0) out += "\n" + Cell(1, span(rows), r.greyColor, "&#10132;");
        out += "\n" + HtmlComment("Visual Components");
        if (p < w) {
            // The same rule as on the dialog side: with 1 leaf and 3 rows, the leaf spans 3 - 1 +
            // 1 = 3 rows.
            const unsigned vs = p == w - 1 ? span(rows - w + 1) : 1;
            ComponentPtr leafComponent;
            // Entries come from the outermost level inwards, which is the order of their columns.
            // An operator that started on an earlier row is not returned again, as its row span
            // still covers this one.
            for (const auto& [entry, level] : adapter.GetRowEntries(p)) {
                if (entry->GetType() == EntryType::Component) {
                    std::string cssClass;
                    leafComponent = adapter.FindComponent(entry->GetComponentName());
                    // A name that the group does not define becomes a visible error cell. The
                    // substitute has no usages or overrides of its own to show, and the page is
                    // still written.
                    if (!leafComponent) {
                        leafComponent = std::make_shared<PatternSchemaComponent>();
                        leafComponent->SetName("ERROR: Component \"" + entry->GetComponentName() +
                                               "\" not defined");
                        cssClass = r.error;
                    }
                    // A leaf fills the columns from its own level to the right edge. With depth 3,
                    // a leaf at level 2 spans 3 + 1 - 2 = 2 columns, next to the single operator
                    // column at level 1.
                    out += Cell(depth + 1 - level, vs, cssClass, ComponentCell(*leafComponent));
                } else {
                    out += Cell(1, span(Adapter::CountLeaves(entry)), "combinationOperator",
                                OperatorWord(entry->GetType()));
                }
            }
            // The cells below read through this pointer, so it must not stay null.
            if (!leafComponent) leafComponent = std::make_shared<PatternSchemaComponent>();
            const PatternSchemaComponent& v = *leafComponent;
            out += Cell(1, vs, r.usage, HtmlUsageCell(v.GetUsage()));
            out += Cell(1, vs, r.usage, HtmlUsageCell(v.GetFullUsage()));
            out += Cell(1, vs, r.usage, OverridesCell(v.GetFullOverrides()));
            out += Cell(1, vs, r.usage, HtmlUsageCell(v.GetSupportingUsage()));
            out += Cell(1, vs, r.usage, OverridesCell(v.GetSupportingOverrides()));
        } else if (p == 0) {
            // Covers the visual columns plus the 5 detail columns when the group has no leaves.
            out += Cell(depth + 5, span(rows), r.empty, "(None)");
        }
        out += "</tr>\n";
    }
    return out;
}

// Returns nothing for a schema without settings, so the page has no empty heading. The default
// value, the deprecation note and the description each appear only when set.
std::string SettingsList(const PatternSchema& schema) {
    if (schema.GetSettings().empty()) return {};
    std::string out = "<p>\n<b>Settings:</b>\n<ul>\n";
    for (const auto& [name, setting] : schema.GetSettings()) {
        out += "  <li><b>" + Esc(name) + "</b>";
        if (!setting.GetDefaultValue().empty()) {
            out += " (default = " + Esc(setting.GetDefaultValue()) + ")";
        }
        if (!setting.GetDeprecated().empty()) {
            out += " <i>(Deprecated: " + Esc(setting.GetDeprecated()) + ")</i>";
        }
        if (!setting.GetDescription().empty()) out += ": " + Esc(setting.GetDescription());
        out += "</li>\n";
    }
    out += "</ul>\n</p>\n";
    return out;
}

}  // namespace

// Returns only the opening tag; the caller adds the content and the closing tag. A span of 1 is
// the HTML default and is not written.
std::string HtmlHeaderCell(unsigned colspan, const std::string& cssClass) {
    std::string out = "<th";
    if (colspan > 1) out += Attribute("colspan", std::to_string(colspan));
    if (!cssClass.empty()) out += Attribute("class", cssClass);
    return out + ">";
}

std::string HtmlDataCell(unsigned colspan, unsigned rowspan, const std::string& cssClass) {
    std::string out = "<td";
    if (colspan > 1) out += Attribute("colspan", std::to_string(colspan));
    if (rowspan > 1) out += Attribute("rowspan", std::to_string(rowspan));
    if (!cssClass.empty()) out += Attribute("class", cssClass);
    return out + ">";
}

// The text must not contain the sequence that closes a comment, or the rest of it would show up on
// the page.
std::string HtmlComment(const std::string& text) {
    return "<!-- " + text + " -->\n";
}

std::string HtmlSpan(const std::string& text, const std::string& cssClass) {
    std::string out = "<span";
    if (!cssClass.empty()) out += Attribute("class", cssClass);
    return out + ">" + text + "</span>";
}

// The image data is embedded in the page, so the page needs no separate icon files. The title is
// the hover text.
std::string HtmlIconImage(const std::string& base64Data, const std::string& title) {
    return "<img src=\"data:image/png;base64, " + base64Data + "\" title=\"" + title + "\" />";
}

// Puts a blank between a lowercase letter and a following capital: "FullBleedImage" becomes "Full
// Bleed Image". A run of capitals is not split, so "HTMLText" stays as it is.
std::string SplitCamelCase(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The character functions need a value in the unsigned char range; a negative char would
        // be undefined behaviour.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (i > 0 && std::isupper(c) && std::islower(static_cast<unsigned char>(text[i - 1]))) {
            out += ' ';
        }
        out += static_cast<char>(c);
    }
    return out;
}

// Returns the content of a cell without its tags. Names are split before they are escaped, so the
// splitting sees the plain name and not character entities.
std::string HtmlComponentCell(const std::string& name, const std::string& defaultComponent,
                              const std::vector<std::string>& variants,
                              const std::string& defaultVariant, bool allowMultiple) {
    const PatternHtmlResources& r = InitPatternHtmlResources();
    std::string out = "\n  ";
    if (allowMultiple) out += "<span title=\"Multiple Allowed\">&equiv;</span>&nbsp;";
    out += "<b>" + Esc(SplitCamelCase(name)) + "</b><br/>\n";
    std::string label;
    std::string value;
    // "Any" is compared in its raw form and shows a default component, with its default variant if
    // there is one. Other names list their variants. Either way, nothing to show means that the
    // name stands alone.
    if (name == "Any") {
        if (defaultComponent.empty()) return out;
        label = HtmlSpan("Default:", r.variantsLabel);
        value = Esc(SplitCamelCase(defaultComponent));
        if (!defaultVariant.empty()) value += " - " + Esc(SplitCamelCase(defaultVariant));
    } else {
        if (variants.empty()) return out;
        label = HtmlSpan("Variants:", r.variantsLabel);
        const std::string defaultSplit = SplitCamelCase(defaultVariant);
        std::vector<std::string> pieces;
        for (const auto& variant : variants) {
            const std::string split = SplitCamelCase(variant);
            // Both sides are compared after splitting, so "TwoLine" and "Two Line" count as the
            // same variant. An empty default marks none.
            if (!defaultSplit.empty() && split == defaultSplit) {
                pieces.push_back(HtmlSpan(Esc(split), r.defaultVariant));
            } else {
                pieces.push_back(Esc(split));
            }
        }
        value = StringJoin(pieces, ", ");
    }
    out += "  " + HtmlSpan(label + " " + value, r.variants) + "\n";
    return out;
}

// Reads the usages as a chain of conditions in list order. Required with the condition "x",
// followed by Default Off without one, gives the first icon, "If x", "Else:" and the second icon.
std::string HtmlUsageCell(const PatternSchemaUsageList& usages) {
    std::string out;
    for (const auto& usage : usages) {
        const std::string& icon = UsageIcon(usage.GetUsage());
        const std::string piece =
            icon.empty() ? std::string() : HtmlIconImage(icon, UsageWord(usage.GetUsage()));
        if (!out.empty()) {
            out += "<br/>";
            // "Else" makes sense only after earlier output, so a single usage without a condition
            // shows just its icon.
            if (usage.GetCondition().empty()) out += "Else:<br/>";
        }
        out += piece;
        if (!usage.GetCondition().empty()) out += "<br/>If " + Esc(usage.GetCondition());
    }
    return out;
}

std::string HtmlExamplesCell(unsigned rowspan, const std::vector<std::string>& examples) {
    std::string out = HtmlDataCell(1, rowspan, "");
    // The cell is left open here too, so callers can close it the same way with or without
    // examples.
    if (examples.empty()) return out;
    out += "\n<ul>\n";
    for (const auto& example : examples) out += "  <li>" + Esc(example) + "</li>\n";
    out += "</ul>\n";
    return out;
}

// Returns the path of the written file, or an empty string when the schema cannot be loaded or the
// file cannot be written.
std::string WritePatternSchemaHtml(const std::string& schemaName,
                                   const std::string& schemaTemplateRoot) {
    Context context(GetTemplateDirs(schemaTemplateRoot, false));
    auto schema = PatternRegistry::GetSchema(context, schemaName);
    if (!schema) {
        // A file that exists but cannot be read as a schema says why first.
        for (const auto& error : context.GetSchemaErrors()) ReportError(error);
        ReportError("Pattern schema does not exist: " + schemaName);
        return {};
    }
    // A schema that did load can still have errors. They are reported, but the page is written all
    // the same.
    for (const auto& error : context.GetSchemaErrors()) ReportError(error);

    std::map<std::string, std::shared_ptr<Adapter>> adapters;
    // Needs a full pass over the groups before the header: if one group has depth 1 and another 3,
    // the table gets 3 visual columns and the leaves of the first group span all of them.
    unsigned depth = 0;
    for (const auto& group : schema->GetGroups()) {
        auto adapter =
            std::make_shared<Adapter>(group->GetVisualCombination(), group->GetVisualComponents());
        depth = std::max(depth, adapter->GetDepth());
        adapters[group->GetName()] = std::move(adapter);
    }

    const std::string title = Esc(schema->GetName());
    std::string page = "<!DOCTYPE html>\n<html>\n<head>\n";
    page += "<title>" + title + "</title>\n";
    page += "<style>\n";
    page += kStyleRules;
    page += "</style>\n</head>\n<body>\n";
    page += "<h2>" + title + "</h2>\n";
    // The pre-wrap style of this class keeps the line breaks of the description.
    page += "<p class=\"patternDescription\">" + Esc(schema->GetDescription()) + "</p>\n";
    page += "<table border=\"1\">\n";
    page += HeaderRow(depth);
    for (const auto& group : schema->GetGroups()) {
        page += GroupBlock(*group, *adapters[group->GetName()], depth);
    }
    page += "</table>\n";
    page += SettingsList(*schema);
    page += "</body>\n</html>\n";

    // The name comes from the requested schema, not from the name inside it, and the relative path
    // is resolved against the working directory.
    const std::string path = schemaName + ".html";
    if (!WriteFileFromString(path, page)) {
        PrintPatternLine("Failed to write file: " + path);
        return {};
    }
    PrintPatternLine("Output written to " + path);
    return path;
}
