// The auth objects' two data forms, MediaService's archive with auth objects inside, the service
// events and the auth provider's fixture and faults.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "fundra/DeviceRootTesting.h"
#include "provisa/MediaService.h"
#include "provisa/PLVAuthentication.h"
#include "provisa/PVAnalytics.h"
#include "provisa/PVAuthTokenProvider.h"
#include "provisa/PVAuthTokenProviderTesting.h"
#include "provisa/ProvisaConstants.h"
#include "system/ClockTesting.h"

namespace {

FKData bytes(const std::string& s) {
    return FKData(s.begin(), s.end());
}

// Has to be a well-formed UUID, and is also the key under which the provider's fixture stores its
// entry.
constexpr const char* kService = "5E1A0000-0000-4000-8000-000000000001";

}  // namespace

// Feeds each JSON text to both readers, because each checks only its own members. A bad scope
// fails the configuration but not the credential, and a bad date does the reverse.
TEST(AuthData, DocumentedFormsAreReadWithinTheirBounds) {
    struct Case {
        const char* name;
        std::string json;
        bool configuration, credential;
    };
    // Placed in one member of each kind below, so both readers have to refuse the 4097 characters.
    const std::string longText(4097, 'a');
    std::string manyScopes = "[";
    // Puts a comma before every entry but the first, giving well-formed JSON with 33 strings; it
    // is the count that must be refused, not the syntax.
    for (int i = 0; i < 33; ++i) manyScopes += std::string(i ? "," : "") + "\"s\"";
    manyScopes += "]";
    // The adjacent raw strings of the first case join into a single object. "{}" passes both
    // readers, so no member is mandatory, and unknown members are skipped.
    const Case cases[] = {
        {"full",
         R"({"clientIdentifier":"c","tokenURL":"https://t","scopes":["a","b"],)"
         R"("accessToken":"x","refreshToken":"y","tokenType":"Bearer","expirationDate":5})",
         true, true},
        {"empty object", "{}", true, true},
        {"unknown members", R"({"other":[1,2,{"x":null}]})", true, true},
        {"not JSON", "not json", false, false},
        {"an array", "[1,2]", false, false},
        {"wrong type", R"({"clientIdentifier":1,"accessToken":2})", false, false},
        {"over-long text",
         "{\"clientIdentifier\":\"" + longText + "\",\"accessToken\":\"" + longText + "\"}", false,
         false},
        {"too many scopes", "{\"scopes\":" + manyScopes + "}", false, true},
        {"scope not text", R"({"scopes":[1]})", false, true},
        {"date not a number", R"({"expirationDate":"soon"})", true, false},
        {"empty", "", false, false},
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure message, since all cases share the same two
        // expectations.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PLVAuthenticationConfiguration::authConfigurationFromPVAuthData(bytes(c.json)) !=
                      nullptr,
                  c.configuration);
        EXPECT_EQ(
            PLVAuthenticationCredential::authCredentialFromPVAuthData(bytes(c.json)) != nullptr,
            c.credential);
    }
    EXPECT_EQ(PLVAuthenticationCredential::authCredentialFromPVAuthData(
                  FKData(PVMaxAuthDataBytes + 1, ' ')),
              nullptr);
}

TEST(AuthData, ArchivesRoundTripAndCredentialsNeverDescribeTheirTokens) {
    PLVAuthenticationCredential credential;
    // Both tokens contain "secret", so a single search of the description below covers the two.
    credential.accessToken = "very-secret-access";
    credential.refreshToken = "very-secret-refresh";
    credential.tokenType = "Bearer";
    credential.expirationDate = FKDate(1000.0);
    auto data = credential.archivedData();
    // Stops the test here on failure, as the next line dereferences the optional.
    ASSERT_TRUE(data);
    auto back = PLVAuthenticationCredential::unarchivedFromData(*data);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isEqual(credential));
    EXPECT_EQ(back->description().find("secret"), std::string::npos);
    // A configuration archive is no credential.
    PLVAuthenticationConfiguration configuration;
    configuration.scopes = {"a"};
    EXPECT_EQ(PLVAuthenticationCredential::unarchivedFromData(*configuration.archivedData()),
              nullptr);
    // Reading the same archive as its own type must work, which shows that the refusal above comes
    // from the class and not from a broken archive.
    EXPECT_NE(PLVAuthenticationConfiguration::unarchivedFromData(*configuration.archivedData()),
              nullptr);
}

TEST(MediaServiceArchive, AuthObjectsTravelAsDataUnderTheStoresAllowedClasses) {
    ProvisaRegisterSecureCodingClasses();
    auto service = MediaService::initWithMediaServiceIdentifier(kService);
    ASSERT_NE(service, nullptr);
    // Text that is not a UUID gives no service.
    EXPECT_EQ(MediaService::initWithMediaServiceIdentifier("nope"), nullptr);
    service->setAccountName("ada");
    service->setConfigURL("https://c");
    service->setAlternateBundleIdentifiers({"a", "b"});
    auto credential = std::make_shared<PLVAuthenticationCredential>();
    credential->accessToken = "tok";
    service->setAuthCredential(credential);
    auto configuration = std::make_shared<PLVAuthenticationConfiguration>();
    configuration->clientIdentifier = "client";
    service->setAuthConfiguration(configuration);

    auto data = FKKeyedArchiver::archivedDataWithRootObject(FKValue(FKObjectPtr(service)), true);
    ASSERT_TRUE(data);
    // The daemon's suite allows MediaService but not the auth classes.
    FKValue decoded = FKKeyedUnarchiver::unarchivedObjectOfClasses(
        {kMediaServiceClassName, FKStringClassName, FKDataClassName, FKArrayClassName}, *data);
    auto back = decoded.asObject<MediaService>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->accountName(), "ada");
    EXPECT_EQ(back->alternateBundleIdentifiers().size(), 2u);
    ASSERT_NE(back->authCredential(), nullptr);
    EXPECT_EQ(back->authCredential()->accessToken, "tok");
    ASSERT_NE(back->authConfiguration(), nullptr);
    EXPECT_EQ(back->authConfiguration()->clientIdentifier, "client");
    // The search is case-sensitive and also hits labels: a description containing "tokenType"
    // would fail even without the token itself.
    EXPECT_EQ(back->description().find("tok"), std::string::npos);

    // The copy has its own account name but shares the credential: the last check compares
    // pointers, not contents. A change made through one service's credential would show in the
    // other.
    auto copy = service->copy();
    copy->setAccountName("other");
    EXPECT_EQ(service->accountName(), "ada");
    EXPECT_EQ(copy->authCredential(), service->authCredential());
}

TEST(ServiceEvents, LockedStopwatchKeepsItsTimeAndPayloadsCarryNoTokens) {
    ManualClock clock;
    auto event = PVServiceEvent::initWithEventType(0, kService);
    event->stopwatch().start();
    // Time moves only by hand here: 2 seconds while running must give exactly 2000 ms in the
    // payload. The later 5 seconds would make it 7000 if the locked stopwatch had started again.
    clock.advance(2);
    event->stopwatch().stop();
    event->stopwatch().toggleLock(true);
    event->stopwatch().start();  // ignored while locked
    clock.advance(5);
    event->setDidSucceed(true);
    auto payload = event->payload();
    EXPECT_DOUBLE_EQ(payload.at("durationMs").doubleValue(), 2000.0);
    EXPECT_TRUE(payload.at("didSucceed").boolValue());
    EXPECT_EQ(payload.at("eventType").integerValue(), 0);
}

namespace {
// Passes a callback's answer to the waiting test, whichever thread the callback runs on.
template <class T>
class Box {
  public:
    void set(T v) {
        std::lock_guard<std::mutex> l(m_);
        v_ = std::move(v);
        // Notified while the mutex is held, so a waiter cannot return and destroy the box before
        // the notification is done.
        cv_.notify_all();
    }
    // Waits at most 10 seconds and returns nullopt if nothing came, so a lost callback fails the
    // test instead of hanging it. The predicate covers a value set before the wait began as well
    // as spurious wakeups. The value stays in the box, so a second call returns it again.
    std::optional<T> get() {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait_for(l, std::chrono::seconds(10), [&] { return v_.has_value(); });
        return v_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<T> v_;
};
}  // namespace

// Runs four calls against one shared provider: a fetch that succeeds, a validation that fails, a
// fetch for an unknown service and a fetch with an injected fault.
TEST(AuthTokenProvider, AnswersFromTheFixtureWithItsErrorsAndFaults) {
    FKTemporaryDeviceRoot root("provisa-auth");
    // The token values and validateError sit in the same entry, so a single service can succeed at
    // fetching and fail at validating.
    root.write("/etc/provisa/auth-tokens.json",
               std::string(R"({"services": {")") + kService +
                   R"(": {"accessToken": "A", "refreshToken": "R", "tokenType": "Bearer",
                   "validateError": {"domain": "PVErrorDomain", "code": 4}}}})");
    // The provider is shared within the process, so journal entries or faults left by another test
    // would upset the count at the end.
    PVAuthTokenProviderTesting::reset();
    auto provider = PVAuthTokenProvider::sharedProvider();
    auto service = MediaService::initWithMediaServiceIdentifier(kService);

    Box<std::pair<std::shared_ptr<MediaService>, FKErrorPtr>> tokens;
    provider->fetchAuthTokensForMediaService(service, std::nullopt, [&](auto s, FKErrorPtr e) {
        tokens.set({s, e});
    });
    auto t = tokens.get();
    // Checks that an answer arrived at all; the service inside it is checked separately.
    ASSERT_TRUE(t);
    ASSERT_NE(t->first, nullptr);
    EXPECT_EQ(t->first->accessToken(), "A");
    // The tokens must appear both on the service itself and in its credential object.
    ASSERT_NE(t->first->authCredential(), nullptr);
    EXPECT_EQ(t->first->authCredential()->refreshToken, "R");
    EXPECT_TRUE(service->accessToken().empty()) << "the caller's service stays as it was";

    Box<std::pair<bool, FKErrorPtr>> valid;
    provider->validateConfigurationResourceForMediaService(service, std::nullopt,
                                                           [&](bool ok, FKErrorPtr e) {
                                                               valid.set({ok, e});
                                                           });
    auto v = valid.get();
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->first);
    ASSERT_NE(v->second, nullptr);
    // The 4 comes from validateError in the fixture.
    EXPECT_EQ(v->second->code(), 4);

    // The box holds an optional around the error pointer, so even a null error would count as an
    // answer. The ID ending in FF has no fixture entry, which must give PVErrorNotAvailable.
    Box<FKErrorPtr> missing;
    provider->fetchAuthTokensForMediaService(
        MediaService::initWithMediaServiceIdentifier("5E1A0000-0000-4000-8000-0000000000FF"),
        std::nullopt, [&](auto, FKErrorPtr e) { missing.set(e); });
    EXPECT_EQ((*missing.get())->code(), PVErrorNotAvailable);

    // The fixture still holds valid tokens for this service, so the error received can only come
    // from the injected fault.
    PVAuthTokenProviderTesting::failCall("fetchAuthTokens",
                                         FKError::errorWithDomain("TestDomain", 9));
    Box<FKErrorPtr> faulted;
    provider->fetchAuthTokensForMediaService(service, std::nullopt, [&](auto s, FKErrorPtr e) {
        EXPECT_EQ(s, nullptr);
        faulted.set(e);
    });
    EXPECT_EQ((*faulted.get())->domain(), "TestDomain");
    // Three fetches and one validation make 4: calls that end in an error are recorded too.
    EXPECT_EQ(PVAuthTokenProviderTesting::journal().size(), 4u);
    // Clears the journal and any injected fault for the tests that follow.
    PVAuthTokenProviderTesting::reset();
}
