/*
 * Runs the engine end to end through its C interface and checks the JSON it returns. The first
 * tests use the example templates, found through Examples and requested with ExampleRequest and
 * RunRequest, and read the answers with Prints, the At helpers or direct indexing. The
 * ExecuteErrors tests write small templates of their own into a temporary root, to provoke refused
 * requests, warnings and runaway texts. Failures are expected as result documents with a status,
 * not as crashes or exceptions.
 */
#include <gtest/gtest.h>
#include <rapidjson/pointer.h>

#include <cstdlib>
#include <set>

#include "EngineTestFixture.h"
#include "phrasio/CATExecute.h"

using namespace vesk::phrasio;

namespace {

// The fallback is a relative path, so without the environment variable the tests depend on the
// working directory.
std::string Examples() {
    const char* dir = std::getenv("PHRASIO_EXAMPLES");
    return dir ? dir : "examples/templates";
}

// The members must not be empty, because a comma is always written before them.
std::string ExampleRequest(const std::string& catId, const std::string& locale,
                           const std::string& members) {
    return "{\"templateDir\": \"" + Examples() + "\", \"catId\": \"" + catId +
           "\", \"locale\": \"" + locale + "\", " + members + "}";
}

JsonDocument RunRequest(const std::string& request) {
    char* text = CATExecute(request.c_str());
    JsonDocument result;
    // The document owns copies of its strings, so it stays valid once the engine's text is freed.
    result.Parse(text);
    CATFree(text);
    return result;
}

// The value at a JSON pointer ("/response/0/id"); a test failure naming the pointer, and a
// default value, when it is missing or of another kind, so a wrong result never reads past it.
const rapidjson::Value* At(const rapidjson::Value& root, const char* pointer) {
    // Get gives null for a path that does not resolve. The recorded failure is not fatal, so
    // callers must still handle null.
    const rapidjson::Value* value = rapidjson::Pointer(pointer).Get(root);
    if (!value) ADD_FAILURE() << "no member " << pointer;
    return value;
}
std::string StringAt(const rapidjson::Value& root, const char* pointer) {
    const rapidjson::Value* value = At(root, pointer);
    // A missing member was already reported by At; this reports only one of the wrong type, so
    // each problem gives a single failure.
    if (value && !value->IsString()) ADD_FAILURE() << pointer << " is not a string";
    return value && value->IsString() ? value->GetString() : "";
}
int64_t IntAt(const rapidjson::Value& root, const char* pointer) {
    const rapidjson::Value* value = At(root, pointer);
    if (value && !value->IsInt64()) ADD_FAILURE() << pointer << " is not an integer";
    return value && value->IsInt64() ? value->GetInt64() : -1;
}
size_t SizeAt(const rapidjson::Value& root, const char* pointer) {
    const rapidjson::Value* value = At(root, pointer);
    if (value && !value->IsArray()) ADD_FAILURE() << pointer << " is not an array";
    return value && value->IsArray() ? value->Size() : 0;
}

}  // namespace

TEST(Execute, ExampleForecastWithSeedIsDeterministicAndCarriesItsVisualReference) {
    const std::string request = ExampleRequest(
        "weather#forecast", "en_GB",
        R"("parameters": {"city": "Paris", "condition": "sunny", "temperature": 21, "unit": "celsius"}, "randomSeed": 7)");
    char* first = CATExecute(request.c_str());
    char* second = CATExecute(request.c_str());
    // The whole texts are compared byte for byte, before they are freed: the same request and seed
    // must reproduce everything, not just the chosen dialog.
    EXPECT_STREQ(first, second);
    CATFree(first);
    CATFree(second);

    auto result = RunRequest(request);
    EXPECT_EQ(StringAt(result, "/status"), "success");
    EXPECT_EQ(StringAt(result, "/locale"), "en");  // en_GB falls back to en
    EXPECT_EQ(IntAt(result, "/randomSeed"), 7);
    ASSERT_EQ(SizeAt(result, "/response"), 1u);
    EXPECT_EQ(StringAt(result, "/response/0/type"), "dialog");
    std::string id = StringAt(result, "/response/0/id");
    // Two alternatives fit sunny weather. Either is accepted, so the test does not depend on which
    // one seed 7 selects.
    ASSERT_TRUE(id == "sunnyBright" || id == "sunnyClear") << id;
    EXPECT_EQ(StringAt(result, "/response/0/full/print"), StringAt(result, "/response/0/data"));
    // The spoken form names the unit and the printed form leaves it out, which shows that the two
    // are rendered separately.
    EXPECT_NE(StringAt(result, "/response/0/full/speak").find("21 degrees celsius"),
              std::string::npos);
    EXPECT_EQ(StringAt(result, "/response/0/full/print").find("celsius"), std::string::npos);
    EXPECT_NE(At(result, "/response/0/supporting"), nullptr);
    // The dialog refers to a visual and passes its parameters on; the temperature must arrive as
    // the number 21, not as text.
    ASSERT_EQ(SizeAt(result, "/visual_refs"), 1u);
    EXPECT_EQ(StringAt(result, "/visual_refs/0/id"), "WeatherCard");
    EXPECT_EQ(IntAt(result, "/visual_refs/0/parameters/temperature"), 21);
    EXPECT_EQ(StringAt(result, "/visual_refs/0/parameters/city"), "Paris");
}

TEST(Execute, AlternativesDependOnTheSeedAndEveryOneIsReachable) {
    std::set<std::string> seen;
    // The seeds are fixed, so the outcome is the same on every run. Hour 14 is used because hours
    // such as 9 and 20 bring up their own morning and evening greetings, as the next test shows.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        auto result = RunRequest(
            ExampleRequest("greeting", "en",
                           R"("parameters": {"hour": 14}, "randomSeed": )" + std::to_string(seed)));
        ASSERT_EQ(StringAt(result, "/status"), "success") << "seed " << seed;
        seen.insert(StringAt(result, "/response/0/id"));
    }
    // Comparing whole sets checks both directions: each of the three ids turned up and no other
    // did.
    EXPECT_EQ(seen, (std::set<std::string>{"hello", "hi", "hey"}));
}

// Rows differ in small steps to isolate one rule at a time. Rain at 8 degrees gives the umbrella
// text, but at 31 the general forecast. Minutes of 1, 5 and 0 give the singular text, the plural
// text and a question. A missing first name becomes "there", and fr_FR is answered in French. No
// seed is sent, so a new row should leave only one possible text.
TEST(Execute, ConditionsGroupsVariablesAndFallbacks) {
    struct Case {
        const char* catId;
        const char* locale;
        const char* parameters;
        const char* expected;
    } cases[] = {
        {"greeting", "en", R"({"hour": 9, "user": {"firstName": "Ada"}})", "Good morning, Ada!"},
        {"greeting", "en", R"({"hour": 20})", "Good evening, there!"},
        {"greeting", "en", R"({"hour": 20, "user": {"isNew": true}})",
         "Good evening, there! | Ask me about the weather or set a timer."},
        {"greeting", "en_GB", R"({"user": {"firstName": "Ada"}})",
         "Hello, Ada. Lovely to hear from you."},
        {"greeting", "fr", R"({"hour": 19, "user": {"firstName": "Zoé"}})", "Bonsoir Zoé !"},
        {"weather#forecast", "en", R"({})", "Which city would you like the forecast for?"},
        {"weather#forecast", "en", R"({"city": "Oslo", "condition": "rainy", "temperature": 8})",
         "Take an umbrella: rain is expected in Oslo."},
        {"weather#forecast", "en", R"({"city": "Oslo", "condition": "rainy", "temperature": 31})",
         "Here is the forecast for Oslo: a high of 31 degrees."},
        {"weather#forecast", "en", R"({"city": "Oslo", "condition": "snow", "temperature": -2.5})",
         "Here is the forecast for Oslo: a high of -2.5 degrees."},
        {"timer#set", "en", R"({"minutes": 1})", "Your one-minute timer has started."},
        {"timer#set", "en", R"({"minutes": 5, "label": "pasta"})",
         "Your pasta timer is set for 5 minutes."},
        {"timer#set", "en", R"({"minutes": 0})", "For how long?"},
        {"timer#set", "fr_FR", R"({"minutes": 3})", "Minuteur réglé sur 3 minutes."},
    };
    for (const auto& c : cases) {
        auto result = RunRequest(
            ExampleRequest(c.catId, c.locale, std::string("\"parameters\": ") + c.parameters));
        EXPECT_EQ(Prints(result), c.expected) << c.catId << " " << c.locale << " " << c.parameters;
    }
}

TEST(Execute, GlobalParametersAreSeenAfterParameters) {
    // Both sets define minutes, and the 5 from the parameters wins over the global 1. The label
    // exists only among the globals and is still found.
    auto result = RunRequest(ExampleRequest(
        "timer#set", "en",
        R"("parameters": {"minutes": 5}, "globalParameters": {"minutes": 1, "label": "tea"})"));
    EXPECT_EQ(Prints(result), "Your tea timer is set for 5 minutes.");
}

TEST(Execute, VisualCatBecomesASnippet) {
    // Written by hand because ExampleRequest always adds a locale, which this visual request does
    // without.
    auto result = RunRequest(
        "{\"templateDir\": \"" + Examples() +
        R"(", "catId": "WeatherCard", "requestType": "visual", "parameters": {"city": "Rome", "temperature": 25, "summary": "Sunny"}})");
    // Fatal, because the lines below index into the result without checking that the members
    // exist.
    ASSERT_STREQ(result["status"].GetString(), "success");
    const auto& item = result["response"][0];
    EXPECT_STREQ(item["type"].GetString(), "visual");
    JsonDocument snippet;
    // The snippet is JSON text inside a JSON string, so it takes a second parse before its members
    // can be read.
    snippet.Parse(item["data"].GetString());
    ASSERT_FALSE(snippet.HasParseError());
    EXPECT_FALSE(snippet["hide-redacted-elements"].GetBool());
    const auto& list = snippet["sections"]["component-list"];
    ASSERT_EQ(list.Size(), 2u);  // the heat warning's condition is false
    EXPECT_STREQ(
        list[0]["primary-header-standard"]["text-1"]["text-elements"][0]["plain"].GetString(),
        "Rome");
    EXPECT_STREQ(list[1]["summary-item-short-number"]["number"].GetString(), "25°");
    EXPECT_STREQ(snippet["sections"]["id"].GetString(), "forecast");
    // A visual answer carries its content in the response itself and has no list of references.
    EXPECT_FALSE(result.HasMember("visual_refs"));
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ExecuteErrors : public TemplateRootTest {};

TEST_F(ExecuteErrors, EveryBadRequestGivesAnErrorResult) {
    // One CAT that works in English only, and one whose body leaves its elements open, so the
    // closing tag of the wrapper makes the XML malformed.
    WriteParams("ok", "<parameters><parameter name=\"p\" type=\"string\"/></parameters>");
    WriteLocale("ok", "en", "<all><dialog><content>Fine</content></dialog></all>");
    WriteLocale("broken", "en", "<all><dialog>");
    const std::string dir = root_.string();
    // The expected text is only a part of the message. Rows go from unreadable JSON through
    // missing or mistyped members to ids, locales and files that do not exist. The seed 4294967296
    // is one past the largest 32-bit value, and the 100 nested arrays are valid JSON that goes
    // over the depth limit.
    struct Case {
        std::string request;
        const char* expected;
    } cases[] = {
        {"", "Invalid JSON request: The document is empty."},
        {"{\"catId\": ", "Invalid JSON request"},
        {"[1, 2]", "must be a JSON object"},
        {R"({"catId": "ok", "locale": "en"})", "no \"templateDir\""},
        {R"({"templateDir": 5, "catId": "ok", "locale": "en"})",
         "\"templateDir\" must be a string"},
        {R"({"templateDir": "/nonexistent/phrasio", "catId": "ok", "locale": "en"})",
         "Template directory does not exist"},
        {Request("", "en"), "no \"catId\""},
        {Request("../ok", "en"), "invalid CAT id"},
        {Request("ok", ""), "no \"locale\""},
        {Request("ok", "e/n"), "invalid locale"},
        {Request("missing", "en"), "CAT not found: missing"},
        {Request("ok", "de"), "has no locale file for locale de"},
        {Request("broken", "en"), "malformed XML"},
        {Request("ok", "en", R"("parameters": [1])"), "\"parameters\" must be a JSON object"},
        {Request("ok", "en", R"("globalParameters": "x")"),
         "\"globalParameters\" must be a JSON object"},
        {Request("ok", "en", R"("randomSeed": -1)"),
         "\"randomSeed\" must be an unsigned 32-bit number"},
        {Request("ok", "en", R"("randomSeed": 4294967296)"), "\"randomSeed\" must be"},
        {Request("ok", "en", R"("requestType": "audio")"), "\"requestType\" must be"},
        {Request("ok", "en", R"("createTrace": "yes")"), "\"createTrace\" must be true or false"},
        {Request("ok", "en", R"("requestType": "visual")"), "Visual CAT not found: ok"},
        {Request("ok", "en", "\"parameters\": " + std::string(100, '[') + std::string(100, ']')),
         "nested deeper"},
    };
    for (const auto& c : cases) {
        auto result = Execute(c.request);
        EXPECT_NE(ErrorOf(result).find(c.expected), std::string::npos) << c.request << "\n"
                                                                       << ErrorOf(result);
    }
    // Null parameters count as absent, unlike the array refused above, and the additional members
    // do not make the request fail.
    auto fine =
        Execute(Request("ok", "en", R"("parameters": null, "resetState": true, "test": true)"));
    EXPECT_EQ(Prints(fine), "Fine");
    // A null request is the one case answered with null instead of an error document, so there is
    // nothing to free.
    EXPECT_EQ(CATExecute(nullptr), nullptr);
}

TEST_F(ExecuteErrors, CyclesMissingValuesAndMissingPhrasesAreWarnings) {
    // The variables a and b refer to each other, "gone" is never defined, and neither is the
    // phrase "nope". Each of the four bracket pairs holds one such lookup, so the output shows
    // which came out empty. Only the third has text, since that var element carries content to use
    // when the value is missing.
    WriteLocale("loop", "en",
                "<variable name=\"a\"><var name=\"b\"/></variable><variable name=\"b\"><var "
                "name=\"a\"/></variable>"
                "<all><dialog><content>[<var name=\"a\"/>][<var name=\"gone\"/>][<var "
                "name=\"gone\">stand-in</var>]"
                "[<phrase id=\"nope\"/>]</content></dialog></all>");
    auto result = Execute(Request("loop", "en"));
    EXPECT_EQ(Prints(result), "[][][stand-in][]");
    ASSERT_TRUE(result.HasMember("warnings"));
    // Joined into one string so that the checks do not depend on the order or the number of the
    // warnings.
    std::string warnings;
    for (const auto& w : result["warnings"].GetArray())
        warnings += std::string(w.GetString()) + "\n";
    EXPECT_NE(warnings.find("nested too deeply"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("no value for \"gone\""), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("no phrase \"nope\""), std::string::npos) << warnings;
}

TEST_F(ExecuteErrors, NothingApplicableIsASuccessWithAWarning) {
    // The only dialog depends on "x", which the request does not supply, so its condition is
    // false.
    WriteLocale("none", "en", "<all><dialog condition=\"x\"><content>x</content></dialog></all>");
    auto result = Execute(Request("none", "en", R"("createTrace": true)"));
    EXPECT_STREQ(result["status"].GetString(), "success");
    // An empty list, not a missing member: callers can loop over the response without a special
    // case. The requested trace is still delivered.
    EXPECT_EQ(result["response"].Size(), 0u);
    EXPECT_TRUE(result.HasMember("warnings"));
    EXPECT_TRUE(result.HasMember("trace"));
}

TEST_F(ExecuteErrors, TextsThatFanOutWithoutEndAreCutShort) {
    // Each of the 15 levels names the next one ten times. The file holds only 150 such references,
    // but full expansion would reach the leaf 10^15 times. There is no cycle, so the growth has to
    // be stopped by the size of the text.
    std::string phrases = "<phrases>";
    for (int level = 0; level < 15; ++level) {
        std::string next = "<phrase id=\"p" + std::to_string(level + 1) + "\"/>";
        std::string body;
        for (int i = 0; i < 10; ++i) body += next;
        phrases += "<dialog id=\"p" + std::to_string(level) + "\"><content>x" + body +
                   "</content></dialog>";
    }
    phrases += "<dialog id=\"p15\"><content>leaf</content></dialog></phrases>";
    WriteLocale("fan", "en",
                "<all><dialog><content><phrase id=\"p0\"/></content></dialog></all>" + phrases);
    auto result = Execute(Request("fan", "en"));
    // Cutting the text short still counts as success; the warning is the only sign of it.
    ASSERT_STREQ(result["status"].GetString(), "success");
    std::string warnings;
    for (const auto& w : result["warnings"].GetArray()) warnings += w.GetString();
    EXPECT_NE(warnings.find("text too long"), std::string::npos) << warnings;
}
