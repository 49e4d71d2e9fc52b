/*
 * Tests of condition expressions: what they evaluate to, which texts are refused, which paths they
 * report, and how their binary parsed form is written and read. Eval is the centre of the
 * evaluation test, since it runs each expression twice, once as parsed and once after RoundTrip,
 * and expects both to agree. The later tests push the parsed form to the length and depth limits,
 * then feed the reader hand-written and truncated bytes that it must refuse.
 */
#include <gtest/gtest.h>

#include <functional>

#include "phrasio/BinaryStream.h"
#include "phrasio/Condition.h"
#include "phrasio/RapidJson.h"
#include "phrasio/Strings.h"

using namespace vesk::phrasio;

namespace {

// The condition written in its parsed form and read back; nullptr, with the reason in `error`,
// when the reader refuses the bytes.
std::shared_ptr<Condition> RoundTrip(const Condition& condition, std::string* error = nullptr) {
    BinaryWriter out(BinaryKind::CatLocale);
    condition.WriteParsed(out);
    BinaryReader in(out.Data(), BinaryKind::CatLocale);
    auto read = Condition::ReadParsed(in);
    if (error) *error = in.Error();
    // A reader that stops early without failing would mean that writer and reader disagree about
    // the format.
    EXPECT_TRUE(in.AtEnd() || in.Failed());
    return read;
}

// Evaluates the expression as parsed and, which must agree, as read back from its parsed form.
bool Eval(const std::string& expression, const char* parameters) {
    JsonDocument values;
    values.Parse(parameters);
    std::string error;
    auto condition = Condition::Parse(expression, &error);
    EXPECT_TRUE(condition) << expression << ": " << error;
    // The failure is already recorded above; returning here only avoids dereferencing null.
    // Without that record, a case expecting false would pass on an expression that does not parse.
    if (!condition) return false;
    // Walks a dotted path one object at a time: "loc.country" goes to "loc", then to "country"
    // inside it. A missing step gives nullptr, while a member that is present but null gives a
    // pointer to a null value.
    const auto lookup = [&](const std::string& path) -> const rapidjson::Value* {
        const rapidjson::Value* value = &values;
        for (const auto& part : StringSplit(path, ".")) {
            if (!value->IsObject() || !value->HasMember(part.c_str())) return nullptr;
            value = &(*value)[part.c_str()];
        }
        return value;
    };
    const bool result = condition->Evaluate(lookup);
    auto read = RoundTrip(*condition, &error);
    EXPECT_TRUE(read) << expression << ": " << error;
    if (read) {
        EXPECT_EQ(read->GetText(), expression);
        EXPECT_EQ(read->GetReferencedPaths(), condition->GetReferencedPaths()) << expression;
        EXPECT_EQ(read->Evaluate(lookup), result) << expression;
    }
    return result;
}

}  // namespace

// The parameters hold one value for each kind of truth test: zero, an empty string, an empty list
// and null are all false. Strings compare with strings, so "city < 'Rome'" is true for Paris,
// whereas comparing the string with 5 is false in either form. "order" checks that a name starting
// with "or" is read as a path and not as an operator.
TEST(Condition, EvaluatesAgainstParameters) {
    const char* p = R"({"city": "Paris", "t": 21, "zero": 0, "empty": "", "list": [], "on": true,
                        "loc": {"country": "FR"}, "nothing": null})";
    struct Case {
        const char* expression;
        bool expected;
    } cases[] = {
        {"city", true},
        {"!city", false},
        {"missing", false},
        {"zero", false},
        {"empty", false},
        {"list", false},
        {"nothing", false},
        {"on", true},
        {"not on", false},
        {"t > 20", true},
        {"t >= 21", true},
        {"t < 21", false},
        {"t <= 21.0", true},
        {"t == 21", true},
        {"t != 21", false},
        {"city == 'Paris'", true},
        {"city == \"Paris\"", true},
        {"city < 'Rome'", true},
        {"city > 5", false},
        {"city == 5", false},
        {"missing == null", true},
        {"loc.country == 'FR'", true},
        {"loc.region", false},
        {"t > 20 && city", true},
        {"t > 30 || city == 'Paris'", true},
        {"t > 30 or zero", false},
        {"!(t > 30) and on", true},
        {"t == -5", false},
        {"on == true", true},
        {"order", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.expression, p), c.expected) << c.expression;
}

// The texts are blank, lack an operand, have unbalanced parentheses or an open quote, contain an
// empty path part, or hold a character or number the grammar does not know. Each must give both
// null and a reason.
TEST(Condition, MalformedExpressionsAreRefusedWithAReason) {
    for (const char* bad : {"", "  ", "t >", "(t > 1", "t > 1)", "'open", "a..b", ".a", "a.",
                            "t # 3", "1.2.3", "a && || b", "!"}) {
        std::string error;
        EXPECT_EQ(Condition::Parse(bad, &error), nullptr) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    // Limits on otherwise well-formed text: one character over the maximum length, then 200 nested
    // parentheses and 200 nested negations. The last message must say that the nesting is the
    // cause.
    std::string error;
    EXPECT_EQ(Condition::Parse(std::string(Condition::kMaxLength + 1, 'a'), &error), nullptr);
    EXPECT_EQ(Condition::Parse(std::string(200, '(') + "a" + std::string(200, ')'), &error),
              nullptr);
    EXPECT_EQ(Condition::Parse(std::string(200, '!') + "a", &error), nullptr);
    EXPECT_NE(error.find("deeply"), std::string::npos);
}

// Paths come in the order they appear in the text. The literals 1 and 'd' are not paths and must
// not be listed.
TEST(Condition, ReportsThePathsItReads) {
    auto condition = Condition::Parse("a.b == 1 && !c || 'd' == e", nullptr);
    ASSERT_TRUE(condition);
    EXPECT_EQ(condition->GetReferencedPaths(), (std::vector<std::string>{"a.b", "c", "e"}));
}

// The longest and deepest expressions Parse takes survive their parsed form.
TEST(Condition, ParsedFormKeepsExpressionsAtTheLimits) {
    // Grows by three characters per step while the next step still fits, so the chain ends at most
    // two characters below the limit. It gives the longest run of operands, while the negations
    // below give the deepest nesting.
    std::string chain = "a";
    while (chain.size() + 3 <= Condition::kMaxLength) chain += "||b";
    // Mixes symbol and word operators, negation, a string, a fraction, a negative number and null,
    // so that the parsed form has to carry many kinds of node.
    const std::string nested = std::string(6, '(') + "!(a && (b || !c == 'x'))" +
                               std::string(6, ')') + " and 1.5 < -2 or null";
    for (const std::string& text :
         {chain, nested, std::string(Condition::kMaxDepth - 4, '!') + "a"}) {
        std::string error;
        auto condition = Condition::Parse(text, &error);
        // Fatal, since the next line dereferences the condition.
        ASSERT_TRUE(condition) << error;
        auto read = RoundTrip(*condition, &error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(read->GetText(), text);
        EXPECT_EQ(read->GetReferencedPaths(), condition->GetReferencedPaths());
        // Two opposite parameter sets, one with "a" and "c" and one with only a false "b", so
        // agreement is checked on more than one path through the operators.
        for (bool a : {false, true}) {
            JsonDocument values;
            values.Parse(a ? R"({"a": 1, "c": "x"})" : R"({"b": 0})");
            const auto lookup = [&](const std::string& path) -> const rapidjson::Value* {
                auto it = values.FindMember(path.c_str());
                return it == values.MemberEnd() ? nullptr : &it->value;
            };
            EXPECT_EQ(read->Evaluate(lookup), condition->Evaluate(lookup));
        }
    }
}

// A parsed form that is not one expression is refused with a reason, never evaluated.
TEST(Condition, ParsedFormRefusesDamagedBytes) {
    // Nodes of "a == 'x'": path a, text literal 'x', then ==.
    const auto path = [](BinaryWriter& out, const char* name) {
        // A path node: its tag, then the name.
        out.U8(10);
        out.Text(name);
    };
    const auto text = [](BinaryWriter& out, const char* value) {
        // A literal node: its tag, the kind of literal, then the value.
        out.U8(9);
        out.U8(4);
        out.Text(value);
    };
    // Each form starts with the source text and the node count, followed by the nodes with
    // operands before their operation. Every case breaks one rule of that layout and leaves the
    // rest valid, so a refusal points at the rule named.
    struct Case {
        const char* name;
        std::function<void(BinaryWriter&)> write;
    } cases[] = {
        {"no nodes",
         [](BinaryWriter& out) {
             out.Text("a");
             out.Count(0);
         }},
        {"more nodes than characters",
         [&](BinaryWriter& out) {
             out.Text("a");
             // Two nodes for a text of one character: the count alone is already impossible.
             out.Count(2);
             path(out, "a");
             path(out, "a");
         }},
        {"operation without its operands",
         [&](BinaryWriter& out) {
             out.Text("a == 'x'");
             out.Count(2);
             path(out, "a");
             // The operation needs two operands, but only one node comes before it.
             out.U8(3);
         }},
        {"two roots",
         [&](BinaryWriter& out) {
             out.Text("a == 'x'");
             out.Count(2);
             path(out, "a");
             // Nothing joins the path and the literal, so two values are left where one expression
             // must remain.
             text(out, "x");
         }},
        {"unknown operation",
         [&](BinaryWriter& out) {
             out.Text("a");
             out.Count(1);
             out.U8(11);
         }},
        {"unknown literal",
         [&](BinaryWriter& out) {
             out.Text("a");
             out.Count(1);
             out.U8(9);
             out.U8(5);
         }},
        {"empty name",
         [&](BinaryWriter& out) {
             out.Text("a");
             out.Count(1);
             path(out, "");
         }},
        {"text too long",
         [&](BinaryWriter& out) {
             out.Text(std::string(Condition::kMaxLength + 1, 'a'));
             out.Count(1);
             path(out, "a");
         }},
    };
    for (const auto& c : cases) {
        BinaryWriter out(BinaryKind::CatLocale);
        c.write(out);
        BinaryReader in(out.Data(), BinaryKind::CatLocale);
        EXPECT_EQ(Condition::ReadParsed(in), nullptr) << c.name;
        // The stream itself must be marked as failed, so that a caller reading further data from
        // it notices as well.
        EXPECT_TRUE(in.Failed()) << c.name;
        EXPECT_FALSE(in.Error().empty()) << c.name;
    }
    // Every truncation of a valid form is refused.
    BinaryWriter whole(BinaryKind::CatLocale);
    // Dereferenced without a check because the expression is known to be valid.
    Condition::Parse("!(a == 'x') || b >= 2 && true", nullptr)->WriteParsed(whole);
    // Stops one byte short of the full size, as the complete form is valid and would be accepted.
    for (size_t size = 7; size < whole.Data().size(); ++size) {
        BinaryReader in(std::string_view(whole.Data()).substr(0, size), BinaryKind::CatLocale);
        EXPECT_EQ(Condition::ReadParsed(in), nullptr) << size;
    }
}
