/*
 * Tests the YAML reader on text held in memory, and the registry that finds, parses and caches
 * schema files on disk. The reader returns a schema together with a list of problems, so a faulty
 * entry doesn't cost the caller the rest; it returns null only when the document as a whole is
 * unusable. The registry tests rely on ParseCount, a running total, and so compare differences and
 * not absolute values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "phrasio/pattern/PatternRegistry.h"
#include "phrasio/pattern/PatternSchemaReader.h"

using namespace vesk::phrasio;

namespace {

TEST(PatternSchemaReader, ReadsUsagesCombinationsAndReportsProblemsWithLines) {
    std::vector<std::string> errors;
    auto schema = ReadPatternSchemaYaml(
        "name: S\n"
        "groups:\n"
        "  - name: G\n"
        "    usage:\n"
        "      - usage: Required\n"
        "        if: x > 1\n"
        "      - DefaultOff\n"
        "    visual:\n"
        "      - name: A\n"
        "      - name: B\n"
        "    combination: {and: [A, {or: [B]}]}\n"
        "  - name: G\n"
        "    usage: Often\n"
        "    combination: sometimes\n",
        "s.patternschema", errors);
    ASSERT_TRUE(schema);
    // The second group is kept although its name is a duplicate and its usage and combination are
    // unknown.
    ASSERT_EQ(schema->GetGroups().size(), 2u);
    const auto& g = *schema->GetGroups()[0];
    ASSERT_EQ(g.GetUsage().size(), 2u);
    EXPECT_EQ(g.GetUsage()[0].GetCondition(), "x > 1");
    EXPECT_EQ(g.GetUsage()[1].GetUsage(), PatternUsage::DefaultOff);
    ASSERT_TRUE(g.GetVisualCombination());
    EXPECT_EQ(g.GetVisualCombination()->GetType(),
              VisualComponentsCombination::CombinationType::Tree);
    // Entry 0 is the "and" node. Its two children are A and the "or" node; B is one level deeper
    // and not counted.
    EXPECT_EQ(g.GetVisualCombination()->GetEntries()[0]->GetChildren().size(), 2u);
    EXPECT_EQ(errors,
              (std::vector<std::string>{
                  "s.patternschema:13: unknown usage \"Often\" (one of Required, DefaultOn, "
                  "DefaultOff, NotAllowed)",
                  "s.patternschema:14: unknown combination \"sometimes\" (anyOf, oneOf, or "
                  "a tree of and, or, and/or)",
                  "s.patternschema:12: the group \"G\" is defined more than once"}));

    errors.clear();
    // A list at the top level and a sequence that is never closed both give null, with two errors
    // in total.
    EXPECT_FALSE(ReadPatternSchemaYaml("- a list\n", "l.patternschema", errors));
    EXPECT_FALSE(ReadPatternSchemaYaml("name: [\n", "y.patternschema", errors));
    EXPECT_EQ(errors.size(), 2u);
}

// Aliases name one subtree any number of times: a few hundred bytes would otherwise build a
// combination tree of 8^9 entries. Reading stops once it has built far more than the text holds.
TEST(PatternSchemaReader, AliasesCannotBuildMoreThanTheTextHolds) {
    std::string text = "name: L\ne0: &e0 {and: [a, b, c, d, e, f, g, h]}\n";
    // Each level names the one before it eight times: e0 has 8 letters, e1 stands for 64, and e8
    // for 134,217,728. The inner loop starts at 1 because the first alias is already written.
    for (int i = 1; i <= 8; ++i) {
        const std::string previous = "*e" + std::to_string(i - 1);
        text += "e" + std::to_string(i) + ": &e" + std::to_string(i) + " {or: [" + previous;
        for (int j = 1; j < 8; ++j) text += ", " + previous;
        text += "]}\n";
    }
    std::vector<std::string> errors;
    EXPECT_FALSE(ReadPatternSchemaYaml(text + "groups:\n  - name: g\n    combination: *e8\n",
                                       "b.patternschema", errors));
    ASSERT_FALSE(errors.empty());
    // Only the last error is compared, so other messages may come before it.
    EXPECT_EQ(errors.back(),
              "b.patternschema: the document builds far more than its text holds (aliases used "
              "over and over)");

    // Used a few times, an alias is read as its text says.
    errors.clear();
    auto schema = ReadPatternSchemaYaml(
        "name: L\nc: &c {and: [a, b]}\ngroups:\n  - name: g\n    combination: *c\n"
        "  - name: h\n    combination: *c\n",
        "a.patternschema", errors);
    ASSERT_TRUE(schema) << (errors.empty() ? "" : errors.front());
}

TEST(PatternRegistry, ParsesEachSchemaFileOnceUntilItChanges) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("pattern-registry-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "schema");
    std::ofstream(dir / "schema/One.patternschema") << "name: One\n";
    const std::vector<UpdatableDir> dirs{{dir.string(), false}};
    const unsigned long before = PatternRegistry::ParseCount();
    // Five lookups must add a single parse; the other four are answered from the cache.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(PatternRegistry::GetSchema(dirs, "One"));
    EXPECT_EQ(PatternRegistry::ParseCount() - before, 1u);

    // The new text has 31 bytes instead of 10, so the file's size differs even if both writes
    // carry the same timestamp.
    std::ofstream(dir / "schema/One.patternschema") << "name: One\ndescription: changed\n";
    EXPECT_EQ(PatternRegistry::GetSchema(dirs, "One")->GetDescription(), "changed");
    EXPECT_EQ(PatternRegistry::ParseCount() - before, 2u);

    // This path leads to the schema that was just loaded, and still it must be refused: a schema
    // is asked for by name, not by path.
    EXPECT_FALSE(PatternRegistry::GetSchema(dirs, "../schema/One"));
    EXPECT_FALSE(PatternRegistry::GetSchema(dirs, "Missing"));
    std::filesystem::remove_all(dir);
}

}  // namespace
