/*
 * Checks which service and which home member a resolution flow picks, and which error it reports
 * when none fits. Each test fills a TableEnvironment, builds a flow on it, and in nearly all cases
 * runs it through a helper that gathers the completion's arguments for comparison. The records
 * have to be in place first, because the flow copies them when it is built. A table of rows covers
 * the order of choices; separate tests cover message texts, reuse of one flow, a missing user list
 * and subscription checks.
 */
#include <gtest/gtest.h>

#include <functional>

#include "PVDServiceResolutionFlow.h"
#include "ResolutionTestSupport.h"
#include "fundra/DeviceRootTesting.h"
#include "system/LogTesting.h"

using namespace resolution_test;

namespace {

// The defaults look the same as an answer with no service, no user and no error, so calls is what
// tells an unanswered request from an empty answer.
struct Answer {
    std::optional<std::string> bundle, user;
    PVDResolutionResultType type = PVDResolutionResultTypeNone;
    int64_t code = 0;  // 0: no error
    std::string message;
    int calls = 0;
};

// The lambda writes to the local a by reference, so the completion has to arrive before
// performUserAndServiceResolution returns.
Answer run(const std::shared_ptr<PVDServiceResolutionFlow>& flow) {
    Answer a;
    flow->performUserAndServiceResolution([&](std::optional<std::string> b,
                                              std::optional<std::string> u,
                                              PVDResolutionResultType t, FKErrorPtr e) {
        ++a.calls;
        a.bundle = b;
        a.user = u;
        a.type = t;
        if (e) {
            EXPECT_EQ(e->domain(), PVErrorDomain);
            a.code = e->code();
            auto it = e->userInfo().find(PVUserInfoErrorStringKey);
            if (it != e->userInfo().end() && it->second.asString())
                a.message = *it->second.asString();
        }
    });
    return a;
}

// An empty bundle asks for a default service, an empty speaker means nobody was recognised, and an
// empty endpoint selects the "" entries of the environment's tables. wantMissed counts the
// requests handed to recordMissedRequest.
struct Row {
    const char* name;
    std::function<void(TableEnvironment&)> setup;
    std::optional<std::string> bundle, speaker, endpoint;
    std::optional<std::string> wantBundle, wantUser;
    PVDResolutionResultType wantType;
    int64_t wantCode;
    size_t wantMissed;
};

const std::optional<std::string> none;
const std::string tunes = "com.tunes.app";
const std::string waves = "com.waves.app";
const std::string music = kKorvaneMusicBundleIdentifier;

// Setups state what differs from TableEnvironment's defaults: Ada owns the home, the cached users
// are Ada, Bob and Cleo, and the selection type without an endpoint is 0.
std::vector<Row> rows() {
    return {
        {"B: speaker has the named service, even with the primary user having it",
         [](TableEnvironment& e) {
             e.privateDB = {account(kAda, kTunes)};
             e.sharedDB = {account(kBob, kTunes)};
             e.primaryByEndpoint[""] = kAda;
         },
         tunes, std::string(kBob), none, tunes, std::string(kBob), PVDResolutionResultTypeSpeaker,
         0, 0},
        {"B: nobody has it: code 5 and a missed request",
         [](TableEnvironment& e) { e.sharedDB = {account(kBob, kWaves)}; }, tunes,
         std::string(kBob), none, tunes, none, PVDResolutionResultTypeNone, 5, 1},
        {"C: unrecognised, the endpoint's primary user has it",
         [](TableEnvironment& e) {
             // Bob, Cleo and the owner Ada all have Tunes. The "EP" entry makes Bob primary, and
             // the primary user is preferred to the owner.
             e.sharedDB = {account(kBob, kTunes), account(kCleo, kTunes)};
             e.privateDB = {account(kAda, kTunes)};
             e.primaryByEndpoint["EP"] = kBob;
         },
         tunes, none, std::string("EP"), tunes, std::string(kBob), PVDResolutionResultTypeDefault,
         0, 0},
        {"E: no primary user, the owner has it",
         [](TableEnvironment& e) {
             // Ada and Bob both have Tunes and nobody is primary. The owner is preferred to other
             // members, so the answer is Ada with type Owner, not Bob with type Member.
             e.privateDB = {account(kAda, kTunes)};
             e.sharedDB = {account(kBob, kTunes)};
         },
         tunes, none, none, tunes, std::string(kAda), PVDResolutionResultTypeOwner, 0, 0},
        {"E: another member in the home has it",
         [](TableEnvironment& e) {
             // Neither the primary user Bob nor the owner has a record, so the search reaches the
             // other members. Dan is not in the default user list, which leaves Cleo.
             e.sharedDB = {account(kCleo, kTunes), account(kDan, kTunes)};
             e.primaryByEndpoint[""] = kBob;
         },
         tunes, none, none, tunes, std::string(kCleo), PVDResolutionResultTypeMember, 0, 0},
        {"E: the only other member is not in the cached user list",
         [](TableEnvironment& e) { e.sharedDB = {account(kDan, kTunes)}; }, tunes, none, none,
         tunes, none, PVDResolutionResultTypeNone, 5, 0},
        {"C: a service missing from the catalogue matches nothing and records no miss",
         [](TableEnvironment& e) { e.sharedDB = {account(kBob, kTunes)}; },
         std::string("com.unknown.app"), none, none, std::string("com.unknown.app"), none,
         PVDResolutionResultTypeNone, 5, 0},
        {"F: the speaker's valid default service",
         [](TableEnvironment& e) {
             e.sharedDB = {account(kBob, kWaves), defaultService(kBob, kWaves)};
         },
         none, std::string(kBob), none, waves, std::string(kBob), PVDResolutionResultTypeDefault, 0,
         0},
        {"F -> H: an overridden first-party default falls to selection type 0",
         [](TableEnvironment& e) {
             e.sharedDB = {account(kBob, kKorvaneMusicServiceIdentifier),
                           defaultService(kBob, kKorvaneMusicServiceIdentifier)};
             // The subscription is valid, so it is the override list naming Bob that turns his
             // default down. With no selection entry for "" the table answers 0, and the result is
             // the music bundle with no user.
             e.subscribed[kBob] = true;
             e.overrideList = FKValue(FKArray{FKValue(kBob)});
         },
         none, std::string(kBob), none, music, none, PVDResolutionResultTypeDefault, 0, 0},
        {"I: selection type 1, the primary user's valid default service",
         [](TableEnvironment& e) {
             // Without this entry the selection type would be 0, and the request would end with
             // the first-party music bundle as in the row above.
             e.selectionByEndpoint[""] = 1;
             e.primaryByEndpoint[""] = kBob;
             e.sharedDB = {account(kBob, kTunes), defaultService(kBob, kTunes)};
         },
         none, none, none, tunes, std::string(kBob), PVDResolutionResultTypeDefault, 0, 0},
        {"J: the owner's valid default service",
         [](TableEnvironment& e) {
             e.selectionByEndpoint[""] = 1;
             e.primaryByEndpoint[""] = kBob;
             e.privateDB = {account(kAda, kWaves), defaultService(kAda, kWaves)};
         },
         none, none, none, waves, std::string(kAda), PVDResolutionResultTypeOwner, 0, 0},
        {"J: all users overridden: the first-party account is skipped, another provider's serves",
         [](TableEnvironment& e) {
             e.selectionByEndpoint[""] = 1;
             e.primaryByEndpoint[""] = kBob;
             e.subscribed[kCleo] = true;
             // Cleo is subscribed, yet the all-users value refuses her first-party account. It
             // does not touch other providers, so her Waves account is returned with type Member.
             e.overrideList =
                 FKValue(FKArray{FKValue(kOverrideKorvaneMusicSubscriptionStatusAllUsers)});
             e.sharedDB = {account(kCleo, kKorvaneMusicServiceIdentifier), account(kCleo, kWaves)};
         },
         none, none, none, waves, std::string(kCleo), PVDResolutionResultTypeMember, 0, 0},
        {"J: a member's first-party account with a valid subscription and the setting allowed",
         [](TableEnvironment& e) {
             e.selectionByEndpoint[""] = 1;
             e.subscribed[kCleo] = true;
             e.sharedDB = {account(kCleo, kKorvaneMusicServiceIdentifier)};
         },
         none, none, none, music, std::string(kCleo), PVDResolutionResultTypeMember, 0, 0},
        {"J: the setting refuses the account",
         [](TableEnvironment& e) {
             e.selectionByEndpoint[""] = 1;
             e.subscribed[kCleo] = true;
             // The one difference from the row above: it turns a match into code 5 with neither
             // bundle nor user.
             e.allowed[kCleo] = false;
             e.sharedDB = {account(kCleo, kKorvaneMusicServiceIdentifier)};
         },
         none, none, none, none, none, PVDResolutionResultTypeNone, 5, 0},
        {"H: an unknown selection type goes on without a primary user",
         [](TableEnvironment& e) {
             // 7 must not be treated like 0, which would give the music bundle. Bob has an account
             // but no default service record, so a plain account is enough for a member match.
             e.selectionByEndpoint[""] = 7;
             e.sharedDB = {account(kBob, kTunes)};
         },
         none, none, none, tunes, std::string(kBob), PVDResolutionResultTypeMember, 0, 0},
        {"J: nothing valid anywhere", [](TableEnvironment& e) { e.selectionByEndpoint[""] = 1; },
         none, none, none, none, none, PVDResolutionResultTypeNone, 5, 0},
    };
}

class ResolutionFlowTest : public ::testing::Test {
  protected:
    FKTemporaryDeviceRoot root_{"provisad-resolution"};
};

TEST_F(ResolutionFlowTest, DecisionTreeRows) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        // A fresh environment for each row keeps the missed requests of one row out of the next
        // row's count. Setup runs before the flow is built, since later changes to the records
        // would not reach it.
        auto env = std::make_shared<TableEnvironment>();
        row.setup(*env);
        auto flow =
            PVDServiceResolutionFlow::initWithBundleID(row.bundle, row.speaker, row.endpoint, env);
        // A null flow ends the whole test and skips the later rows, because run would dereference
        // it; the EXPECT checks below let the loop go on.
        ASSERT_TRUE(flow);
        Answer a = run(flow);
        EXPECT_EQ(a.calls, 1);
        EXPECT_EQ(a.bundle, row.wantBundle);
        EXPECT_EQ(a.user, row.wantUser);
        EXPECT_EQ(a.type, row.wantType);
        EXPECT_EQ(a.code, row.wantCode);
        if (row.wantCode) {
            EXPECT_FALSE(a.message.empty());
        }
        EXPECT_EQ(env->missed.size(), row.wantMissed);
    }
}

TEST_F(ResolutionFlowTest, MissedRequestNamesTheCatalogueServiceAndMessagesNameTheApp) {
    auto env = std::make_shared<TableEnvironment>();
    auto flow = PVDServiceResolutionFlow::initWithBundleID(tunes, std::string(kBob), none, env);
    Answer a = run(flow);
    EXPECT_EQ(a.message, "Failed to find com.tunes.app configured with any of the members");
    ASSERT_EQ(env->missed.size(), 1u);
    // The flow was asked for com.tunes.app, but the request carries the catalogue's service ID for
    // that app.
    EXPECT_EQ(*env->missed[0].at(kMissedServiceRequestServiceKey).asString(), kTunes);
    EXPECT_TRUE(env->missed[0].count(kMissedServiceRequestTimeLastRequestedKey));
    EXPECT_TRUE(env->missed[0].count(kMissedServiceRequestDateLastRequestedKey));

    auto unrecognised = PVDServiceResolutionFlow::initWithBundleID(tunes, none, none, env);
    EXPECT_EQ(run(unrecognised).message,
              "Failed to find com.tunes.app service configured with any of the members");
}

// The first run looks for Tunes while Bob has only Waves, hence code 5. Emptying the bundle makes
// the second run a request for the speaker's default, which is found in the records copied at
// construction.
TEST_F(ResolutionFlowTest, FallsBackToTheDefaultServiceOnASecondRunOfTheSameSnapshot) {
    auto env = std::make_shared<TableEnvironment>();
    env->sharedDB = {account(kBob, kWaves), defaultService(kBob, kWaves)};
    auto flow = PVDServiceResolutionFlow::initWithBundleID(tunes, std::string(kBob), none, env);
    EXPECT_EQ(run(flow).code, 5);
    env->sharedDB.clear();  // the snapshot was taken at construction
    flow->updateServiceBundleIDForResolution(std::nullopt);
    Answer a = run(flow);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.bundle, waves);
    EXPECT_EQ(a.type, PVDResolutionResultTypeDefault);
}

TEST_F(ResolutionFlowTest, MissingUserListIsRefilledForLaterRequestsOnly) {
    auto env = std::make_shared<TableEnvironment>();
    env->users = std::nullopt;
    env->sharedDB = {account(kBob, kTunes)};
    LogCapture capture;
    auto flow = PVDServiceResolutionFlow::initWithBundleID(tunes, none, none, env);
    // The refill is asked for during construction, before any run. The environment only counts the
    // call and leaves its user list empty.
    EXPECT_EQ(env->usersCached, 1);
    EXPECT_EQ(run(flow).code, 5);  // this object keeps the empty list
    EXPECT_TRUE(capture.containsFragment("No users cached for home"));

    // Without a home no refill is requested, so the count stays at 1 instead of rising to 2, and
    // the log gives a different reason.
    env->home = std::nullopt;
    PVDServiceResolutionFlow::initWithBundleID(tunes, none, none, env);
    EXPECT_EQ(env->usersCached, 1);
    EXPECT_TRUE(capture.containsFragment("Domvar may still be initializing"));
}

// The setting refuses Bob's first-party account before his subscription matters, and Cleo's Waves
// account is not first-party, so the count stays 0 while Waves is still found.
TEST_F(ResolutionFlowTest, SubscriptionIsAskedOnlyForAllowedFirstPartyRecords) {
    auto env = std::make_shared<TableEnvironment>();
    env->selectionByEndpoint[""] = 1;
    env->allowed[kBob] = false;
    env->sharedDB = {account(kBob, kKorvaneMusicServiceIdentifier), account(kCleo, kWaves)};
    Answer a = run(PVDServiceResolutionFlow::initWithBundleID(none, none, none, env));
    EXPECT_EQ(a.bundle, waves);
    EXPECT_EQ(env->subscriptionChecks, 0);
}

TEST_F(ResolutionFlowTest, NoCompletionDoesNothing) {
    auto env = std::make_shared<TableEnvironment>();
    auto flow = PVDServiceResolutionFlow::initWithBundleID(tunes, none, none, env);
    flow->performUserAndServiceResolution(nullptr);
    EXPECT_TRUE(env->missed.empty());
}

}  // namespace
