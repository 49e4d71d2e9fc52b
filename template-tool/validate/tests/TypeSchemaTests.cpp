/*
 * Checks how type schemas are read, written, looked up and resolved, and how parameter definitions
 * from several sources are combined. Schema text goes through the YAML or binary reader into an
 * ObjectSchema, which carries its load errors with it, so a broken schema is still an object that
 * can be inspected. The registry tests write schemas under a temporary tree's schema directory and
 * reach them by type name through the template directories or a Context. The last two tests need
 * no files: they work on a ParameterCollection and on the XML encoder directly.
 */
#include <gtest/gtest.h>

#include "ToolProcess.h"
#include "phrasio/Context.h"
#include "phrasio/EncodeXmlString.h"
#include "phrasio/ObjectRegistry.h"
#include "phrasio/ParameterCollection.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/TypeSchema.h"
#include "phrasio/TypeSchemaBinary.h"

using namespace vesk::phrasio;

namespace {

// Reads YAML, writes it back and reads the result again. The description holds a colon and quotes,
// and another value holds a newline, so the writer has to quote and escape for the two schemas to
// compare equal. The directories /x and /y differ, so equality cannot depend on them.
TEST(TypeSchema, YamlRoundTripKeepsEveryField) {
    ObjectSchemaPtr schema = ReadTypeSchemaYaml(
        "name: dialog.Place\ndescription: 'A place: \"here\"'\nextends: dialog.Base\n"
        "properties:\n"
        "  - name: city\n    type: string\n    description: \"Line\\nbreak\"\n"
        "    semanticConcept: geo.city\n    deprecated: Use town\n"
        "  - name: tags\n    type: string[]\n",
        "/x/dialog.Place.catschema");
    ASSERT_TRUE(schema->GetLoadErrors().empty());
    ASSERT_EQ(schema->GetProperties().size(), 2u);
    EXPECT_EQ(schema->GetProperties()[0].GetDescription(), "Line\nbreak");
    // The property starts on the fifth line of the text, after name, description, extends and
    // properties.
    EXPECT_EQ(schema->GetProperties()[0].GetLineNumber(), 5u);

    ObjectSchemaPtr again =
        ReadTypeSchemaYaml(TypeSchemaToYaml(*schema), "/y/dialog.Place.catschema");
    EXPECT_TRUE(again->GetLoadErrors().empty());
    EXPECT_EQ(*again, *schema);
}

TEST(TypeSchema, BrokenYamlBecomesLoadErrorsWithLines) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"name: [unclosed\n", "line 2: not valid YAML"},
        {"- a\n- b\n", "the schema must be a map"},
        {"properties: 3\n", "line 1: \"properties\" must be a list"},
        {"properties:\n  - name: a\n    typo: string\n", "line 3: unknown property key \"typo\""},
        {"colour: red\n", "line 1: unknown key \"colour\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ObjectSchemaPtr schema = ReadTypeSchemaYaml(c.text, "/x/t.catschema");
        ASSERT_FALSE(schema->GetLoadErrors().empty());
        // rfind with position 0 can match only at the start, so this is a prefix test and the
        // parser's own details may follow the expected text.
        EXPECT_EQ(schema->GetLoadErrors().front().rfind(c.error, 0), 0u)
            << schema->GetLoadErrors().front();
    }
}

// One long property used through an alias thousands of times is refused, not copied each time.
TEST(TypeSchema, AliasesCannotBuildMoreThanTheTextHolds) {
    // The text is about 40 KB, but 9000 copies of a 4000 character description would take about 36
    // MB.
    std::string text = "p: &p {name: a, type: string, description: " + std::string(4000, 'd') +
                       "}\nproperties: [*p";
    for (int i = 1; i < 9000; ++i) text += ", *p";
    text += "]\n";
    ObjectSchemaPtr schema = ReadTypeSchemaYaml(text, "/x/t.catschema");
    ASSERT_FALSE(schema->GetLoadErrors().empty());
    EXPECT_LT(schema->GetProperties().size(), 9000u);
    // Other errors may stand in the list as well, so a non-empty list alone would not show that
    // the limit was hit.
    bool said = false;
    for (const auto& error : schema->GetLoadErrors()) {
        said = said || error.find("builds far more than its text holds") != std::string::npos;
    }
    EXPECT_TRUE(said);
}

TEST(ObjectRegistry, ResolvesTypesAndParameterPathsThroughBaseTypes) {
    TempDir tree;
    tree.Write("schema/dialog.Base.catschema",
               "properties:\n  - name: summary\n    type: string\n    semanticConcept: s.c\n");
    tree.Write("schema/dialog.Report.catschema",
               "extends: dialog.Base\nproperties:\n  - name: days\n    type: dialog.Day[]\n");
    tree.Write("schema/dialog.Day.catschema", "properties:\n  - name: high\n    type: number\n");
    Context context(GetTemplateDirs(tree.path().string(), false));
    auto file = std::make_shared<File>();
    file->MutableParameters().emplace_back("report", "dialog.Report");
    context.SetFile(file);

    // A type name resolves to itself, with its [] kept, if it is built in or has a schema;
    // otherwise the result is empty, also for a name shaped like a path.
    EXPECT_EQ(ResolveType(context, "dialog.Report[]", nullptr, TypeMode::TypeName),
              "dialog.Report[]");
    EXPECT_EQ(ResolveType(context, "number", nullptr, TypeMode::TypeName), "number");
    EXPECT_EQ(ResolveType(context, "dialog.Nope", nullptr, TypeMode::TypeName), "");
    EXPECT_EQ(ResolveType(context, "../etc", nullptr, TypeMode::TypeName), "");
    ObjectProperty found;
    // summary is declared in dialog.Base, so the lookup has to follow extends. The optional out
    // parameter receives the property that was found.
    EXPECT_EQ(ResolveType(context, "report.summary", &found, TypeMode::ParameterPath), "string");
    EXPECT_EQ(found.GetSemanticConcept(), "s.c");
    // days is a list of dialog.Day, and the path steps through to the element type: report, then
    // dialog.Day[], then high, which is a number.
    EXPECT_EQ(ResolveType(context, "report.days.high", nullptr, TypeMode::ParameterPath), "number");
    EXPECT_EQ(ResolveType(context, "report.nothing", nullptr, TypeMode::ParameterPath), "");

    tree.Write("schema/dialog.Loop.catschema", "extends: dialog.Loop\n");
    // Validate adds its findings to the context it is given. A new one makes the count of exactly
    // one error independent of the lookups above, and the walk up the base types must stop
    // although the type is its own base.
    Context loop(GetTemplateDirs(tree.path().string(), false));
    ObjectRegistry::GetObject(loop, "dialog.Loop")->Validate(loop);
    ASSERT_EQ(loop.GetSchemaErrors().size(), 1u);
    EXPECT_EQ(loop.GetSchemaErrors()[0], "the type \"dialog.Loop\" extends itself");
}

TEST(ObjectRegistry, FindsTheBinaryFormWhenThereIsNoYaml) {
    TempDir tree;
    ObjectSchemaPtr yaml = ReadTypeSchemaYaml("properties:\n  - name: high\n    type: number\n",
                                              "/x/dialog.Day.catschema");
    tree.Write("schema/dialog.Day.catschema.bin", TypeSchemaToBinary(*yaml));
    tree.Write("schema/dialog.Bad.catschema.bin", "not a schema");
    const auto dirs = GetTemplateDirs(tree.path().string(), false);
    ObjectSchemaPtr found = ObjectRegistry::GetObject(dirs, "dialog.Day");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->GetLoadErrors().empty());
    ASSERT_EQ(found->GetProperties().size(), 1u);
    EXPECT_EQ(found->GetProperties()[0].GetName(), "high");
    // An unreadable binary file still yields an object with load errors, and GetAllObjects counts
    // it, hence 2.
    ObjectSchemaPtr bad = ObjectRegistry::GetObject(dirs, "dialog.Bad");
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->GetLoadErrors().empty());
    EXPECT_EQ(ObjectRegistry::GetAllObjects(dirs).size(), 2u);
}

TEST(ParameterCollection, ReportsConflictsAndMergesAgreeingDefinitions) {
    ParameterCollection collection;
    ObjectProperty first("city", "string");
    first.SetFullPath("/a");
    ObjectProperty second("city", "string");
    second.SetFullPath("/b");
    second.SetDescription("The city");
    ObjectProperty other("count", "number");
    other.SetFullPath("/a");
    ObjectProperty clash("count", "string");
    clash.SetFullPath("/b");
    // city has the same type in each definition, so the three merge and the description comes from
    // the one that has it. count is a number in /a and a string in /b, so it is a conflict with
    // two entries, yet it still takes a place in the unique map.
    collection.AddParameters({first, second, second, other, clash});
    Context context;
    const ParameterMap unique = collection.GetUniqueParameters(context);
    ASSERT_EQ(unique.size(), 2u);
    EXPECT_EQ(unique.at("city").GetDescription(), "The city");
    const auto conflicts = collection.GetConflictingParameters(context);
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts.at("count").size(), 2u);
    collection.RemoveParameter("count");
    EXPECT_FALSE(collection.Contains("count"));
}

TEST(EncodeXmlString, EncodesMarkupAndControlCharacters) {
    // Tab and newline become character references, since a parser would turn them into spaces in
    // an attribute value. XML 1.0 does not allow \x01 even as a reference, so U+FFFD, here as its
    // three UTF-8 bytes, takes its place.
    EXPECT_EQ(EncodeXmlString("a<b & \"c\" 'd'>\t\n\x01"),
              "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;&#9;&#10;\xEF\xBF\xBD");
}

}  // namespace
