#include <gtest/gtest.h>

#include <string>

#include "phrasio/JsonValues.h"
#include "phrasio/RapidJson.h"
#include "phrasio/Utf8.h"

using namespace vesk::phrasio;

TEST(Utf8, FindsEveryKindOfIllFormedText) {
    struct Case {
        std::string text;
        size_t firstBad;
        std::string valid;  // with U+FFFD for each ill-formed part
    };
    const std::string r = "\xef\xbf\xbd";
    const Case cases[] = {
        {"plain ASCII text, long enough for the fast path", std::string::npos,
         "plain ASCII text, long enough for the fast path"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", std::string::npos,
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"caf\xe9!", 3, "caf" + r + "!"},              // Latin-1
        {"\xc0\xaf", 0, r + r},                        // overlong "/"
        {"\xe0\x80\xaf", 0, r + r + r},                // overlong, three bytes
        {"a\xed\xa0\x80z", 1, "a" + r + r + r + "z"},  // a surrogate
        {"\xf4\x90\x80\x80", 0, r + r + r + r},        // beyond U+10FFFF
        {"\xf5\x80", 0, r + r},
        {"ok\xe2\x82", 2, "ok" + r},  // a cut sequence is one part
        {"\x80\x80", 0, r + r},       // stray continuation bytes
        {"12345678\xff", 8, "12345678" + r},
        // Texts of up to 16 bytes are first told ASCII or not by whole words that overlap.
        {"1234567\xff", 7, "1234567" + r},
        {"\xff"
         "234567890abcdef",
         0, r + "234567890abcdef"},
        {"abcdefghi\xe9jk", 9, "abcdefghi" + r + "jk"},
        {"abc\xc3\xa9"
         "defghijklm",
         std::string::npos,
         "abc\xc3\xa9"
         "defghijklm"},
        {"a\xe9", 1, "a" + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindInvalidUtf8(c.text), c.firstBad) << c.text;
        EXPECT_EQ(IsValidUtf8(c.text), c.firstBad == std::string::npos) << c.text;
        EXPECT_EQ(ToValidUtf8(c.text), c.valid) << c.text;
        EXPECT_TRUE(IsValidUtf8(ToValidUtf8(c.text))) << c.text;
        // The hand-written JSON string literal and the JSON writer agree.
        EXPECT_EQ(QuoteJSONString(c.text), "\"" + c.valid + "\"") << c.text;
        JsonDocument document;
        document.SetString(c.text.data(), static_cast<rapidjson::SizeType>(c.text.size()),
                           document.GetAllocator());
        EXPECT_EQ(WriteCompactJSON(document), "\"" + c.valid + "\"") << c.text;
    }
}

// The JSON types of the engine parse, build and write as RapidJSON's own do.
TEST(Utf8, JsonTypesRoundTripNestedDocuments) {
    std::string text = "{\"a\":[";
    for (int i = 0; i < 200; ++i) text += "{\"k\":[1,2.5,\"x\",null,true]},";
    text += "{}],\"b\":{\"c\":\"\\u00e9\"}}";
    JsonDocument document;
    document.Parse(text.c_str(), text.size());
    ASSERT_FALSE(document.HasParseError());
    JsonDocument copy;
    copy.CopyFrom(document, copy.GetAllocator());
    EXPECT_EQ(WriteCompactJSON(copy), WriteCompactJSON(document));
    EXPECT_EQ(document["a"].Size(), 201u);
    EXPECT_EQ(std::string(document["b"]["c"].GetString()), "\xc3\xa9");
    JsonDocument broken;
    broken.Parse("[1, 2", 5);
    EXPECT_TRUE(broken.HasParseError());
}
