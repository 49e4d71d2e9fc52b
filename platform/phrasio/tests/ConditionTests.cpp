#include <gtest/gtest.h>

#include "phrasio/Condition.h"
#include "phrasio/RapidJson.h"
#include "phrasio/Strings.h"

using namespace vesk::phrasio;

namespace {

bool Eval(const std::string& expression, const char* parameters) {
    JsonDocument values;
    values.Parse(parameters);
    std::string error;
    auto condition = Condition::Parse(expression, &error);
    EXPECT_TRUE(condition) << expression << ": " << error;
    if (!condition) return false;
    return condition->Evaluate([&](const std::string& path) -> const rapidjson::Value* {
        const rapidjson::Value* value = &values;
        for (const auto& part : StringSplit(path, ".")) {
            if (!value->IsObject() || !value->HasMember(part.c_str())) return nullptr;
            value = &(*value)[part.c_str()];
        }
        return value;
    });
}

}  // namespace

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

TEST(Condition, MalformedExpressionsAreRefusedWithAReason) {
    for (const char* bad : {"", "  ", "t >", "(t > 1", "t > 1)", "'open", "a..b", ".a", "a.",
                            "t # 3", "1.2.3", "a && || b", "!"}) {
        std::string error;
        EXPECT_EQ(Condition::Parse(bad, &error), nullptr) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    std::string error;
    EXPECT_EQ(Condition::Parse(std::string(Condition::kMaxLength + 1, 'a'), &error), nullptr);
    EXPECT_EQ(Condition::Parse(std::string(200, '(') + "a" + std::string(200, ')'), &error),
              nullptr);
    EXPECT_EQ(Condition::Parse(std::string(200, '!') + "a", &error), nullptr);
    EXPECT_NE(error.find("deeply"), std::string::npos);
}

TEST(Condition, ReportsThePathsItReads) {
    auto condition = Condition::Parse("a.b == 1 && !c || 'd' == e", nullptr);
    ASSERT_TRUE(condition);
    EXPECT_EQ(condition->GetReferencedPaths(), (std::vector<std::string>{"a.b", "c", "e"}));
}
