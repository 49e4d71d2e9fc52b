/*
 * Round-trips property lists through the XML and binary formats and feeds both readers malformed,
 * oversized and too deeply nested input. The value built by sample() is the common fixture: it is
 * written, read back and compared, cut short at each length, stored in a file, and put together
 * from pieces. A refusal has to give a false result, and where the error is examined it must carry
 * the matching read or write code. The last tests cover the functions that append parts of a
 * binary list to a buffer, and the UTF-8 check made before a string is written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "TestRoot.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKBinaryPropertyListPieces.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKPropertyListSerialization.h"

namespace {

// Each call builds an equal value, so a test can write one copy and compare the result with
// another. It covers the integer limits, a double near the small end of the range, text with
// markup, quotes and a control character, empty strings, data and containers, and a key that
// itself needs escaping in XML.
FKValue sample() {
    FKUUID u = *FKUUID::initWithUUIDString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    return FKValue(FKDictionary{
        {"bool", true},
        {"false", false},
        {"int", int64_t{-42}},
        {"min", std::numeric_limits<int64_t>::min()},
        {"max", std::numeric_limits<int64_t>::max()},
        {"unsigned", uint64_t{7}},
        {"umax", std::numeric_limits<uint64_t>::max()},
        {"double", 3.25},
        {"tiny", 1e-300},
        {"string", "h\xC3\xA9llo <&> \"quoted\" \t\n\r\x01"},
        {"empty", ""},
        {"data", FKValue(FKData{0, 1, 2, 254, 255})},
        {"nodata", FKValue(FKData{})},
        {"date", FKValue(FKDate(756864000.123456))},
        {"uuid", FKValue(u)},
        {"array", FKValue(FKArray{1, "two", FKValue(FKArray{}), FKValue(FKDictionary{})})},
        {"nested",
         FKValue(FKDictionary{{"k & <k>", FKValue(FKArray{FKValue(FKDictionary{{"x", 1.5}})})}})},
    });
}

// Passes null for the format, so the caller does not learn which format was recognised. A caller
// that expects a failure should pass err and check its code.
FKValue parse(const std::string& text, FKErrorPtr* err = nullptr) {
    return FKPropertyListSerialization::propertyListWithBytes(text.data(), text.size(), nullptr,
                                                              err);
}

}  // namespace

class PropertyListRoundTrip : public ::testing::TestWithParam<FKPropertyListFormat> {};

TEST_P(PropertyListRoundTrip, EveryKindSurvives) {
    FKErrorPtr err;
    // GetParam() is the format under test; the reader is not told it and has to recognise it from
    // the bytes, which the comparison of format below confirms.
    auto data = FKPropertyListSerialization::dataWithPropertyList(sample(), GetParam(), &err);
    ASSERT_TRUE(data) << err->description();
    FKPropertyListFormat format{};
    FKValue back = FKPropertyListSerialization::propertyListWithData(*data, &format, &err);
    ASSERT_TRUE(back) << err->description();
    EXPECT_EQ(format, GetParam());
    FKDictionary expected = *sample().asDictionary();
    if (GetParam() == FKPropertyListFormat::XML) {
        // XML has one integer element: unsigned values in the signed range read back signed.
        expected["unsigned"] = FKValue(int64_t{7});
    }
    EXPECT_EQ(back, FKValue(expected));
    // 18446744073709551615 does not fit a signed 64-bit integer, so this value must keep its
    // unsigned kind even in XML, where the 7 above turns signed.
    EXPECT_EQ(back.objectForKey("umax").kind(), FKValueKind::UnsignedInteger);
    // Special doubles.
    for (double d : {std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), -0.0, 0.1}) {
        // 0.1 has no exact binary form, so the XML text must carry enough digits to read back as
        // the very same double. The infinities need a spelling of their own there.
        auto bytes =
            FKPropertyListSerialization::dataWithPropertyList(FKValue(FKArray{d}), GetParam());
        ASSERT_TRUE(bytes);
        EXPECT_EQ(FKPropertyListSerialization::propertyListWithData(*bytes).objectAtIndex(0),
                  FKValue(d));
    }
    // NaN does not compare equal to itself as a double, so it is checked with isnan here and not
    // in the loop above.
    auto nan = FKPropertyListSerialization::dataWithPropertyList(FKValue(std::nan("")), GetParam());
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(FKPropertyListSerialization::propertyListWithData(*nan).doubleValue()));
}

TEST_P(PropertyListRoundTrip, NonPropertyListValuesAreRefused) {
    // An object with no property list form. It is put inside a dictionary below, so the writer has
    // to look at members and not just at the top value.
    struct Bad : FKObject {
        std::string className() const override { return "Bad"; }
    };
    // The values fail for different reasons: no value at all, null at the top and inside an array,
    // an object, bytes that are not UTF-8, a date that is not a number, and a finite date far out
    // of range. Both formats must refuse all of them, so that a list accepted by one is not
    // rejected by the other on these grounds.
    for (const FKValue& v : {FKValue(), FKValue::null(), FKValue(FKArray{FKValue::null()}),
                             FKValue(FKDictionary{{"o", FKValue(std::make_shared<Bad>())}}),
                             FKValue(std::string("\xFF\xFE")), FKValue(FKDate(std::nan(""))),
                             FKValue(FKDate(1e300))}) {
        FKErrorPtr err;
        EXPECT_FALSE(FKPropertyListSerialization::dataWithPropertyList(v, GetParam(), &err));
        ASSERT_TRUE(err);
        EXPECT_EQ(err->code(), FKPropertyListWriteInvalidError);
    }
}

// Runs each TEST_P above once per format; a further format would get the same checks by being
// listed here.
INSTANTIATE_TEST_SUITE_P(Formats, PropertyListRoundTrip,
                         ::testing::Values(FKPropertyListFormat::XML,
                                           FKPropertyListFormat::Binary));

TEST(XMLPropertyListTest, ReadsThePlatformForm) {
    // The text mixes the forms the reader has to accept: a DOCTYPE without declarations of its
    // own, a comment, blanks around a number, a hexadecimal integer, character references, CDATA,
    // an empty element and base64 broken over lines.
    std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Korvane//DTD PLIST 1.0//EN" "http://www.korvane.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<!-- a comment -->
<dict>
	<key>DisableRestrictions</key>
	<true/>
	<key>Count</key>
	<integer> 12 </integer>
	<key>Hex</key>
	<integer>0x1F</integer>
	<key>Name</key>
	<string>a &amp; b &#233; &#x41;<![CDATA[<raw>]]></string>
	<key>Empty</key>
	<string/>
	<key>Blob</key>
	<data>
	AAEC
	/w==
	</data>
	<key>When</key>
	<date>2001-01-01T00:01:00Z</date>
	<key>List</key>
	<array><real>1.5</real><false/></array>
</dict>
</plist>
)";
    FKErrorPtr err;
    FKValue v = parse(text, &err);
    ASSERT_TRUE(v) << err->description();
    EXPECT_EQ(v.objectForKey("DisableRestrictions"), FKValue(true));
    EXPECT_EQ(v.objectForKey("Count"), FKValue(int64_t{12}));
    EXPECT_EQ(v.objectForKey("Hex"), FKValue(int64_t{31}));
    // &#233; is U+00E9, which is the two UTF-8 bytes C3 A9, and &#x41; is "A". The CDATA text is
    // taken literally and joined to the same string, so <raw> is not read as an element.
    EXPECT_EQ(v.objectForKey("Name"), FKValue("a & b \xC3\xA9 A<raw>"));
    EXPECT_EQ(v.objectForKey("Empty"), FKValue(""));
    // The line break inside the base64 is skipped: AAEC gives 0, 1, 2 and /w== gives 255.
    EXPECT_EQ(v.objectForKey("Blob"), FKValue(FKData{0, 1, 2, 255}));
    // Dates count seconds from 2001-01-01T00:00:00Z, so one minute past it is 60.
    EXPECT_EQ(v.objectForKey("When"), FKValue(FKDate(60)));
    EXPECT_EQ(v.objectForKey("List"), FKValue(FKArray{1.5, false}));
}

TEST(XMLPropertyListTest, MalformedInputGivesAnError) {
    // Some cases sit right at a limit: -9223372036854775809 is one below the smallest signed
    // 64-bit integer, and &#xD800; names a surrogate, which is not a character by itself. The
    // DOCTYPE case declares its own entity, which must lead to an error and not to expanded text.
    const char* cases[] = {
        "",
        "<plist version=\"1.0\"></plist>",
        "<plist><dict><key>a</key></dict></plist>",                             // key without value
        "<plist><dict><string>a</string></dict></plist>",                       // value without key
        "<plist><dict><key>a</key><true/><key>a</key><false/></dict></plist>",  // duplicate key
        "<plist><array><true/></plist>",                                        // unclosed array
        "<plist><integer>12a</integer></plist>",
        "<plist><integer>99999999999999999999999</integer></plist>",
        "<plist><integer>-9223372036854775809</integer></plist>",
        "<plist><real>1.5x</real></plist>",
        "<plist><date>yesterday</date></plist>",
        "<plist><data>!!!!</data></plist>",
        "<plist><uuid>not-a-uuid</uuid></plist>",
        "<plist><string>&unknown;</string></plist>",
        "<plist><string>&#xD800;</string></plist>",
        "<plist><string>\xFF</string></plist>",
        "<plist><blob/></plist>",
        "<plist><true/></plist><true/>",  // trailing value
        "<!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><string>&a;</string></plist>",
        "<plist><string>unterminated",
        "<plist><!-- unterminated comment <true/></plist>",
    };
    for (const char* text : cases) {
        // A fresh error for each case, so one left by an earlier case cannot satisfy the checks.
        FKErrorPtr err;
        EXPECT_FALSE(parse(text, &err)) << text;
        ASSERT_TRUE(err) << text;
        EXPECT_EQ(err->domain(), FKMorvoErrorDomain);
        EXPECT_EQ(err->code(), FKPropertyListReadCorruptError) << text;
    }
}

TEST(XMLPropertyListTest, NestingAndSizeAreBounded) {
    std::string deep = "<plist>";
    for (int i = 0; i < 100000; ++i) deep += "<array>";
    FKErrorPtr err;
    EXPECT_FALSE(parse(deep, &err));
    // The arrays are also never closed, which is an error too. The message shows that the depth
    // limit stopped the reader first.
    EXPECT_NE(err->localizedDescription().find("nesting too deep"), std::string::npos);

    FKPropertyListLimits small;
    // The text below is 43 bytes long, well over the 10 allowed, though it is otherwise valid.
    small.maxBytes = 10;
    std::string text = "<plist><string>long enough</string></plist>";
    EXPECT_FALSE(FKPropertyListSerialization::propertyListWithBytes(text.data(), text.size(),
                                                                    nullptr, &err, small));
    FKPropertyListLimits few;
    // The array and its three members make four values, one more than allowed.
    few.maxElements = 3;
    text = "<plist><array><true/><true/><true/></array></plist>";
    EXPECT_FALSE(FKPropertyListSerialization::propertyListWithBytes(text.data(), text.size(),
                                                                    nullptr, &err, few));
}

TEST(BinaryPropertyListTest, MalformedInputGivesAnError) {
    auto good =
        *FKPropertyListSerialization::dataWithPropertyList(sample(), FKPropertyListFormat::Binary);
    // Every truncation of a valid file is refused.
    for (size_t n = 5; n < good.size(); ++n) {
        FKErrorPtr err;
        FKValue v =
            FKPropertyListSerialization::propertyListWithBytes(good.data(), n, nullptr, &err);
        EXPECT_FALSE(v) << n;
        ASSERT_TRUE(err);
        EXPECT_EQ(err->code(), FKPropertyListReadCorruptError);
    }
    // Puts the header before the body, so that a case is refused for its body and not because the
    // format was not recognised.
    auto bin = [](std::initializer_list<uint8_t> body) {
        FKData d{'F', 'K', 'P', 'L', '1'};
        d.insert(d.end(), body);
        return d;
    };
    // Lengths and counts come from the input, so the reader has to hold them against the bytes
    // that are left before it relies on them. The long varint has eleven bytes, one more than 64
    // bits can need. In the UTF-8 case C3 announces a second byte, but 28 is not a continuation
    // byte.
    const FKData cases[] = {
        bin({}),                                         // no value
        bin({0x02, 0x02}),                               // trailing bytes
        bin({0x0E}),                                     // unknown tag
        bin({0x00}),                                     // null outside archives
        bin({0x0C, 0x01, 'X', 0x00}),                    // object outside archives
        bin({0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'a'}),  // length beyond the data
        bin({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),  // huge count
        bin({0x03, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
             0x01}),                                          // long varint
        bin({0x06, 0x02, 0xC3, 0x28}),                        // invalid UTF-8
        bin({0x0B, 0x02, 0x01, 'a', 0x02, 0x01, 'a', 0x01}),  // duplicate key
        bin({0x09, 0x01, 0x02}),                              // short UUID
        bin({0x08, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F}),            // date that is not a number
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Names the failing case by index and bytes, since the data has no readable text to print.
        SCOPED_TRACE("case " + std::to_string(i) + ": " + ::testing::PrintToString(cases[i]));
        FKErrorPtr err;
        EXPECT_FALSE(FKPropertyListSerialization::propertyListWithData(cases[i], nullptr, &err));
        ASSERT_TRUE(err);
        EXPECT_EQ(err->code(), FKPropertyListReadCorruptError);
    }
    // A reader that recursed once per level without a bound could run out of stack on such input;
    // it must return an error instead.
    FKData deep{'F', 'K', 'P', 'L', '1'};
    deep.insert(deep.end(), 200000, 0x0A);
    deep.insert(deep.end(), 200000, 0x01);
    FKErrorPtr err;
    EXPECT_FALSE(FKPropertyListSerialization::propertyListWithData(deep, nullptr, &err));
}

using PropertyListFileTest = TestRoot;

TEST_F(PropertyListFileTest, FilesReadAndWriteAtomically) {
    std::string path = FKDevicePath("/Library/Preferences/com.korvane.plexon.uuidcache.plist");
    FKErrorPtr err;
    EXPECT_FALSE(FKPropertyListReadFile(path, &err));
    EXPECT_EQ(err->code(), FKFileReadNoSuchFileError);
    ASSERT_TRUE(FKPropertyListWriteFile(path, sample(), FKPropertyListFormat::Binary, &err));
    FKPropertyListFormat format{};
    // The binary format keeps signed and unsigned integers apart, so the whole sample compares
    // equal without the adjustment that XML needs.
    EXPECT_EQ(FKPropertyListReadFile(path, &err, &format), sample());
    EXPECT_EQ(format, FKPropertyListFormat::Binary);
    // Replaces the good file with the start of an XML tag. The error must then speak of corrupt
    // content, not of a missing file, and name the path.
    ASSERT_TRUE(FKWriteFileAtomically(path, FKData{'<', 'p'}));
    EXPECT_FALSE(FKPropertyListReadFile(path, &err));
    EXPECT_EQ(err->code(), FKPropertyListReadCorruptError);
    EXPECT_EQ(*err->userInfo().at(FKFilePathErrorKey).asString(), path);
}

TEST(BinaryPropertyListPiecesTest, PiecesGiveTheWholeListsBytes) {
    // A dictionary put together member by member, one member a dictionary of pieces again.
    FKDictionary inner{{"b", FKValue(FKArray{FKValue(FKData{1, 2})})}, {"c", FKValue(7)}};
    FKDictionary outer{{"a", FKValue("x")}, {"m", FKValue(inner)}, {"z", sample()}};
    FKData out;
    // The header goes in once, at the very front; the nested dictionary below starts without one.
    FKBinaryPropertyListAppendHeader(out);
    // The start records the number of members, and no call closes the dictionary, so exactly that
    // many pairs of key and value must follow.
    FKBinaryPropertyListAppendDictionaryStart(outer.size(), out);
    // The keys go in as a, m, z. The whole-list writer has to use the same order, or the
    // comparison of bytes at the end fails.
    ASSERT_TRUE(FKBinaryPropertyListAppendKey("a", out));
    ASSERT_TRUE(FKBinaryPropertyListAppendValue(outer["a"], out));
    ASSERT_TRUE(FKBinaryPropertyListAppendKey("m", out));
    // Starting a dictionary right after a key takes the place of appending a finished value.
    FKBinaryPropertyListAppendDictionaryStart(inner.size(), out);
    for (const auto& [k, v] : inner)
        ASSERT_TRUE(FKBinaryPropertyListAppendKey(k, out) &&
                    FKBinaryPropertyListAppendValue(v, out));
    ASSERT_TRUE(FKBinaryPropertyListAppendKey("z", out));
    ASSERT_TRUE(FKBinaryPropertyListAppendValue(outer["z"], out));
    EXPECT_EQ(out, *FKPropertyListSerialization::dataWithPropertyList(
                       FKValue(outer), FKPropertyListFormat::Binary));
}

TEST(BinaryPropertyListPiecesTest, RefusedPiecesLeaveTheOutputAlone) {
    // The byte already in the buffer tells output left alone from output that was cleared.
    FKData out{9};
    FKErrorPtr error;
    EXPECT_FALSE(FKBinaryPropertyListAppendKey(std::string("ab\xC3\x28"), out, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), FKPropertyListWriteInvalidError);
    // The null comes after a valid member and one level down, so any bytes written before it is
    // found have to be taken back.
    EXPECT_FALSE(FKBinaryPropertyListAppendValue(
        FKValue(FKArray{FKValue(1), FKValue(FKDictionary{{"n", FKValue::null()}})}), out));
    EXPECT_EQ(out, FKData{9});
}

// Among the refused strings, ED A0 80 would encode the surrogate U+D800, and the last one ends in
// a lead byte with nothing after it, as byte 16 of 16. "\xFF" is a literal of its own because the
// hex escape would otherwise take in the letters "abcdef" that follow.
TEST(BinaryPropertyListTest, UTF8IsCheckedAroundLongASCIIRuns) {
    // Invalid bytes before, inside and after runs of eight or more ASCII bytes.
    for (std::string s : std::vector<std::string>{"\xFF"
                                                  "abcdefghijk",
                                                  "abcdefgh\xC3\x28ijklmnop",
                                                  "abcdefghijklmnop"
                                                  "\xED\xA0\x80",
                                                  "abcdefghijklmno"
                                                  "\xC3"}) {
        FKErrorPtr error;
        EXPECT_FALSE(FKPropertyListSerialization::dataWithPropertyList(
            FKValue(s), FKPropertyListFormat::Binary, &error))
            << s;
    }
    for (std::string s : std::vector<std::string>{"abcdefghijklmnopqrstuvwxyz0123456789",
                                                  "abcdefgh\xC3\xA9ijklmnop\xF0\x9F\x98\x80"})
        EXPECT_TRUE(FKPropertyListSerialization::dataWithPropertyList(FKValue(s),
                                                                      FKPropertyListFormat::Binary))
            << s;
}
