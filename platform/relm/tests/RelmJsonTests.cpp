/*
 * Checks the typed JSON form of relm values: text is parsed, printed and parsed again to an equal
 * value, and malformed text yields no value but an error message.
 */
#include <gtest/gtest.h>

#include "relm/TypedJson.h"
#include "relm/relm.h"

using namespace relm;

TEST(RelmTypedJson, TypedFormsRoundTrip) {
    std::string text =
        R"({"a":1,"b":{"$uint64":18446744073709551615},"c":2.5,"d":"x","e":[true,null],)"
        R"("f":{"$data":"AAEC"},"g":{"$uuid":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},)"
        R"("h":{"$int64":"-7"},"i":{"$double":3}})";
    std::string error;
    auto v = parseTypedJson(text, &error);
    ASSERT_TRUE(v) << error;
    EXPECT_EQ(relm_dictionary_get_int64(v, "a"), 1);
    // The largest 64-bit unsigned value, 2^64-1, shows that the number passes through neither a
    // signed integer nor a double, which would change it.
    EXPECT_EQ(relm_dictionary_get_uint64(v, "b"), 18446744073709551615ull);
    EXPECT_EQ(relm_get_type(relm_dictionary_get_value(v, "i")), RELM_TYPE_DOUBLE);
    EXPECT_EQ(relm_dictionary_get_int64(v, "h"), -7);
    size_t len;
    relm_dictionary_get_data(v, "f", &len);
    EXPECT_EQ(len, 3u);
    // The two parsed values are compared, not the two texts, so the printer is free to differ in
    // spacing or key order.
    auto again = parseTypedJson(printTypedJson(v), &error);
    ASSERT_TRUE(again) << error;
    EXPECT_TRUE(relm_equal(v, again)) << printTypedJson(v);
}

TEST(RelmTypedJson, BadInputIsReported) {
    const char* bad[] = {
        "{",
        R"({"$uint64":-1})",
        R"({"$uuid":"nope"})",
        R"({"$data":"!!!!"})",
        R"({"$what":1})",
        R"({"$fd":"/dev/null"})",  // descriptors only where allowed
    };
    for (const char* text : bad) {
        std::string error;
        EXPECT_FALSE(parseTypedJson(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    std::string error;
    // The same text as the last refused entry; only the flag makes it acceptable.
    auto fd = parseTypedJson(R"({"$fd":"/dev/null"})", &error, kTypedJsonAllowFds);
    ASSERT_TRUE(fd) << error;
    EXPECT_EQ(relm_get_type(fd), RELM_TYPE_FD);
}
