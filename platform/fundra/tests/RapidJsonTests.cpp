/*
 * Compares the JSON types of fundra/RapidJson.h with RapidJSON's own by giving both the same text.
 * Where the parse fails, the error code and offset must agree; where it succeeds, the compact and
 * the indented output must. A second test follows one document through a move, writing and a
 * second parse, and one buffer through clearing and shrinking.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "fundra/RapidJson.h"

namespace {

// The writer is passed as a template, so it is always instantiated for the very buffer type it
// writes to.
template <class Document, class Buffer, template <class> class Writer>
std::string write(const Document& document) {
    Buffer buffer;
    Writer<Buffer> writer(buffer);
    document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

// The JSON types parse, fail and write exactly as RapidJSON's own types do, in both parsing
// modes and from a first push on an empty stack onwards.
TEST(RapidJsonTest, TypesParseAndWriteAsTheLibrarysOwn) {
    std::string deep = "{\"a\":[";
    // Hundreds of members on one level make the parser's stack grow many times. The {} added
    // afterwards follows the last comma, giving 301 members.
    for (int i = 0; i < 300; ++i) deep += "{\"k\":[1,-2,2.5,\"x\",null,true,false]},";
    deep += "{}],\"b\":{\"c\":\"\\u00e9\\n\"}}";
    const std::string cases[] = {deep,
                                 "{}",
                                 "[]",
                                 "\"\"",
                                 "0",
                                 "[[[[[[[[]]]]]]]]",
                                 "[1, 2",
                                 "{\"a\":}",
                                 "",
                                 "nul",
                                 "[1]x",
                                 "{\"a\":1,\"a\":2}",
                                 "\"\\ud800\"",
                                 "  [ 18446744073709551615 , -9223372036854775808 ]  "};
    for (const auto& text : cases) {
        // The iterative mode keeps its parsing state on the document's stack where the default
        // mode recurses, so it uses that stack differently.
        for (bool iterative : {false, true}) {
            FKJsonDocument ours;
            rapidjson::Document theirs;
            if (iterative) {
                ours.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
                theirs.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
            } else {
                ours.Parse(text.c_str(), text.size());
                theirs.Parse(text.c_str(), text.size());
            }
            ASSERT_EQ(ours.HasParseError(), theirs.HasParseError()) << text;
            if (ours.HasParseError()) {
                EXPECT_EQ(ours.GetParseError(), theirs.GetParseError()) << text;
                EXPECT_EQ(ours.GetErrorOffset(), theirs.GetErrorOffset()) << text;
                // After an error there is no document to write, so only code and offset are
                // compared.
                continue;
            }
            // The extra parentheses keep the commas between template arguments from splitting the
            // macro's arguments.
            EXPECT_EQ(
                (write<FKJsonDocument, FKJsonStringBuffer, FKJsonWriter>(ours)),
                (write<rapidjson::Document, rapidjson::StringBuffer, rapidjson::Writer>(theirs)))
                << text;
            EXPECT_EQ((write<FKJsonDocument, FKJsonStringBuffer, FKJsonPrettyWriter>(ours)),
                      (write<rapidjson::Document, rapidjson::StringBuffer, rapidjson::PrettyWriter>(
                          theirs)))
                << text;
        }
    }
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
    // A writer takes one root value; without the reset it could not begin a second one.
    writer.Reset(buffer);
    moved["a"].Accept(writer);
    EXPECT_EQ(std::string(buffer.GetString()), "[1,{\"b\":[2,3]}]");

    // Parsing again replaces the old contents, so values taken from them earlier must not be used.
    moved.Parse("[true]");
    ASSERT_FALSE(moved.HasParseError());
    EXPECT_TRUE(moved[0].GetBool());
}
