/*
 * Runs song queries against library fixtures written into temporary device roots. The cases cover
 * how property predicates, the system filter and odd or absent fixture data decide which items a
 * query returns.
 */
#include <gtest/gtest.h>

#include "fundra/DeviceRootTesting.h"
#include "sonvaro/SNMediaQuery.h"
#include "sonvaro/SonvaroTesting.h"

namespace {

// Asks whether the account has a song with a non-purgeable asset. The library is set explicitly
// because songsQuery starts with one that has no identity.
bool hasLocalSongs(const std::string& QXID, bool ignoreSystemFilters) {
    auto query = SNMediaQuery::songsQuery();
    query->setMediaLibrary(SNMediaLibrary::deviceMediaLibraryWithUserIdentity(
        MWUserIdentity::specificAccountWithQXID(QXID)));
    query->setIgnoreSystemFilterPredicates(ignoreSystemFilters);
    query->addFilterPredicate(SNMediaPropertyPredicate::predicateWithValue(
        FKValue(true), SNMediaItemPropertyHasNonPurgeableAsset));
    return query->_hasItems();
}

TEST(SNMediaQuery, PropertyPredicateAndSystemFilterDecideWhichSongsMatch) {
    FKTemporaryDeviceRoot root("sonvaro");
    SNTestingWriteLibrary(R"({
        "owned": [{"title": "a", "hasNonPurgeableAsset": false},
                  {"title": "b", "hasNonPurgeableAsset": true}],
        "numeric": [{"title": "c", "hasNonPurgeableAsset": 1}],
        "cloudOnly": [{"title": "d", "hasNonPurgeableAsset": false}, {"title": "e"}],
        "filtered": [{"title": "f", "hasNonPurgeableAsset": true, "systemFiltered": true}],
        "odd": ["not an item", 3]})");
    // "numeric" stores 1 and still matches the wanted true. "cloudOnly" has one false flag and one
    // item without the flag, and neither matches. "filtered" appears twice to show that its result
    // depends on the system filter alone. "odd" is an array without objects, so it yields no
    // items.
    struct Row {
        const char* QXID;
        bool ignoreSystemFilters;
        bool expected;
    } rows[] = {{"owned", true, true},    {"numeric", true, true},    {"cloudOnly", true, false},
                {"filtered", true, true}, {"filtered", false, false}, {"odd", true, false},
                {"missing", true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.QXID) + (row.ignoreSystemFilters ? " ignoring" : ""));
        EXPECT_EQ(hasLocalSongs(row.QXID, row.ignoreSystemFilters), row.expected);
    }
}

TEST(SNMediaQuery, WithoutAFixtureTheLibraryIsEmpty) {
    FKTemporaryDeviceRoot root("sonvaro-empty");
    EXPECT_FALSE(hasLocalSongs("owned", true));
    // This query keeps the default library and has no predicates, so its empty result comes from
    // the absent file.
    auto all = SNMediaQuery::songsQuery();
    EXPECT_TRUE(all->items().empty());
}

TEST(SNMediaQuery, WithoutPredicatesEverySongOfTheLibraryMatches) {
    FKTemporaryDeviceRoot root("sonvaro-all");
    SNTestingWriteLibrary(R"({"x": [{"title": "a"}, {"title": "b", "systemFiltered": true}]})");
    auto query = SNMediaQuery::songsQuery();
    query->setMediaLibrary(SNMediaLibrary::deviceMediaLibraryWithUserIdentity(
        MWUserIdentity::specificAccountWithQXID("x")));
    // Song "b" is held back by the system filter, which applies even without predicates, so just
    // "a" is left.
    ASSERT_EQ(query->items().size(), 1u);
    EXPECT_EQ(query->items()[0].at(SNMediaItemPropertyTitle), FKValue("a"));
}

}  // namespace
