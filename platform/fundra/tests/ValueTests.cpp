/*
 * Checks how the library's values, UUIDs and errors behave at their edges. The value tests first
 * fix which kind each constructor gives, then how any kind is read as a number, then how nested
 * containers are looked up and compared. The UUID test formats a random identifier, parses it back
 * and tries malformed texts. The error test builds errors with and without a message or a cause
 * and reads them back through the accessors. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "fundra/FKError.h"
#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"

TEST(FKValueTest, KindsStayDistinct) {
    EXPECT_EQ(FKValue().kind(), FKValueKind::None);
    EXPECT_EQ(FKValue::null().kind(), FKValueKind::Null);
    EXPECT_EQ(FKValue(true).kind(), FKValueKind::Boolean);
    EXPECT_EQ(FKValue(int64_t{1}).kind(), FKValueKind::Integer);
    EXPECT_EQ(FKValue(uint64_t{1}).kind(), FKValueKind::UnsignedInteger);
    EXPECT_EQ(FKValue(1.0).kind(), FKValueKind::Double);
    EXPECT_EQ(FKValue("x").kind(), FKValueKind::String);
    EXPECT_EQ(FKValue(FKData{1}).kind(), FKValueKind::Data);
    EXPECT_EQ(FKValue(FKDate(3)).kind(), FKValueKind::Date);
    EXPECT_EQ(FKValue(FKUUID()).kind(), FKValueKind::UUID);
    EXPECT_EQ(FKValue(FKArray{}).kind(), FKValueKind::Array);
    EXPECT_EQ(FKValue(FKDictionary{}).kind(), FKValueKind::Dictionary);
    // Same number, different kinds: not equal.
    EXPECT_NE(FKValue(1), FKValue(uint64_t{1}));
    EXPECT_NE(FKValue(1), FKValue(1.0));
    EXPECT_NE(FKValue(true), FKValue(1));
    EXPECT_NE(FKValue(), FKValue::null());
    // The as-accessors match on kind and never convert: the text "1" gives no integer here,
    // although integerValue reads the text "12" as 12 in the next test.
    EXPECT_FALSE(FKValue(1).asString());
    EXPECT_FALSE(FKValue("1").asInt64());
}

TEST(FKValueTest, NumberConversions) {
    // Each row gives one value and what all three conversions must return. Doubles lose their
    // fraction (2.9 gives 2) and clamp at the integer limit (1e300 gives the largest int64_t). The
    // boolean isn't taken from the integer result: 0.2 converts to 0 but is still true. Kinds and
    // texts with no numeric meaning give zero and false.
    struct Case {
        FKValue v;
        int64_t i;
        bool b;
        double d;
    } cases[] = {
        {FKValue(true), 1, true, 1.0},
        {FKValue(int64_t{-7}), -7, true, -7.0},
        {FKValue(uint64_t{7}), 7, true, 7.0},
        {FKValue(2.9), 2, true, 2.9},
        {FKValue(0.2), 0, true, 0.2},
        {FKValue(1e300), std::numeric_limits<int64_t>::max(), true, 1e300},
        {FKValue("12"), 12, true, 12.0},
        {FKValue("YES"), 1, true, 1.0},
        {FKValue("no"), 0, false, 0.0},
        {FKValue("abc"), 0, false, 0.0},
        {FKValue(FKData{1}), 0, false, 0.0},
        {FKValue(), 0, false, 0.0},
    };
    for (const auto& c : cases) {
        // Adds the value's description to a failure, since the expectations below are the same
        // lines for every row.
        SCOPED_TRACE(c.v.description());
        EXPECT_EQ(c.v.integerValue(), c.i);
        EXPECT_EQ(c.v.boolValue(), c.b);
        EXPECT_DOUBLE_EQ(c.v.doubleValue(), c.d);
    }
}

TEST(FKValueTest, ContainersShareAndCompareDeeply) {
    FKDictionary d{{"a", FKValue(FKArray{1, "two", FKValue(FKDictionary{{"x", 3.5}})})}};
    FKValue v(d), copy = v;
    EXPECT_EQ(v, copy);
    EXPECT_EQ(v.objectForKey("a").objectAtIndex(1), FKValue("two"));
    // A failed lookup gives a value that tests false, whether the key is missing, the index is
    // past the end or the receiver is no container at all.
    EXPECT_FALSE(v.objectForKey("missing"));
    EXPECT_FALSE(v.objectForKey("a").objectAtIndex(9));
    EXPECT_FALSE(FKValue(3).objectForKey("a"));
    EXPECT_TRUE(v.isPropertyList());
    // One null element is enough to disqualify the whole array.
    EXPECT_FALSE(FKValue(FKArray{FKValue::null()}).isPropertyList());
    // Differs from v only in lacking the innermost dictionary, so a comparison that stopped at the
    // outer keys would wrongly pass them as equal.
    EXPECT_NE(v, FKValue(FKDictionary{{"a", FKValue(FKArray{1, "two"})}}));
}

TEST(FKUUIDTest, RandomTextFormAndParse) {
    FKUUID a = FKUUID::UUID(), b = FKUUID::UUID();
    EXPECT_NE(a, b);
    std::string s = a.UUIDString();
    // Fatal on failure because fixed positions are read next. Groups of 8, 4 and 4 digits with
    // their hyphens put the third group at index 14 and the fourth at 19.
    ASSERT_EQ(s.size(), 36u);
    EXPECT_EQ(s[14], '4');  // version 4
    EXPECT_TRUE(s[19] == '8' || s[19] == '9' || s[19] == 'A' || s[19] == 'B');
    for (char c : s) EXPECT_FALSE(c >= 'a' && c <= 'z');
    EXPECT_EQ(FKUUID::initWithUUIDString(s), a);

    auto lower = FKUUID::initWithUUIDString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    // Lowercase input is accepted, but the text form comes back in uppercase. The check is fatal
    // because the result is dereferenced.
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->UUIDString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // In turn: empty, no hyphens, one digit short, one digit too many, a letter that is not
    // hexadecimal, and an underscore where a hyphen belongs.
    for (const char* bad :
         {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
          "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
          "E621E1F8_C36C-495A-93FC-0C247A3E6E5F"})
        EXPECT_FALSE(FKUUID::initWithUUIDString(bad)) << bad;
    EXPECT_TRUE(FKUUID().isNil());
    EXPECT_EQ(FKUUID().UUIDString(), "00000000-0000-0000-0000-000000000000");
}

TEST(FKErrorTest, DescriptionUnderlyingAndUserInfo) {
    auto under = FKError::posix(2);
    auto e = FKError::make("PVErrorDomain", 7, "Something failed", under);
    EXPECT_EQ(e->domain(), "PVErrorDomain");
    EXPECT_EQ(e->code(), 7);
    EXPECT_EQ(e->localizedDescription(), "Something failed");
    ASSERT_TRUE(e->underlyingError());
    EXPECT_EQ(e->underlyingError()->domain(), FKPOSIXErrorDomain);
    EXPECT_EQ(e->underlyingError()->code(), 2);
    EXPECT_EQ(*e->userInfo().at(FKLocalizedDescriptionKey).asString(), "Something failed");

    auto plain = FKError::errorWithDomain("D", 3);
    // Without a description in the user info, the text is built from the domain and the code.
    EXPECT_EQ(plain->localizedDescription(), "The operation couldn't be completed. (D error 3.)");
    EXPECT_FALSE(plain->underlyingError());
    // An underlying entry that is not an error is not taken for one.
    auto odd = FKError::errorWithDomain("D", 3, {{FKUnderlyingErrorKey, FKValue("text")}});
    EXPECT_FALSE(odd->underlyingError());

    FKErrorPtr slot;
    // FKSetError returns false even when there is no slot to fill.
    EXPECT_FALSE(FKSetError(&slot, plain));
    EXPECT_EQ(slot, plain);
    EXPECT_FALSE(FKSetError(nullptr, plain));
}
