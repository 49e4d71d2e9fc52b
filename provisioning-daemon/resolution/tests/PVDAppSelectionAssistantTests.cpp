/*
 * Checks which service apps are offered for one home user, for several or for none, and how a
 * resolution answer is built from a bundle ID. Records, primary user and selection type come from
 * an in-memory table that a test fills before it asks the assistant. Some tests turn on the
 * difference between an empty set, which is an answer, and no set at all, which the callback form
 * reports as an error.
 */
#include <gtest/gtest.h>

#include "PVDAppSelectionAssistant.h"
#include "PVDServiceResolutionHelper.h"
#include "ResolutionTestSupport.h"
#include "fundra/DeviceRootTesting.h"

using namespace resolution_test;

namespace {

// Sorts the IDs so that comparisons do not depend on the set's order. No set and an empty set both
// come out as an empty list, so tests where that matters check the optional itself.
std::vector<std::string> bundles(const std::optional<PVDServiceAppInfoSet>& set) {
    std::vector<std::string> out;
    if (set)
        for (const auto& i : *set) out.push_back(i->serviceBundleID());
    std::sort(out.begin(), out.end());
    return out;
}

class AppSelectionTest : public ::testing::Test {
  protected:
    FKTemporaryDeviceRoot root_{"provisad-selection"};
    std::shared_ptr<TableEnvironment> env_ = std::make_shared<TableEnvironment>();
    PVDAppSelectionAssistant assistant_{env_};
};

TEST_F(AppSelectionTest, OwnerReadsThePrivateCacheOthersTheSharedOneAndFatalAuthCountsAsNone) {
    // kAda and kBob each have a Waves record in the cache that must not be read for them, so a
    // mix-up would show up as com.waves.app.
    env_->privateDB = {account(kAda, kTunes), account(kBob, kWaves)};
    env_->sharedDB = {account(kBob, kTunes), account(kCleo, kWaves, /*authFatal=*/true),
                      account(kAda, kWaves)};
    EXPECT_EQ(bundles(assistant_.appServiceInfoForUser(U(kAda))),
              std::vector<std::string>{"com.tunes.app"});
    EXPECT_EQ(bundles(assistant_.appServiceInfoForUser(U(kBob))),
              std::vector<std::string>{"com.tunes.app"});
    auto cleo = assistant_.appServiceInfoForUser(U(kCleo));
    ASSERT_TRUE(cleo);
    EXPECT_TRUE(cleo->empty());

    auto all = assistant_.appServiceInfoForUsers({U(kAda), U(kCleo)});
    // The size is checked before the lookups because indexing a map adds a missing key; kCleo must
    // have an entry although it is empty.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[kAda].size(), 1u);
    EXPECT_TRUE(all[kCleo].empty());
    const auto& tunes = *all[kAda].front();
    EXPECT_EQ(tunes.serviceName(), "Tunes");
    EXPECT_EQ(tunes.alternateBundleIDS(),
              (std::vector<std::string>{"com.tunes.app", "com.tunes.lite"}));
}

TEST_F(AppSelectionTest, NoUserMeansThePrimaryUserOrFirstPartyMusicForSelectionTypeZero) {
    env_->sharedDB = {account(kBob, kWaves)};
    env_->primaryByEndpoint[""] = kBob;
    EXPECT_EQ(bundles(assistant_.appServiceInfoForUser(std::nullopt)),
              std::vector<std::string>{"com.waves.app"});

    env_->primaryByEndpoint.clear();
    auto music = assistant_.appServiceInfoForUser(std::nullopt);
    ASSERT_TRUE(music);
    ASSERT_EQ(music->size(), 1u);
    EXPECT_EQ(music->front()->serviceName(), kKorvaneMusicApplicationIdentifier);
    EXPECT_EQ(music->front()->serviceBundleID(), kKorvaneMusicBundleIdentifier);

    // There is still no primary user, but selection type 1 gives an empty set in place of the
    // music app.
    env_->selectionByEndpoint[""] = 1;
    auto empty = assistant_.appServiceInfoForUser(std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    env_->primaryByEndpoint[""] = kCleo;  // a primary user without services: nothing
    EXPECT_FALSE(assistant_.appServiceInfoForUser(std::nullopt));
    int calls = 0;
    assistant_.activeApplicationRecordInfo(std::nullopt, [&](auto set, FKErrorPtr e) {
        ++calls;
        EXPECT_FALSE(set);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), 5);
        EXPECT_EQ(e->localizedDescription(),
                  "User does not have any service configured in the Home");
    });
    // Read straight after the call, so the callback must have run before it returned.
    EXPECT_EQ(calls, 1);
}

TEST_F(AppSelectionTest, OfferableServicesLeaveOutExcludedBundles) {
    // Nothing is set up here: the expected list follows from the table's default catalogue and
    // changes with it.
    EXPECT_EQ(bundles(assistant_.appServiceInfoForAllThirdPartyServices()),
              (std::vector<std::string>{"com.tunes.app", "com.waves.app"}));
}

TEST_F(AppSelectionTest, ResultBuilderKeepsTheGivenBundleIDWithOrWithoutACatalogueEntry) {
    // com.tunes.lite is an alternate ID in the Tunes entry; the answer must not swap it for
    // com.tunes.app.
    auto r = PVDServiceResolutionHelper::createPVResolutionInfoObject(
        "com.tunes.lite", std::string(kBob), std::nullopt, *env_);
    EXPECT_EQ(r->serviceAppInfo()->serviceBundleID(), "com.tunes.lite");
    EXPECT_EQ(r->serviceAppInfo()->serviceName(), "Tunes");
    EXPECT_EQ(r->serviceAppInfo()->alternateBundleIDS().size(), 2u);
    EXPECT_EQ(r->userAccountInfo()->homeUserID(), std::optional<std::string>(kBob));
    EXPECT_FALSE(r->userAccountInfo()->sharedUserID());

    auto bare = PVDServiceResolutionHelper::createPVResolutionInfoObject(
        "com.unknown", std::nullopt, std::string("S1"), *env_);
    EXPECT_EQ(bare->serviceAppInfo()->serviceBundleID(), "com.unknown");
    EXPECT_TRUE(bare->serviceAppInfo()->serviceName().empty());
    EXPECT_TRUE(bare->serviceAppInfo()->alternateBundleIDS().empty());
    EXPECT_EQ(bare->userAccountInfo()->sharedUserID(), std::optional<std::string>("S1"));
}

}  // namespace
