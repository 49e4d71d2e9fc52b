// Errors keep their property-list user-info entries across a connection, within bounds.
#include <gtest/gtest.h>

#include "fundra/FKError.h"
#include "relm/FKRelmArgumentCodec.h"

namespace {

// Runs the codec both ways in memory, without a connection. The check is an EXPECT because ASSERT
// macros cannot be used in a function that returns a value.
FKErrorPtr roundTrip(const FKErrorPtr& e) {
    auto encoded = FKRelmArgumentCodec<FKErrorPtr>::encode(e, nullptr);
    FKErrorPtr out;
    FKErrorPtr failure;
    EXPECT_TRUE(FKRelmArgumentCodec<FKErrorPtr>::decode(encoded, {}, out, &failure));
    return out;
}

}  // namespace

// Mixes entries that must survive with four that must vanish, and checks that dropping those does
// not harm the rest or the error itself.
TEST(RelmErrorUserInfo, PropertyListEntriesTravelWithinBounds) {
    FKDictionary info;
    info[FKLocalizedDescriptionKey] = FKValue("Something failed");
    info[FKUnderlyingErrorKey] = FKValue(FKError::make("Inner", 1, "inner"));
    info["PVUserInfoErrorStringKey"] = FKValue("The service is not configured");
    info["count"] = FKValue(3);
    info["nested"] = FKValue(FKDictionary{{"list", FKValue(FKArray{FKValue(true), FKValue(2.5)})}});
    // Expected to be left out whole, not shortened.
    info["tooLong"] = FKValue(std::string(20000, 'x'));
    FKValue deep = FKValue(1);
    // Wraps the number in eight arrays, whereas the "nested" entry, a list inside a dictionary, is
    // shallow enough to survive.
    for (int i = 0; i < 8; ++i) deep = FKValue(FKArray{deep});
    info["tooDeep"] = deep;
    info["date"] = FKValue(FKDate());

    auto out = roundTrip(FKError::errorWithDomain("PVErrorDomain", 7, info));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->domain(), "PVErrorDomain");
    EXPECT_EQ(out->code(), 7);
    EXPECT_EQ(out->localizedDescription(), "Something failed");
    EXPECT_EQ(out->userInfo().at("PVUserInfoErrorStringKey"),
              FKValue("The service is not configured"));
    EXPECT_EQ(out->userInfo().at("count"), FKValue(3));
    EXPECT_EQ(out->userInfo().at("nested"), info["nested"]);
    for (const char* dropped : {"tooLong", "tooDeep", "date", FKUnderlyingErrorKey})
        EXPECT_EQ(out->userInfo().count(dropped), 0u) << dropped;
}

TEST(RelmErrorUserInfo, TooManyEntriesAreCutAndAMalformedEntryIsIgnored) {
    FKDictionary info;
    for (int i = 0; i < 100; ++i) info["k" + std::to_string(1000 + i)] = FKValue(i);
    auto out = roundTrip(FKError::errorWithDomain("D", 1, info));
    // None of the 100 entries is a description, yet the decoded error has one, so 32 + 1 = 33.
    // Which 32 survive is not checked.
    EXPECT_EQ(out->userInfo().size(), 32u + 1u) << "32 entries and the description";

    auto encoded = FKRelmArgumentCodec<FKErrorPtr>::encode(FKError::make("D", 2, "text"), nullptr);
    // Replaces the entry with a value of the wrong type. Decoding must still succeed and keep the
    // description, which is then the only entry.
    relm_dictionary_set_string(encoded, "user-info", "not a dictionary");
    FKErrorPtr decoded;
    ASSERT_TRUE(FKRelmArgumentCodec<FKErrorPtr>::decode(encoded, {}, decoded, nullptr));
    EXPECT_EQ(decoded->localizedDescription(), "text");
    EXPECT_EQ(decoded->userInfo().size(), 1u);
}
