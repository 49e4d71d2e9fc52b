/*
 * Checks the expansion engine directly, without the command: the order and number of streamed
 * variants, the stop a sink can ask for, the cap on expansions built in memory, and variables that
 * refer to themselves or to each other. Each test writes a generated CAT named "n" into a
 * temporary tree, prepares a context for it and expands it, mostly into CountingSink.
 */
#include <gtest/gtest.h>

#include <string>

#include "ToolProcess.h"
#include "phrasio/Expansion.h"
#include "phrasio/TemplateTree.h"

using namespace vesk::phrasio;

namespace {

// Counts what it receives and keeps only the last variant.
class CountingSink : public ExpansionSink {
  public:
    bool BeginKey(const std::string& key, uint64_t count) override {
        keys += key + "=" + std::to_string(count) + ";";
        return true;
    }
    bool AddVariant(const ExpansionVariant& variant) override {
        ++variants;
        last = variant.print;
        // False asks the expansion to stop. With stopAfter at 10 the tenth variant is still
        // counted and then returns false, so variants ends at exactly 10.
        return variants < stopAfter;
    }
    bool EndKey() override { return true; }

    std::string keys;
    uint64_t variants = 0;
    uint64_t stopAfter = UINT64_MAX;
    std::string last;
};

// Builds a CAT with alternatives^slots variants. Each text is the number of its alternative
// followed by the variable v, which refers to itself, so every expansion also has to get past
// endless recursion.
std::string SlotsCat(int slots, int alternatives) {
    std::string body =
        "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" locale=\"en\">\n"
        "<variable name=\"v\"><var name=\"v\"/></variable>\n<all>\n";
    for (int s = 0; s < slots; ++s) {
        body += "<one>";
        for (int a = 0; a < alternatives; ++a) {
            body +=
                "<dialog><content>" + std::to_string(a) + "<var name=\"v\"/></content></dialog>";
        }
        body += "</one>\n";
    }
    return body + "</all>\n</cat>\n";
}

std::shared_ptr<Context> Prepare(const TempDir& tree) {
    return PrepareRequestFromJson(
        "{\"templateDir\": \"" + tree.path().string() + "\", \"catId\": \"n\", \"locale\": \"en\"}",
        "", "", "");
}

TEST(Expansion, StreamsEveryCombinationInOrder) {
    TempDir tree;
    tree.Write("dialog/n.cat/en.cat.xml", SlotsCat(8, 4));
    auto context = Prepare(tree);
    ASSERT_TRUE(context->GetFile()) << context->GetError();
    ExpansionOptions options;
    options.expandOptions = true;
    // Eight slots of four alternatives: 4^8 = 65536, the number the sink must receive as well.
    EXPECT_EQ(CountExpansion(*context, options).total, 65536u);
    CountingSink sink;
    std::string error;
    ASSERT_TRUE(ExpandFile(*context, options, sink, &error)) << error;
    EXPECT_EQ(sink.keys, "root=65536;");
    EXPECT_EQ(sink.variants, 65536u);
    // A variable that refers to itself stops at the depth limit instead of looping.
    EXPECT_EQ(sink.last.substr(0, 2), "3{");

    CountingSink stopping;
    stopping.stopAfter = 10;
    // A stop asked for by the sink makes ExpandFile return false, just as an error does.
    EXPECT_FALSE(ExpandFile(*context, options, stopping, &error));
    EXPECT_EQ(stopping.variants, 10u);
}

TEST(Expansion, InMemoryExpansionIsCapped) {
    TempDir tree;
    tree.Write("dialog/n.cat/en.cat.xml", SlotsCat(6, 8));  // 262144 variants
    auto context = Prepare(tree);
    ASSERT_TRUE(context->GetFile());
    // 262144 is under the streaming limit of 1000000, so it is the lower in-memory limit of 100000
    // that refuses this one. The refusal shows as an empty object, with the reason kept in the
    // context.
    JSONObj result =
        context->GetFile()->ExpandAsDAG(*context, false, true, CATExpansionType::Plain);
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(context->GetError(),
              "The expansion of n (en) has 262144 variants, more than the limit of 100000");

    // The same context is used again after the refusal. Without expanded options each slot gives
    // its first alternative, so one variant remains and its text starts with 0.
    JSONObj one = context->GetFile()->ExpandAsDAG(*context, false, false, CATExpansionType::Plain);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_TRUE(GetJSONArrayVal(one["root"].get()));
    EXPECT_EQ(one["root"]->Size(), 1u);
    EXPECT_EQ(GetJSONStringVal(&(*one["root"])[0], "speak").substr(0, 2), "0{");
}

// Variables that each use the next one ten times would make texts of 10^16 chunks.
TEST(Expansion, MutuallyReferringVariablesStayBounded) {
    TempDir tree;
    std::string body = "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" locale=\"en\">\n";
    for (int v = 0; v < 20; ++v) {
        body += "<variable name=\"v" + std::to_string(v) + "\">";
        // The chain ends at v19, which uses v20, a name this CAT does not define.
        for (int use = 0; use < 10; ++use) body += "<var name=\"v" + std::to_string(v + 1) + "\"/>";
        body += "</variable>\n";
    }
    body += "<all><dialog><content><var name=\"v0\"/></content></dialog></all>\n</cat>\n";
    tree.Write("dialog/n.cat/en.cat.xml", body);
    auto context = Prepare(tree);
    ASSERT_TRUE(context->GetFile());
    CountingSink sink;
    std::string error;
    EXPECT_TRUE(ExpandFile(*context, ExpansionOptions{}, sink, &error));
    EXPECT_EQ(sink.variants, 1u);
    // The exact text is left open; the test asks for one finished variant shorter than 64 MiB.
    EXPECT_LT(sink.last.size(), 64u * 1024 * 1024);
}

}  // namespace
