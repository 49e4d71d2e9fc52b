/*
 * Exercises the life of a container: lookup, creation, serialization, stored values, purging,
 * enumeration and deletion. The work goes to a temporary device root, and results are checked both
 * through the returned objects and directly on the file system. Failures come back as a null or
 * empty result together with an error whose code tells the cases apart.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ZTKNRContainer.h"
#include "fundra/DeviceRootTesting.h"

namespace {

// GoogleTest builds a new fixture for each test, so containers made in one test do not add to the
// counts in another.
class KNRContainerTest : public ::testing::Test {
  protected:
    FKTemporaryDeviceRoot root_{"zt-knr"};
};

TEST_F(KNRContainerTest, CreatesFindsAndDescribesContainers) {
    FKErrorPtr error;
    // With the fourth argument false the call just looks up, so an absent container gives null and
    // code 21 instead of being made.
    auto missing = ZTKNRContainer::containerForIdentifier("com.app", 2, nullptr, false, &error);
    EXPECT_FALSE(missing);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "ZTContainerManagerErrorDomain");
    EXPECT_EQ(error->code(), 21);

    auto made = ZTKNRContainer::containerForIdentifier("com.app", 2, nullptr, true, &error);
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->isNew());
    EXPECT_EQ(made->identifier(), "com.app");
    EXPECT_EQ(made->containerClass(), 2u);
    EXPECT_TRUE(std::filesystem::is_directory(made->containerURL()->path() + "/Documents"));
    // Being new describes the call that made the container, not the container itself: the same one
    // looked up again is not new, yet still equal.
    auto found = ZTKNRContainer::containerForIdentifier("com.app", 2, nullptr, false, &error);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->isNew());
    EXPECT_TRUE(found->isEqual(*made));
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test
    // that leaves the rest of the description open.
    EXPECT_EQ(found->description().rfind("<ZTKNRContainer container=<container class=2", 0), 0u);

    // A container must survive the round trip through its serialized bytes and compare equal to
    // the one it came from.
    auto again = ZTKNRContainer::initWithSerializedContainer(
        found->serializedContainerRepresentation(), 0, &error);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isEqual(*found));
    auto bad = ZTKNRContainer::initWithSerializedContainer(FKData{1, 2, 3}, 0, &error);
    EXPECT_FALSE(bad);
    EXPECT_EQ(error->domain(), "ZTContainerManagerErrorDomain");
}

TEST_F(KNRContainerTest, InformationValuesAndContent) {
    FKErrorPtr error;
    auto c = ZTKNRContainer::containerForIdentifier("com.app", 4, nullptr, true, &error);
    ASSERT_TRUE(c);
    // A key that was not set yields an empty value and code 24, so a caller can tell absence from
    // a stored value by the error.
    EXPECT_TRUE(c->infoValueForKey("never", &error).isNone());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 24);
    ASSERT_TRUE(c->setInfoValue(FKValue(FKDictionary{{"a", FKValue(1)}}), "k", &error));
    EXPECT_EQ(c->infoValueForKey("k", nullptr).objectForKey("a"), FKValue(1));
    // Removes a default directory behind the container's back, so that recreating the structure
    // has something to repair.
    std::filesystem::remove_all(c->containerURL()->path() + "/Documents");
    ASSERT_TRUE(c->recreateDefaultStructureWithError(&error));
    EXPECT_TRUE(std::filesystem::is_directory(c->containerURL()->path() + "/Documents"));
    // Purging takes the default directories away and does not put them back, while stored
    // information values survive, as the last check shows.
    ASSERT_TRUE(c->purgeContentWithError(&error));
    EXPECT_FALSE(std::filesystem::exists(c->containerURL()->path() + "/Documents"));
    EXPECT_EQ(c->infoValueForKey("k", nullptr).objectForKey("a"), FKValue(1));
}

TEST_F(KNRContainerTest, QueriesEnumerationAndDeletion) {
    FKErrorPtr error;
    for (const char* id : {"a", "b", "c"}) {
        ASSERT_TRUE(ZTKNRContainer::containerForIdentifier(id, 2, nullptr, true, &error));
    }
    // Creating through a group identifier returns a list, here with one container of class 7. It
    // must not show up in the class 2 listing below, which stays at 3.
    auto group = ZTKNRContainer::containersForGroupIdentifier("group.x", nullptr, true, &error);
    ASSERT_TRUE(group);
    ASSERT_EQ(group->size(), 1u);
    EXPECT_EQ(group->front()->containerClass(), 7u);

    auto all = ZTKNRContainer::containersForContentClass(2, nullptr, &error);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 3u);
    int seen = 0;
    // A null result means no error. Returning false from the callback stops the walk, so one of
    // the three containers is seen.
    EXPECT_EQ(ZTKNRContainer::enumerateContainersWithClass(2, nullptr, false, nullptr, nullptr,
                                                           [&](const ZTKNRContainerPtr&) {
                                                               ++seen;
                                                               return false;
                                                           }),
              nullptr);
    EXPECT_EQ(seen, 1);

    // Deleting an empty list counts as success.
    EXPECT_TRUE(ZTKNRContainer::deleteContainers({}, false, &error));
    ASSERT_TRUE(ZTKNRContainer::deleteContainers(*all, true, &error));
    // The list itself must be present and empty: having no containers is a valid answer, distinct
    // from a failed query.
    all = ZTKNRContainer::containersForContentClass(2, nullptr, &error);
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());
}

TEST_F(KNRContainerTest, DefaultDirectoriesOfAClass) {
    FKErrorPtr error;
    auto names = ZTKNRContainer::defaultDirectoriesForContainerType(7, &error);
    EXPECT_EQ(names.count("Library"), 1u);
    // An unknown class gives an empty set, and the error is what separates it from a class without
    // directories.
    names = ZTKNRContainer::defaultDirectoriesForContainerType(99, &error);
    EXPECT_TRUE(names.empty());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 73);
    EXPECT_EQ(error->localizedDescription(), "Unknown container class");
}

}  // namespace
