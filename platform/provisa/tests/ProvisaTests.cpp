/*
 * Runs the provisa server, the home settings lookup, the endpoint tracking and the device info
 * against a temporary device root. In the server test this process is both server and peer: it
 * rewrites the entitlements file under the root, then connects to its own service. The home test
 * feeds JSON fixtures to a store reached through static calls, so it resets that store at its
 * start and end. Callbacks write their results under a mutex, and the test thread reads the
 * endpoint events under the same lock.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>

#include "domvar/DomvarTesting.h"
#include "fundra/DeviceRoot.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKFileManager.h"
#include "provisa/DVUser+Provisa.h"
#include "provisa/PVAnalytics.h"
#include "provisa/PVDeviceInfo.h"
#include "provisa/PVDomvarhubManager.h"
#include "provisa/PVServer.h"
#include "provisa/ProvisaConstants.h"
#include "relm/FKRelmConnection.h"
#include "system/LogTesting.h"

namespace {

constexpr const char* kHome = "11111111-1111-1111-1111-111111111111";
constexpr const char* kAda = "AAAAAAAA-0000-0000-0000-000000000001";
constexpr const char* kSpeaker = "BBBBBBBB-0000-0000-0000-000000000001";
constexpr const char* kEndpoint = "BBBBBBBB-0000-0000-0000-000000000002";

// Builds one home with one user and two accessories, the speaker being the current one. The flag
// changes nothing but the top-level "endpoints" list: true gives ["BBBBBBBB-...-000000000002"],
// false gives []. The endpoint accessory belongs to the home in both cases, so a test can switch
// it on and off without changing the home itself.
std::string fixture(bool endpointActive) {
    return std::string(R"({"currentAccessory": ")") + kSpeaker + R"(", "homes": [{"id": ")" +
           kHome + R"(", "users": [{"id": ")" + kAda +
           R"(", "settings": {"root.mediaServices.allowMelvraAccount": true}}],
           "accessories": [{"id": ")" +
           kSpeaker + R"(", "category": "speaker"},
                           {"id": ")" +
           kEndpoint + R"(", "category": "endpoint"}]}],
           "endpoints": [)" +
           (endpointActive ? std::string("\"") + kEndpoint + "\"" : "") + "]}";
}

// The entitlements file is keyed by this path. readlink does not terminate the buffer, so the
// string is built from the returned length; a failed call gives an empty string.
std::string selfExecutable() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

// Answers every question with true, counting calls.
class AlwaysYes : public PVHomeSettingsProviding {
  public:
    void allowMelvraAccount(std::optional<FKUUID>, std::function<void(bool)> c) override {
        // Replies inside the call and ignores the user. A true seen by a peer therefore shows that
        // the request reached this delegate, because the server itself answers false once the
        // delegate is gone.
        c(true);
    }
    void allowExplicitContent(std::optional<FKUUID>, std::function<void(bool)> c) override {
        c(true);
    }
    void updateListeningHistoryForUser(std::optional<FKUUID>, std::optional<FKUUID>,
                                       std::function<void(bool)> c) override {
        c(true);
    }
};

// One call of allowMelvraAccount: the answer, or nothing when the call failed.
std::optional<bool> askServer() {
    auto c = FKRelmConnection::initWithMachServiceName(kProvisaServerServiceName);
    c->setRemoteObjectInterface(
        FKRelmInterface::interfaceWithProtocol(PVHomeSettingsProviding::protocol()));
    c->resume();
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<bool> answer;
    // Marks the call as done but leaves the answer unset, so a refused connection wakes the waiter
    // at once and yields nothing instead of using up the ten seconds.
    auto proxy = c->remoteObjectProxyWithErrorHandler([&](FKErrorPtr) {
        std::lock_guard<std::mutex> lock(mu);
        done = true;
        cv.notify_all();
    });
    proxy->call<&PVHomeSettingsProviding::allowMelvraAccount>(
        std::optional<FKUUID>(FKUUID::UUID()), std::function<void(bool)>([&](bool v) {
            std::lock_guard<std::mutex> lock(mu);
            answer = v;
            done = true;
            cv.notify_all();
        }));
    {
        std::unique_lock<std::mutex> lock(mu);
        // The predicate covers a reply that arrived before the wait began, as well as spurious
        // wakeups. A timeout ends with an unset answer, just like a refusal.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
    }
    c->invalidate();
    return answer;
}

}  // namespace

TEST(PVServer, AdmitsOnlyPeersHoldingTheClientRightAsTrue) {
    FKTemporaryDeviceRoot root("provisa-server");
    // This pointer has to stay alive through the loop: resetting it afterwards is what turns the
    // server's answer to false, so the server does not keep the delegate alive.
    auto delegate = std::make_shared<AlwaysYes>();
    auto server = PVServer::initWithAccountsDelegate({}, delegate);
    ASSERT_TRUE(server->listener());
    struct Case {
        const char* what;
        std::string entitlements;
        std::optional<bool> answer;
    };
    // The entitlement strings are pasted in as raw JSON values, so "false" is a boolean while
    // "\"true\"" is a text. An expected nullopt means the connection is refused, which differs
    // from an admitted call that is answered with false.
    for (const Case& c : {Case{"no entry", "", std::nullopt}, Case{"false", "false", std::nullopt},
                          Case{"a text", "\"true\"", std::nullopt}, Case{"true", "true", true}}) {
        SCOPED_TRACE(c.what);
        LogCapture capture;
        // The file is rewritten while the server is running, so the cases pass only if the right
        // is looked up anew for a new connection. For the last case it reads {"<path>":
        // {"entitlements": {"<right>": true}}}.
        root.write("etc/relm/entitlements.json",
                   c.entitlements.empty()
                       ? "{}"
                       : "{\"" + selfExecutable() + "\": {\"entitlements\": {\"" +
                             kProvisaClientEntitlement + "\": " + c.entitlements + "}}}");
        EXPECT_EQ(askServer(), c.answer);
        if (!c.answer) {
            // The denied peer is this very process, hence getpid() in the expected text.
            EXPECT_TRUE(capture.contains("Denying connection from process " +
                                         std::to_string(getpid()) + " because it is missing the " +
                                         kProvisaClientEntitlement + " entitlement"));
        }
    }
    // With its delegate gone the server still answers, with false.
    delegate.reset();
    // Keeps the right granted, so that the answer below depends on the missing delegate and not on
    // a refused connection.
    root.write("etc/relm/entitlements.json", "{\"" + selfExecutable() +
                                                 "\": {\"entitlements\": {\"" +
                                                 kProvisaClientEntitlement + "\": true}}}");
    server->listener();
    // An empty optional does not equal false, so this also fails when the call got no answer at
    // all.
    EXPECT_EQ(askServer(), false);
    server->invalidate();
}

TEST(Provisa, FindsSettingsAndAnswersUserCategoriesFromTheHomeStore) {
    FKTemporaryDeviceRoot root("provisa-home");
    DomvarTesting::reset();
    ASSERT_TRUE(DomvarTesting::loadFixture(fixture(false)));
    auto hub = PVDomvarhubManager::create();
    DomvarTesting::drain();
    auto manager = DVHomeManager::initWithHomeMangerConfiguration(nullptr);
    struct Nothing : DVHomeManagerDelegate {};
    auto nothing = std::make_shared<Nothing>();
    manager->setDelegate(nothing);
    DomvarTesting::drain();
    auto home = manager->homes().at(0);
    auto ada = home->userWithIdentifier(*FKUUID::initWithUUIDString(kAda));
    ASSERT_TRUE(ada);
    // The three checks cover a setting stored as true, a setting the fixture leaves out, and a
    // null user; the last two both answer false.
    EXPECT_TRUE(pv_allowMelvraAccountInHome(ada, home));
    EXPECT_FALSE(pv_allowExplicitContentInHome(ada, home)) << "an unset setting answers false";
    EXPECT_FALSE(pv_allowMelvraAccountInHome(nullptr, home));
    auto rootGroup = ada->userSettingsForHome(home)->settings()->rootGroup();
    EXPECT_TRUE(findSettingWithKeyPath(rootGroup, allowMelvraAccountSettingsKeyPath));
    EXPECT_FALSE(findSettingWithKeyPath(rootGroup, "root.nothing"));

    // Voice endpoints follow the store.
    EXPECT_TRUE(hub->activeEndpointAccessories(home).empty());
    struct Endpoints : PVDomvarhubManagerDelegate {
        // Guards the list, since the notifications may come on another thread than the one that
        // compares it.
        std::mutex mu;
        std::vector<std::string> seen;
        void domvarhubManagerDidAddEndpoint(
            const std::shared_ptr<PVDomvarhubManager>&,
            const std::shared_ptr<PVDomvarhubEndpoint>& e) override {
            std::lock_guard<std::mutex> lock(mu);
            seen.push_back("add " + e->accessoryId().UUIDString());
        }
        void domvarhubManagerDidRemoveEndpoint(
            const std::shared_ptr<PVDomvarhubManager>&,
            const std::shared_ptr<PVDomvarhubEndpoint>& e) override {
            std::lock_guard<std::mutex> lock(mu);
            seen.push_back("remove " + e->accessoryId().UUIDString());
        }
    };
    auto endpoints = std::make_shared<Endpoints>();
    // Registered after the first fixture was loaded with no active endpoint, so the list records
    // just the changes made by the two reloads below.
    hub->registerForDomvarhubMangerDelegate(endpoints);
    ASSERT_TRUE(DomvarTesting::loadFixture(fixture(true)));
    DomvarTesting::reloadNow();
    ASSERT_EQ(hub->activeEndpointAccessories(home).size(), 1u);
    EXPECT_EQ(hub->activeEndpointAccessories(home)[0]->uniqueIdentifier().UUIDString(), kEndpoint);
    ASSERT_TRUE(DomvarTesting::loadFixture(fixture(false)));
    DomvarTesting::reloadNow();
    {
        std::lock_guard<std::mutex> lock(endpoints->mu);
        // Compares the whole sequence, so a repeated, missing or reordered notification fails the
        // test, not merely a wrong accessory.
        EXPECT_EQ(endpoints->seen, (std::vector<std::string>{std::string("add ") + kEndpoint,
                                                             std::string("remove ") + kEndpoint}));
    }
    DomvarTesting::reset();
}

TEST(Provisa, DeviceInfoAndTheAnalyticsJournalLieBelowTheDeviceRoot) {
    FKTemporaryDeviceRoot root("provisa-device");
    // No device.conf has been written yet, and a missing file answers false.
    EXPECT_FALSE(PVDeviceInfo::deviceCanManageMultiUser());
    // One file covers several parsing rules: "yes" and "1" both count as true, blanks around the
    // equals sign are ignored, and a line starting with # is skipped, which is why velmora stays
    // false below. The answer given before the file existed must not be remembered.
    root.write("etc/provisa/device.conf",
               "can_manage_multi_user = yes\n# velmora = 1\naudio_accessory=1\n");
    EXPECT_TRUE(PVDeviceInfo::deviceCanManageMultiUser());
    EXPECT_TRUE(PVDeviceInfo::isDeviceAudioAccessory());
    EXPECT_FALSE(PVDeviceInfo::isDeviceVelmora());
    // Stays false although can_manage_multi_user is on: the two questions are answered separately.
    EXPECT_FALSE(PVDeviceInfo::deviceSupportsMultipleUsers());

    // A null accessory is accepted, and the event still has to reach the journal.
    PVAnalytics::sendPrimaryUserUpdatedOn(PVPrimaryUserChangedEvent::initWithAccessory(nullptr));
    auto journal = FKReadFile(FKDevicePath("/var/log/analytics/events.log"));
    ASSERT_TRUE(journal);
    // Searching backwards from position 0 can match nowhere but at the start, so a result of 0
    // means the journal begins with the event name, whatever follows it.
    EXPECT_EQ(std::string(journal->begin(), journal->end())
                  .rfind(PVPrimaryUserChangedEvent::eventName(), 0),
              0u);
}
