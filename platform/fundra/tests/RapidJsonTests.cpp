#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "fundra/RapidJson.h"

namespace {

std::string compact(const FKJsonDocument& document) {
    FKJsonStringBuffer buffer;
    FKJsonWriter<FKJsonStringBuffer> writer(buffer);
    document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Counts what a reader reports, for the SAX reader.
struct Counter : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Counter> {
    size_t events = 0;
    bool Default() { return ++events, true; }
};

}  // namespace

// The JSON types parse, fail and write as RapidJSON does, in both parsing modes and from a first
// push on an empty stack onwards (each case is parsed by fresh objects).
TEST(RapidJsonTest, TypesParseAndWriteFromAnEmptyStack) {
    std::string deep = "{\"a\":[", deepOut = "{\"a\":[";
    for (int i = 0; i < 300; ++i) {
        deep += "{\"k\" : [1, -2, 2.5, \"x\", null, true, false]},";
        deepOut += "{\"k\":[1,-2,2.5,\"x\",null,true,false]},";
    }
    deep += "{}],\"b\":{\"c\":\"\\u00e9\\n\"}}";
    deepOut += "{}],\"b\":{\"c\":\"\xc3\xa9\\n\"}}";
    struct Case {
        std::string text;
        std::string written;  // empty: a parse error
        rapidjson::ParseErrorCode error = rapidjson::kParseErrorNone;
        size_t offset = 0;
    } cases[] = {
        {deep, deepOut},
        {"{}", "{}"},
        {" [ ] ", "[]"},
        {"\"\"", "\"\""},
        {"0", "0"},
        {"[[[[[[[[]]]]]]]]", "[[[[[[[[]]]]]]]]"},
        {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}"},
        {"[18446744073709551615,-9223372036854775808]",
         "[18446744073709551615,-9223372036854775808]"},
        {"[1, 2", "", rapidjson::kParseErrorArrayMissCommaOrSquareBracket, 5},
        {"{\"a\":}", "", rapidjson::kParseErrorValueInvalid, 5},
        {"", "", rapidjson::kParseErrorDocumentEmpty, 0},
        {"nul", "", rapidjson::kParseErrorValueInvalid, 3},
        {"[1]x", "", rapidjson::kParseErrorDocumentRootNotSingular, 3},
    };
    for (const Case& c : cases) {
        for (bool iterative : {false, true}) {
            SCOPED_TRACE(c.text.substr(0, 40) + (iterative ? " (iterative)" : ""));
            FKJsonDocument document;
            if (iterative)
                document.Parse<rapidjson::kParseIterativeFlag>(c.text.c_str(), c.text.size());
            else
                document.Parse(c.text.c_str(), c.text.size());
            FKJsonReader reader;
            Counter counter;
            rapidjson::StringStream stream(c.text.c_str());
            const bool read =
                iterative ? bool(reader.Parse<rapidjson::kParseIterativeFlag>(stream, counter))
                          : bool(reader.Parse(stream, counter));
            if (c.written.empty()) {
                ASSERT_TRUE(document.HasParseError());
                EXPECT_EQ(document.GetParseError(), c.error);
                EXPECT_EQ(document.GetErrorOffset(), c.offset);
                EXPECT_FALSE(read);
                continue;
            }
            ASSERT_FALSE(document.HasParseError()) << document.GetParseError();
            EXPECT_EQ(compact(document), c.written);
            EXPECT_TRUE(read);
            EXPECT_GT(counter.events, 0u);
        }
    }
    FKJsonDocument nested;
    nested.Parse("{\"a\":[1,{}],\"b\":\"x\"}");
    FKJsonStringBuffer buffer;
    FKJsonPrettyWriter<FKJsonStringBuffer> pretty(buffer);
    pretty.SetIndent(' ', 2);
    nested.Accept(pretty);
    EXPECT_EQ(std::string(buffer.GetString()),
              "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": \"x\"\n}");
}

// A document keeps its contents through a move, and its parser's stack, emptied and released,
// serves a second parse.
TEST(RapidJsonTest, StacksSurviveMovesAndRelease) {
    FKJsonDocument first;
    first.Parse("{\"a\":[1,{\"b\":[2,3]}]}");
    ASSERT_FALSE(first.HasParseError());
    FKJsonDocument moved(std::move(first));
    EXPECT_EQ(moved["a"][1]["b"][1].GetInt(), 3);

    FKJsonStringBuffer buffer;
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_STREQ(buffer.GetString(), "");
    buffer.ShrinkToFit();
    FKJsonWriter<FKJsonStringBuffer> writer(buffer);
    moved.Accept(writer);
    EXPECT_EQ(std::string(buffer.GetString()), "{\"a\":[1,{\"b\":[2,3]}]}");
    buffer.Clear();
    buffer.ShrinkToFit();
    EXPECT_EQ(buffer.GetSize(), 0u);
    writer.Reset(buffer);
    moved["a"].Accept(writer);
    EXPECT_EQ(std::string(buffer.GetString()), "[1,{\"b\":[2,3]}]");

    moved.Parse("[true]");
    ASSERT_FALSE(moved.HasParseError());
    EXPECT_TRUE(moved[0].GetBool());
}
