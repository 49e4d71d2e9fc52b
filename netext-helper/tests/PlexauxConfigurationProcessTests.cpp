// The configuration session of the daemon: rights, the operation table, consent prompts,
// pending saves finished by local authentication, and the local-network answer, through relm
// messages, the prompt and URL journals and the store file.
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <fstream>
#include <future>
#include <sstream>

#include "PlexauxProcessSupport.h"
#include "corvora/RGApplicationWorkspace.h"
#include "fundra/FKKeyedArchiver.h"
#include "guardra/GuardraTesting.h"
#include "guardra/GvdItem.h"
#include "plexon/PXConfigurationTesting.h"
#include "plexon/PXUserNotification.h"

namespace {

// Each test starts the daemon and talks to its configuration handler, class id 6, as clients whose
// entitlements give them different sessions: none, app, platform or super. Helpers build the JSON
// text of an operation, archive a configuration into it, and prepare the user's answers in a file
// before the request is sent. Results are read from four places: the reply code, the stored
// configurations, the journals of prompts and opened URLs, and the keychain. Because answers and
// store outlive a single request, the order of steps within a test decides what the next request
// meets.
constexpr const char* kAppRights = R"({"com.korvane.developer.networking.vpn.api": ["allow-vpn"]})";
// 0x80000 is 524288 bytes; one byte more is refused with code 2 before any decoding.
constexpr size_t kMaxDataBytes = 0x80000;
constexpr const char* kRegistryPath = "/var/db/corvora/applications.plist";

// The static helpers only compose text or read files; requests go through runOne or run with the
// name of a client from SetUp.
class PlexauxConfiguration : public PlexauxDaemon {
  protected:
    void SetUp() override {
        // This gives the test process the platform right for requests it sends itself, and is set
        // before the daemon and its clients start. "app" and "other" hold equal rights, so what
        // separates them is whose configurations they touch. "stringy" and "settings" both carry a
        // text value, of which only "super" counts.
        selfEntitlements_ = R"({"com.korvane.private.plexon.configuration": true})";
        startWithClients(
            {{"admin", R"({"com.korvane.private.plexaux.privileged": true})"},
             {"none", "{}"},
             {"app", kAppRights},
             {"other", kAppRights},
             {"stringy", R"({"com.korvane.private.plexon.configuration": "yes"})"},
             {"platform", R"({"com.korvane.private.plexon.configuration": true})"},
             {"settings", R"({"com.korvane.private.plexon.configuration": "super"})"}});
    }

    static std::string op(int64_t operation, const std::string& more = "") {
        // The class id needs the "$uint64" wrapper because a bare JSON number, as used for the
        // operation, would not state its type. The extra keys come without braces: op(14,
        // "\"enabled\": true") gives an object with three keys.
        return R"({"delegate-class-id": {"$uint64": 6}, "config-operation": )" +
               std::to_string(operation) + (more.empty() ? "" : ", " + more) + "}";
    }
    static std::string dataOf(const FKData& d) {
        // JSON has no byte type, so data travels as base64 inside a "$data" object.
        return R"({"$data": ")" + relm::base64Encode(d) + R"("})";
    }
    static std::string uuidOf(const FKUUID& id) {
        return R"({"$uuid": ")" + id.UUIDString() + R"("})";
    }
    static FKData archived(const PXConfiguration& c) {
        // The coding classes are registered before the archiver meets a configuration object.
        PXConfiguration::registerSecureCoding();
        FKKeyedArchiver archiver;
        archiver.encodeObject(FKValue(c.copy()), "config-object");
        // A failed encoding becomes empty data, which a save answers with 8, so the problem shows
        // up as a wrong code in the test.
        return archiver.encodedData().value_or(FKData{});
    }
    static std::string save(const PXConfiguration& c, const std::string& more = "") {
        return op(3, "\"config-data\": " + dataOf(archived(c)) + (more.empty() ? "" : ", " + more));
    }
    static PXConfiguration vpn(const std::string& name) {
        PXConfiguration c;
        // Each call draws a new identifier, so two configurations are distinct even under the same
        // name. To update one, a test has to copy it instead of calling this again.
        c.identifier = FKUUID::UUID();
        c.name = name;
        c.VPN = PXVPN{};
        c.VPN->protocol.type = 5;
        c.VPN->protocol.serverAddress = "vpn.example.net";
        return c;
    }
    void answers(const FKDictionary& responses) {
        // The whole dictionary is written each time, so an answer from an earlier call lasts only
        // if it is repeated.
        FKPropertyListWriteFile(FKDevicePath(kPXUserResponsesPath), FKValue(responses),
                                FKPropertyListFormat::XML);
    }
    static std::string journal(const char* path) {
        std::ifstream in(FKDevicePath(path));
        // If the journal does not exist yet, nothing is copied and the result is an empty string,
        // which lets callers poll for it.
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static PXConfigurationPtr stored(const FKUUID& id) {
        // The store is read anew on each call. Null means the identifier is absent, so callers
        // either assert the pointer or rely on a save they have just checked.
        for (auto& c : PXTestingReadConfigurations())
            if (c->identifier == id) return c;
        return nullptr;
    }
};

// The same operations are sent from sessions of rising rights. Code 10 marks a missing right,
// while 8 and 22 mark requests that got past it or lack a usable argument, depending on the
// operation.
TEST_F(PlexauxConfiguration, SessionRightsDecideWhichOperationsAnswer) {
    // Without any right every operation answers 10; operations 0, 10 and 12 get no reply.
    auto r = run("none", {"noreply:" + op(0), "noreply:" + op(10), op(1),
                          op(15, R"("app-bundle-id": "x")")});
    // Four messages were sent, but the two marked "noreply:" add nothing to the result, so r[0]
    // belongs to operation 1 and r[1] to operation 15.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(resultCode(r[0]), 10);
    EXPECT_EQ(resultCode(r[1]), 10);
    // The platform right counts only as true or "super".
    EXPECT_EQ(resultCode(runOne("stringy", op(1))), 10);
    EXPECT_EQ(resultCode(runOne("platform", op(1))), 0);
    // Identities: super sessions only, and not while acting for an app.
    EXPECT_EQ(resultCode(runOne("platform", op(5))), 10);
    EXPECT_EQ(resultCode(runOne("settings", op(5))), 0);
    EXPECT_EQ(resultCode(runOne("app", op(5))), 10);
    // Synchronising every configuration is for platform sessions.
    EXPECT_EQ(resultCode(runOne("app", op(13, R"("config-ids": 1)"))), 10);
    EXPECT_EQ(resultCode(runOne("platform", op(13, R"("config-ids": 1)"))), 0);
    // Bad requests.
    EXPECT_EQ(resultCode(runOne("platform", op(4))), 8);
    EXPECT_EQ(resultCode(runOne("platform", op(14))), 22);
    EXPECT_EQ(resultCode(runOne("platform", op(15))), 22);
    EXPECT_EQ(resultCode(runOne("platform", op(8))), 22);
    EXPECT_EQ(resultCode(runOne("platform", op(16))), 22);
    EXPECT_EQ(resultCode(runOne("platform", op(16, R"("bundle-id": 5)"))), 22);
    EXPECT_EQ(resultCode(runOne("settings", op(7))), 8);
    // The identifier is well formed but names no parked save; this answers 8, the same as leaving
    // it out.
    EXPECT_EQ(
        resultCode(runOne("platform", op(7, "\"config-identifier\": " + uuidOf(FKUUID::UUID())))),
        8);
}

TEST_F(PlexauxConfiguration, SavesRefuseOversizedUndecodableAndForeignPluginTypes) {
    // Large payloads go from the test itself (a command line could not carry them).
    ServiceClient self(kService);
    struct Case {
        FKData data;
        int64_t code;
    } cases[] = {
        {FKData(kMaxDataBytes + 1, 'x'), 2},
        {FKData(kMaxDataBytes, 'x'), 8},  // exactly the limit proceeds (and does not decode)
        {FKData{1, 2, 3}, 8},
        {FKData{}, 8},
    };
    // The messages are built by hand with typed setters, since the JSON helpers serve the client
    // program's command line.
    for (const auto& c : cases) {
        relm_object_t m = relm_dictionary_create();
        relm_dictionary_set_uint64(m, "delegate-class-id", 6);
        relm_dictionary_set_int64(m, "config-operation", 3);
        relm_dictionary_set_value(m, "config-data", relm_data_create(c.data.data(), c.data.size()));
        EXPECT_EQ(resultCode(self.send(m)), c.code) << c.data.size();
    }
    PXConfiguration provider = vpn("Provider");
    // The plug-in type inside the archive differs from the one named beside it in the message, and
    // that mismatch alone refuses a platform session.
    provider.pluginType = "com.example.provider";
    EXPECT_EQ(resultCode(runOne("platform",
                                save(provider, R"("config-plugin-type": "com.example.other")"))),
              10);
    // Built-in configurations from an app need the user's consent; plain apps may not save
    // provider configurations at all.
    EXPECT_EQ(resultCode(runOne("app", save(provider))), 10);
    PXConfiguration filter = vpn("Filter");
    // vpn() always sets a VPN part, so it is taken out to leave a configuration that is purely a
    // content filter.
    filter.VPN.reset();
    filter.contentFilter = PXPart{};
    EXPECT_EQ(resultCode(runOne("app", save(filter))), 10) << "filters come from profiles";
    // No refused save may leave anything behind, not even a partly processed configuration.
    EXPECT_TRUE(PXTestingReadConfigurations().empty());
}

// The steps build on each other: a declined save, an accepted one, a second without a prompt, the
// limit on personal configurations, and last another app's attempts on what is now stored.
TEST_F(PlexauxConfiguration, AppSavesArePromptedOnceAndDeclineStoresNothing) {
    PXConfiguration first = vpn("First");
    EXPECT_EQ(resultCode(runOne("app", save(first))), 10) << "no answer is a decline";
    // The prompt was shown and recorded even though nobody answered; response=0 is the trace of
    // the missing answer.
    EXPECT_NE(journal(kPXPromptJournalPath)
                  .find("add-configurations app=com.korvane.test.app "
                        "header=APP_WARNING_HEADER_VPN warning=APP_WARNING_VPN response=0"),
              std::string::npos)
        << journal(kPXPromptJournalPath);
    EXPECT_TRUE(PXTestingReadConfigurations().empty());

    answers({{"AddConfigurationsResponse", FKValue(int64_t(1))}});
    ASSERT_EQ(resultCode(runOne("app", save(first))), 0);
    auto c = stored(first.identifier);
    ASSERT_TRUE(c);
    // vpn() leaves the application unset, so this value was filled in by the daemon from the
    // calling client.
    EXPECT_EQ(c->application, "com.korvane.test.app");
    // A second VPN of the same app is not prompted again.
    answers({{"AddConfigurationsResponse", FKValue(int64_t(2))}});
    PXConfiguration second = vpn("Second");
    EXPECT_EQ(resultCode(runOne("app", save(second))), 0);
    EXPECT_TRUE(stored(second.identifier));
    // Personal (grade 2) configurations: one per app; an update of it proceeds.
    PXConfiguration personal = vpn("Personal");
    personal.grade = 2;
    // The seeded copy needs its application set by hand, because seeding bypasses the save that
    // would record it.
    PXConfiguration seededPersonal = personal;
    seededPersonal.application = "com.korvane.test.app";
    // The present configurations are read first and passed back with the new one, so First and
    // Second are still in the list that is seeded.
    auto seeded = PXTestingReadConfigurations();
    seeded.push_back(seededPersonal.copy());
    ASSERT_TRUE(PXTestingSeedConfigurations(seeded));
    PXConfiguration another = vpn("Another personal");
    another.grade = 2;
    EXPECT_EQ(resultCode(runOne("app", save(another))), 10);

    // Another app neither takes over, sees nor removes this app's configurations.
    answers({{"AddConfigurationsResponse", FKValue(int64_t(1))}});  // consent would be given
    // The copy keeps the identifier of first, which makes this an attempt to overwrite it and not
    // to add one.
    PXConfiguration takeover = first;
    takeover.name = "Taken over";
    EXPECT_EQ(resultCode(runOne("other", save(takeover))), 10);
    EXPECT_EQ(stored(first.identifier)->name, "First");
    // The other app gets 7 for an identifier that does exist, and the configuration stays, as the
    // check further down shows.
    EXPECT_EQ(
        resultCode(runOne("other", op(4, "\"config-identifier\": " + uuidOf(first.identifier)))),
        7);
    EXPECT_EQ(resultCode(runOne("other", op(15, R"("app-bundle-id": "com.korvane.test.app")"))), 7);
    EXPECT_EQ(resultCode(runOne("app", op(15, R"("app-bundle-id": "com.korvane.test.app")"))), 0);
    // The test has not enabled any VPN of this app, so asking for an enabled one answers 7,
    // although the request without that condition just answered 0.
    EXPECT_EQ(resultCode(runOne(
                  "platform",
                  op(15, R"("app-bundle-id": "com.korvane.test.app", "enable-required": true)"))),
              7);
    EXPECT_TRUE(stored(first.identifier));
    EXPECT_EQ(
        resultCode(runOne("app", op(4, "\"config-identifier\": " + uuidOf(first.identifier)))), 0);
    EXPECT_FALSE(stored(first.identifier));
}

// The configuration is seeded directly, which skips prompts and leaves the test with just the
// enabling and loading to check.
TEST_F(PlexauxConfiguration, EnableSavesOnlyAChangeAndLoadAnswersTheFilteredConfigurations) {
    PXConfiguration c = vpn("Office");
    ASSERT_TRUE(PXTestingSeedConfigurations({c.copy()}));
    std::string id = "\"config-identifier\": " + uuidOf(c.identifier);
    EXPECT_EQ(resultCode(runOne("platform", op(14, id + R"(, "enabled": false)"))), 0);
    // The first request sets false and the second true; both answer 0, and the stored flag must
    // follow the last one.
    EXPECT_EQ(resultCode(runOne("platform", op(14, id + R"(, "enabled": true)"))), 0);
    EXPECT_TRUE(stored(c.identifier)->VPN->enabled);
    EXPECT_EQ(
        resultCode(runOne("platform", op(14, "\"config-identifier\": " + uuidOf(FKUUID::UUID())))),
        22);
    EXPECT_EQ(resultCode(runOne("platform", op(15, R"("app-bundle-id": "")"))), 0);

    // Operation 2 takes its identifiers as an archived array inside a data value, not as a list in
    // the message.
    auto archive =
        FKKeyedArchiver::archivedDataWithRootObject(FKValue(FKArray{FKValue(c.identifier)}), true);
    ASSERT_TRUE(archive);
    relm_object_t r = runOne("platform", op(2, "\"config-ids-data\": " + dataOf(*archive)));
    ASSERT_EQ(resultCode(r), 0);
    relm_object_t data = relm_dictionary_get_value(r, "result-data");
    // The configurations come back as one block of data. The test checks its type and that it has
    // content, without decoding it.
    ASSERT_TRUE(data && relm_get_type(data) == RELM_TYPE_DATA);
    EXPECT_GT(relm_data_get_length(data), 0u);
    // Undecodable identifiers answer 0 without data.
    r = runOne("platform", op(2, "\"config-ids-data\": " + dataOf(FKData{9, 9})));
    EXPECT_EQ(resultCode(r), 0);
    EXPECT_FALSE(relm_dictionary_get_value(r, "result-data"));
}

// An accepted save gets no reply until authentication is finished, so each one runs on its own
// thread while this one drives the rest. The trigger is operation 7 from a super session, naming
// the configuration.
TEST_F(PlexauxConfiguration, AcceptedSaveWaitsForLocalAuthenticationAndANewerOneReplacesIt) {
    answers({{"AddConfigurationsResponse", FKValue(int64_t(1))},
             {"ShouldPromptForLocalAuthentication", FKValue(true)},
             {"LocalAuthentication", FKValue(true)}});
    PXConfiguration c = vpn("Parked");
    auto first = std::async(std::launch::async, [&] { return runOne("app", save(c)); });
    auto waitForURLs = [&](size_t lines) {
        // The wait lasts up to about ten seconds, 1000 rounds of 10 ms. On timeout it returns an
        // empty string, so a search in the result fails instead of the test hanging.
        for (int i = 0; i < 1000; ++i) {
            std::string text = journal(kRGOpenedURLJournalPath);
            if (size_t(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
            usleep(10000);
        }
        return std::string();
    };
    // The first save must be parked before the second starts; otherwise the two could arrive in
    // either order and the wrong one would be answered 10.
    std::string urls = waitForURLs(1);
    EXPECT_NE(urls.find("prefs:root=General&path=PolicorList/VPN/LocalAuthenticationTrigger&sender="
                        "com.korvane.test.app&configID=" +
                        c.identifier.UUIDString()),
              std::string::npos)
        << urls;
    // A newer accepted save of the same configuration replaces the parked one, which is
    // answered 10.
    auto second = std::async(std::launch::async, [&] { return runOne("app", save(c)); });
    EXPECT_EQ(resultCode(first.get()), 10);
    // The second URL shows that the newer save is parked too, which the operation 7 requests below
    // depend on.
    waitForURLs(2);
    EXPECT_FALSE(stored(c.identifier));
    std::string id = "\"config-identifier\": " + uuidOf(c.identifier);
    EXPECT_EQ(resultCode(runOne("platform", op(7, id))), 8) << "super sessions only";
    // The platform session's attempt just before did not use up the parked save, so it can still
    // be completed here.
    EXPECT_EQ(resultCode(runOne("settings", op(7, id))), 0);
    // The reply to the waiting client arrives only now, after which the configuration is in the
    // store.
    EXPECT_EQ(resultCode(second.get()), 0);
    EXPECT_TRUE(stored(c.identifier));
    EXPECT_NE(journal(kPXPromptJournalPath)
                  .find("local-authentication reason=APP_AUTHEN_HEADER_VPN success=1"),
              std::string::npos);
    EXPECT_EQ(resultCode(runOne("settings", op(7, id))), 8) << "already taken";
}

// The answer is the multicast preference of the path rule that matches the app. An app that is
// registered but has no rule gets 16, and one missing from the registry gets 22.
TEST_F(PlexauxConfiguration, LocalNetworkAnswersFromThePrivacyPreferences) {
    FKDictionary registry{
        {"com.example.lan", FKValue(FKDictionary{{"displayName", FKValue("LAN app")}})},
        {"com.example.quiet", FKValue(FKDictionary{{"displayName", FKValue("Quiet")},
                                                   {"teamIdentifier", FKValue("TEAM1")}})}};
    ASSERT_TRUE(FKPropertyListWriteFile(FKDevicePath(kRegistryPath), FKValue(registry),
                                        FKPropertyListFormat::XML));
    PXConfiguration privacy;
    privacy.identifier = FKUUID::UUID();
    // The privacy configuration is recognised by this fixed name, so the copy below, with the same
    // name and a new identifier, counts as a duplicate.
    privacy.name = PXConfigurationManager::networkPrivacyConfigurationName();
    privacy.pathController = PXPathController{};
    PXPathRule rule;
    rule.matchSigningIdentifier = "com.example.lan";
    rule.multicastPreference = true;
    privacy.pathController->pathRules.push_back(rule);
    PXConfiguration duplicate = privacy;
    duplicate.identifier = FKUUID::UUID();
    ASSERT_TRUE(PXTestingSeedConfigurations({privacy.copy(), duplicate.copy()}));

    auto ask = [&](const char* bundle) {
        // The pointer is captured by value; the callers pass string literals, which outlive the
        // thread.
        return std::async(std::launch::async, [this, bundle] {
            return runOne("platform", op(16, std::string("\"bundle-id\": \"") + bundle + "\""));
        });
    };
    // Two questions about the same app are under way together, and both must get a proper answer.
    auto a = ask("com.example.lan"), b = ask("com.example.lan");
    for (relm_object_t r : {a.get(), b.get()}) {
        ASSERT_EQ(resultCode(r), 0);
        relm_object_t v = relm_dictionary_get_value(r, "result-data");
        ASSERT_TRUE(v && relm_get_type(v) == RELM_TYPE_BOOL);
        EXPECT_TRUE(relm_bool_get_value(v));
    }
    EXPECT_EQ(resultCode(ask("com.example.quiet").get()), 16);
    EXPECT_EQ(resultCode(ask("com.example.unknown").get()), 22);
    // The test does not say which of the two copies survives, only that one does.
    EXPECT_EQ(PXTestingReadConfigurations().size(), 1u) << "the duplicate is removed";
}

// Both configurations are seeded, since saving a second personal one for the same app would be
// refused. Only mine is then updated, and the keychain item of other must still be there.
TEST_F(PlexauxConfiguration, UpdatingAPersonalConfigurationLeavesTheOtherOnesKeychainItems) {
    // Two personal configurations of the app; the first one's password is in the keychain.
    PXConfiguration other = vpn("Other personal"), mine = vpn("Mine");
    for (PXConfiguration* c : {&other, &mine}) {
        c->grade = 2;
        c->application = "com.korvane.test.app";
    }
    // Afterwards other has the smaller identifier text. A lookup that took the app's first
    // personal configuration in identifier order would then hit other, the case this test is
    // after; with random identifiers it would arise in only about half of the runs. The swap must
    // come before seeding and before the account name is built.
    if (other.identifier.UUIDString() > mine.identifier.UUIDString())
        std::swap(other.identifier, mine.identifier);
    ASSERT_TRUE(PXTestingSeedConfigurations({other.copy(), mine.copy()}));
    std::string account = other.identifier.UUIDString() + ".password";
    FKDictionary item{{kGvdClass, FKValue(kGvdClassGenericPassword)},
                      {kGvdAttrAccessGroup, FKValue("com.korvane.plexon")},
                      {kGvdAttrService, FKValue("com.korvane.plexon")},
                      {kGvdAttrAccount, FKValue(FKData(account.begin(), account.end()))}};
    // The password goes into a copy, so that item stays free of it and can serve as the search
    // query at the end.
    FKDictionary add = item;
    add[kGvdValueData] = FKValue(FKData{'p', 'w'});
    ASSERT_EQ(GvdItemAdd(add, nullptr), errGvdSuccess);
    FKValue signature = plist("/Library/Preferences/com.korvane.plexon.plist")
                            .objectForKey("ConfigurationProperties")
                            .objectForKey(mine.identifier.UUIDString())
                            .objectForKey("Signature");
    ASSERT_TRUE(signature.isData());
    PXConfiguration update = mine;
    update.name = "Mine, renamed";
    // No answer is prepared in this test, and a missing answer is a decline, so the 0 also shows
    // that updating one's own configuration needs no new consent.
    ASSERT_EQ(resultCode(runOne(
                  "app", save(update, "\"config-signature\": " + dataOf(*signature.asData())))),
              0);
    EXPECT_EQ(stored(mine.identifier)->name, "Mine, renamed");
    FKValue found;
    EXPECT_EQ(GvdItemCopyMatching(item, &found), errGvdSuccess)
        << "the other configuration keeps its password";
}

// A PKCS12 blob of a fresh identity, protected by the passphrase.
FKData pkcs12(const std::string& passphrase) {
    GuardraTestingIdentity id = GuardraTestingMakeIdentity("Relay client");
    // The d2i functions move the pointer they are given past the parsed bytes, so they get local
    // copies and the vectors are left as they are.
    const unsigned char* c = id.certificate.data();
    X509* cert = d2i_X509(nullptr, &c, long(id.certificate.size()));
    const unsigned char* k = id.privateKey.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &k, long(id.privateKey.size()));
    // PKCS12_create leaves key and cert with the caller, which is why they are freed separately
    // below. The zeros select OpenSSL's default algorithms and iteration counts.
    PKCS12* p12 =
        PKCS12_create(passphrase.c_str(), "Relay client", key, cert, nullptr, 0, 0, 0, 0, 0);
    FKData out;
    unsigned char* bytes = nullptr;
    // Because bytes is null, i2d_PKCS12 allocates the buffer itself and it has to be released with
    // OPENSSL_free. When creation or encoding fails, n is not positive and the result stays empty,
    // which the test checks for before saving.
    int n = p12 ? i2d_PKCS12(p12, &bytes) : 0;
    if (n > 0) out.assign(bytes, bytes + n);
    OPENSSL_free(bytes);
    PKCS12_free(p12);
    EVP_PKEY_free(key);
    X509_free(cert);
    return out;
}

// A save that carries a PKCS12 blob must come back from the store with a reference in place of the
// blob and its passphrase.
TEST_F(PlexauxConfiguration, IdentitiesGoToTheKeychainAndNeverIntoTheStoreFile) {
    answers({{"AddConfigurationsResponse", FKValue(int64_t(1))}});
    const std::string passphrase = "p12-passphrase-4711";
    PXConfiguration c = vpn("With identity");
    c.VPN->protocol.identityData = pkcs12(passphrase);
    c.VPN->protocol.identityPassphrase = passphrase;
    ASSERT_FALSE(c.VPN->protocol.identityData.empty());
    ASSERT_EQ(resultCode(runOne("app", save(c))), 0);
    auto saved = stored(c.identifier);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->VPN->protocol.identityReference.empty());
    EXPECT_TRUE(saved->VPN->protocol.identityData.empty());
    EXPECT_TRUE(saved->VPN->protocol.identityPassphrase.empty());
    std::ifstream in(FKDevicePath("/Library/Preferences/com.korvane.plexon.plist"),
                     std::ios::binary);
    // The raw bytes are searched, so the passphrase would be found under any key, including one
    // the decoded configuration does not show.
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file.find(passphrase), std::string::npos);
    // The identity is listed for super sessions.
    relm_object_t r = runOne("settings", op(5));
    ASSERT_EQ(resultCode(r), 0);
    relm_object_t list = relm_dictionary_get_value(r, "result-data");
    ASSERT_TRUE(list && relm_get_type(list) == RELM_TYPE_ARRAY);
    // Exactly one identity is expected at this point, as the save with the wrong passphrase comes
    // later.
    EXPECT_EQ(relm_array_get_count(list), 1u);
    // A wrong passphrase imports nothing.
    PXConfiguration wrong = vpn("Wrong passphrase");
    wrong.VPN->protocol.identityData = pkcs12(passphrase);
    wrong.VPN->protocol.identityPassphrase = "not it";
    // The save itself still answers 0; the failed import shows only in the empty reference.
    ASSERT_EQ(resultCode(runOne("app", save(wrong))), 0);
    EXPECT_TRUE(stored(wrong.identifier)->VPN->protocol.identityReference.empty());
}

}  // namespace
