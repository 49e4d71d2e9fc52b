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
    ASSERT_EQ(schema->GetGroups().size(), 2u);
    const auto& g = *schema->GetGroups()[0];
    ASSERT_EQ(g.GetUsage().size(), 2u);
    EXPECT_EQ(g.GetUsage()[0].GetCondition(), "x > 1");
    EXPECT_EQ(g.GetUsage()[1].GetUsage(), PatternUsage::DefaultOff);
    ASSERT_TRUE(g.GetVisualCombination());
    EXPECT_EQ(g.GetVisualCombination()->GetType(),
              VisualComponentsCombination::CombinationType::Tree);
    EXPECT_EQ(g.GetVisualCombination()->GetEntries()[0]->GetChildren().size(), 2u);
    EXPECT_EQ(errors,
              (std::vector<std::string>{
                  "s.patternschema:13: unknown usage \"Often\" (one of Required, DefaultOn, "
                  "DefaultOff, NotAllowed)",
                  "s.patternschema:14: unknown combination \"sometimes\" (anyOf, oneOf, or "
                  "a tree of and, or, and/or)",
                  "s.patternschema:12: the group \"G\" is defined more than once"}));

    errors.clear();
    EXPECT_FALSE(ReadPatternSchemaYaml("- a list\n", "l.patternschema", errors));
    EXPECT_FALSE(ReadPatternSchemaYaml("name: [\n", "y.patternschema", errors));
    EXPECT_EQ(errors.size(), 2u);
}

TEST(PatternRegistry, ParsesEachSchemaFileOnceUntilItChanges) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("pattern-registry-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "schema");
    std::ofstream(dir / "schema/One.patternschema") << "name: One\n";
    const std::vector<UpdatableDir> dirs{{dir.string(), false}};
    const unsigned long before = PatternRegistry::ParseCount();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(PatternRegistry::GetSchema(dirs, "One"));
    EXPECT_EQ(PatternRegistry::ParseCount() - before, 1u);

    std::ofstream(dir / "schema/One.patternschema") << "name: One\ndescription: changed\n";
    EXPECT_EQ(PatternRegistry::GetSchema(dirs, "One")->GetDescription(), "changed");
    EXPECT_EQ(PatternRegistry::ParseCount() - before, 2u);

    EXPECT_FALSE(PatternRegistry::GetSchema(dirs, "../schema/One"));
    EXPECT_FALSE(PatternRegistry::GetSchema(dirs, "Missing"));
    std::filesystem::remove_all(dir);
}

}  // namespace
