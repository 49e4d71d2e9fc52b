/*
 * Exercises the status controller through its public calls, with a fixture in a temporary device
 * root and a clock moved by hand. ask sends a request and returns a shared record that the handler
 * fills later on a queue. Tests therefore move or settle the clock first and then lock the record
 * to read it.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "fundra/DeviceRootTesting.h"
#include "melvracloud/MWMusicSubscriptionStatusController.h"
#include "melvracloud/MelvraCloudTesting.h"
#include "system/ClockTesting.h"
#include "system/Dispatch.h"

namespace {

// Written by the handler on a queue and read by the test, hence the mutex. Counting calls tells a
// missing answer from a repeated one.
struct Answer {
    std::mutex mu;
    int calls = 0;
    std::optional<uint64_t> capabilities;
    FKErrorPtr error;
};

std::shared_ptr<Answer> ask(const std::string& QXID) {
    // The handler shares ownership, so the record stays valid for a late answer even when the test
    // has dropped its own pointer.
    auto answer = std::make_shared<Answer>();
    auto request = MWMusicSubscriptionStatusRequest::initWithStoreRequestContext(
        MWStoreRequestContext::initWithIdentity(MWUserIdentity::specificAccountWithQXID(QXID)));
    request->setShouldReturnLastKnownStatusOnly(true);
    MWMusicSubscriptionStatusController::sharedStatusController()->performSubscriptionStatusRequest(
        request,
        [answer](std::shared_ptr<const MWMusicSubscriptionStatusResponse> r, FKErrorPtr e) {
            std::lock_guard<std::mutex> lock(answer->mu);
            ++answer->calls;
            if (r) answer->capabilities = r->subscriptionStatus.capabilities;
            answer->error = e;
        });
    return answer;
}

class MWSubscriptionStatus : public ::testing::Test {
  protected:
    // Runs after root_ has been constructed, so the fixture is written with the temporary root in
    // place.
    void SetUp() override {
        MWTestingWriteSubscriptions(R"({"A": {"capabilities": 1}, "B": {"error": 7},
            "C": {"capabilities": 3, "delay": 5}, "D": {"silent": true}, "E": {"delay": "x"}})");
    }
    FKTemporaryDeviceRoot root_{"melvracloud"};
    ManualClock clock_;
};

TEST_F(MWSubscriptionStatus, AnswersEachAccountAsTheFixtureSays) {
    // E has only a delay that is not a number: the delay is ignored and, with no capabilities, it
    // ends with code 1 just like an account that is not in the fixture.
    struct Row {
        const char* QXID;
        std::optional<uint64_t> capabilities;
        int64_t errorCode;  // 0: no error
    } rows[] = {
        {"A", 1, 0}, {"B", std::nullopt, 7}, {"unknown", std::nullopt, 1}, {"E", std::nullopt, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.QXID);
        auto answer = ask(row.QXID);
        clock_.settle();
        std::lock_guard<std::mutex> lock(answer->mu);
        EXPECT_EQ(answer->calls, 1);
        EXPECT_EQ(answer->capabilities, row.capabilities);
        EXPECT_EQ(answer->error ? answer->error->code() : 0, row.errorCode);
        if (answer->error) {
            EXPECT_EQ(answer->error->domain(), MWErrorDomain);
        }
    }
}

TEST_F(MWSubscriptionStatus, DelaysFollowTheClockAndSilenceNeverAnswers) {
    auto late = ask("C");
    auto silent = ask("D");
    // Stops just short of C's 5 s delay; the next step brings the total to 5.1 s, when the answer
    // must have come.
    clock_.advance(4.9);
    {
        std::lock_guard<std::mutex> lock(late->mu);
        EXPECT_EQ(late->calls, 0);
    }
    clock_.advance(0.2);
    {
        std::lock_guard<std::mutex> lock(late->mu);
        EXPECT_EQ(late->calls, 1);
        EXPECT_EQ(late->capabilities, 3u);
    }
    // Moves on by the longest delay the controller allows, so D's silence cannot be mistaken for a
    // long wait.
    clock_.advance(3600);
    std::lock_guard<std::mutex> lock(silent->mu);
    EXPECT_EQ(silent->calls, 0);
}

TEST_F(MWSubscriptionStatus, CountsRequestsPerAccount) {
    MWTestingClearRequests();
    ask("A");
    ask("A");
    // D is never answered but still counts, because the journal line is written before the entry
    // is looked at.
    ask("D");
    clock_.settle();
    EXPECT_EQ(MWTestingRequestCount("A"), 2u);
    EXPECT_EQ(MWTestingRequestCount("D"), 1u);
    EXPECT_EQ(MWTestingRequestCount("B"), 0u);
    MWTestingClearRequests();
    EXPECT_EQ(MWTestingRequestCount("A"), 0u);
}

TEST(MWSubscriptionStatusFixture, AnOversizedOrBrokenFixtureKnowsNoAccount) {
    FKTemporaryDeviceRoot root("melvracloud-bad");
    ManualClock clock;
    // The first text lacks its closing brace. The second is valid JSON, but its 70000 bytes of
    // padding exceed the limit of 65536, so A must stay unknown although its entry is well formed.
    for (const std::string& text : {std::string("{\"A\": {\"capabilities\": 1}") /* unterminated */,
                                    std::string("{\"A\": {\"capabilities\": 1}, \"pad\": \"") +
                                        std::string(70000, 'x') + "\"}"}) {
        MWTestingWriteSubscriptions(text);
        auto answer = ask("A");
        clock.settle();
        std::lock_guard<std::mutex> lock(answer->mu);
        EXPECT_EQ(answer->calls, 1);
        EXPECT_FALSE(answer->capabilities);
        // Must be an ASSERT: it leaves the test before the next line would dereference a null
        // error.
        ASSERT_TRUE(answer->error);
        EXPECT_EQ(answer->error->code(), 1);
    }
}

}  // namespace
