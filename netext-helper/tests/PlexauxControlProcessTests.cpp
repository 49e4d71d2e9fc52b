// Control settings, the settings handler, launch events, the test handler and the source-app and
// relay handlers of the daemon, reached through relm messages, launcher events and files.
#include <gtest/gtest.h>

#include <cstring>

#include "PlexauxProcessSupport.h"
#include "confora/YCPreferences.h"
#include "guardra/GuardraTesting.h"
#include "guardra/GvdCertificate.h"
#include "guardra/GvdItem.h"
#include "guardra/GvdKeyProxy.h"
#include "libproc/ElfBuildId.h"
#include "plexon/PXConfigurationTesting.h"
#include "relm/FKRelmArgumentCodec.h"

namespace {

// Runs a daemon against clients with different rights and checks the reply codes, the property
// lists it leaves behind and the notifications it posts. The fixture builds messages and
// configurations. Each test seeds files or stored configurations, then sends a message or posts a
// launcher event. Events and notifications are handled asynchronously, so their effects are polled
// with eventually, while a reply code is checked as soon as runOne returns. Checks that nothing
// happened come after a visible effect or a reply, since otherwise they could pass before the
// daemon had acted.
constexpr const char* kControlPath = "/Library/Preferences/com.korvane.plexon.control.plist";
constexpr const char* kManagedPath =
    "/Library/Managed Preferences/mobile/com.korvane.plexon.control.plist";
// Launcher events are addressed by stream and event name together: preference file changes arrive
// on this stream, application events on the one below.
constexpr const char* kFileSystemStream = "com.korvane.fsvigil.matching";
constexpr const char* kNotificationStream = "com.korvane.murmexd.matching";

// Gives each client at most one right, so a test picks the right under test by the client name it
// passes to runOne.
class PlexauxControl : public PlexauxDaemon {
  protected:
    void SetUp() override {
        // The relay test also talks to the service from this process through ServiceClient, not
        // through a named client, so this process is given the relay right too.
        selfEntitlements_ = R"({"com.korvane.private.plexaux.relay-identities": true})";
        // Three clients hold the same configuration right with different values: true and "super"
        // may write settings, while "admin" is refused like a client with no right at all.
        startWithClients({
            {"admin", R"({"com.korvane.private.plexaux.privileged": true})"},
            {"plain", "{}"},
            {"settings", R"({"com.korvane.private.plexon.configuration": true})"},
            {"super", R"({"com.korvane.private.plexon.configuration": "super"})"},
            {"graded", R"({"com.korvane.private.plexon.configuration": "admin"})"},
            {"tester", R"({"com.korvane.private.plexon.test-control": true})"},
            {"agent", R"({"com.korvane.private.pxagent": true})"},
            {"relay", R"({"com.korvane.private.plexaux.relay-identities": true})"},
        });
    }

    // The values are the whole content of the file, so a key left out here is a key missing from
    // the file. A failed ASSERT in a helper leaves only the helper, and the calling test runs on.
    void writePrefs(const std::string& path, const FKDictionary& values) {
        ASSERT_TRUE(FKPropertyListWriteFile(FKDevicePath(path), FKValue(values),
                                            FKPropertyListFormat::Binary));
    }

    // The value is spliced in as raw JSON, so a string must bring its own quotes: "-7" becomes the
    // number -7, and "\"seven\"" becomes a string. An empty value leaves the setting-value key out
    // altogether, which is how the Missing case is sent.
    static std::string setting(const std::string& name, int64_t type, const std::string& value) {
        return R"({"delegate-class-id": {"$uint64": 2}, "setting-name": ")" + name +
               R"(", "setting-type": )" + std::to_string(type) +
               (value.empty() ? "" : R"(, "setting-value": )" + value) + "}";
    }

    // Builds the nesting that uninstall events carry: {"UserInfo": {"bundleIDs": [...]}}.
    static relm_object_t userInfo(const std::vector<std::string>& ids) {
        relm_object_t list = relm_array_create();
        for (const auto& id : ids) relm_array_append_value(list, relm_string_create(id.c_str()));
        relm_object_t info = relm_dictionary_create();
        relm_dictionary_set_value(info, "bundleIDs", list);
        relm_object_t further = relm_dictionary_create();
        relm_dictionary_set_value(further, "UserInfo", info);
        return further;
    }

    // Every call gets a fresh UUID, so configurations made in one test never collide. The content
    // filter is switched on by default; tests that need a provider or relay configuration reset
    // it.
    static PXConfigurationPtr configuration(const std::string& name, const std::string& app) {
        auto c = std::make_shared<PXConfiguration>();
        c->identifier = FKUUID::UUID();
        c->name = name;
        c->application = app;
        c->contentFilter = PXPart{true, std::nullopt};
        return c;
    }

    // The names are sorted so that comparisons do not depend on the order in which configurations
    // are stored.
    std::vector<std::string> storedNames() {
        std::vector<std::string> names;
        for (const auto& c : PXTestingReadConfigurations()) names.push_back(c->name);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(PlexauxControl, SettingsAreWrittenByTypeForGradedOrTrueRightsOnly) {
    NotificationWatch changed("com.korvane.pxconfigurationchanged");
    // Both arrays exist beforehand, so the test can tell what a type 3 write does to earlier
    // content and whether writing Other posts anything.
    writePrefs(kControlPath, {{"CriticalDomains", FKValue(FKArray{FKValue("b"), FKValue("c")})},
                              {"Other", FKValue(FKArray{FKValue("x")})}});
    // The cases run in order against one daemon and one file, so a later refused write also shows
    // that it leaves an earlier accepted value alone. "seven" follows -7 for FallbackDefault, the
    // integer 1 follows true for DisableNexus, and the plain string "x" follows the array for
    // Other.
    struct Case {
        const char* client;
        std::string message;
        int64_t code;
    } cases[] = {
        {"plain", setting("DisableNexus", 1, "true"), 22},
        {"graded", setting("DisableNexus", 1, "true"), 22},
        {"settings", setting("DisableNexus", 1, "true"), 0},
        {"super", setting("FallbackDefault", 2, "-7"), 0},
        {"settings", setting("FallbackDefault", 2, "\"seven\""), 22},
        {"settings", setting("DisableNexus", 1, "1"), 22},
        {"settings", setting("Other", 3, R"(["x", "y"])"), 0},
        {"settings", setting("Other", 3, R"("x")"), 22},
        {"settings", setting("Missing", 4, ""), 0},
        {"settings", setting("Caf\u00e9", 1, "true"), 22},
        {"settings", setting("DisableNexus", 9, "true"), 22},
        {"settings", R"({"delegate-class-id": {"$uint64": 2}, "setting-type": 1})", 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(resultCode(runOne(c.client, c.message)), c.code) << c.client;
    }
    // Reading posted() also clears it, so this drops anything left from the setup and the cases.
    // What is seen next belongs to the CriticalDomains write.
    changed.posted();
    EXPECT_EQ(resultCode(runOne("settings", setting("CriticalDomains", 3, R"(["a", "b"])"))), 0);
    // The reply and the notification travel separately, so the post may be seen only after the
    // reply has arrived.
    EXPECT_TRUE(eventually([&] { return changed.posted(); })) << "CriticalDomains posts";

    FKValue stored = plist(kControlPath);
    EXPECT_EQ(stored.objectForKey("DisableNexus"), FKValue(true));
    EXPECT_EQ(stored.objectForKey("FallbackDefault"), FKValue(int64_t{-7}));
    EXPECT_EQ(stored.objectForKey("Other"), FKValue(FKArray{FKValue("x"), FKValue("y")}));
    // New entries are appended to the stored ones and duplicates dropped: [b, c] with [a, b] gives
    // [b, c, a]. The stored order is kept, so the comparison is order sensitive.
    EXPECT_EQ(stored.objectForKey("CriticalDomains"),
              FKValue(FKArray{FKValue("b"), FKValue("c"), FKValue("a")}));
    // The wait above consumed the one expected post, so a second one would show up here.
    EXPECT_FALSE(changed.posted()) << "only CriticalDomains posts";
}

TEST_F(PlexauxControl, ControlSettingsArePublishedOnceAndManagedValuesMerged) {
    NotificationWatch restrictions("com.korvane.plexon.disable-restrictions");
    NotificationWatch nexus("com.korvane.plexon.disable-nexus");
    NotificationWatch fallback("com.korvane.plexon.fallback-default");
    // Clears any post pending from startup, so that the later checks see only what the events
    // cause.
    restrictions.posted(), nexus.posted(), fallback.posted();

    writePrefs(kControlPath,
               {{"DisableRestrictions", FKValue(true)}, {"FallbackDefault", FKValue(int64_t{-2})}});
    ASSERT_TRUE(launcher_.postEvent(kFileSystemStream, "ControlSettingsChanged"));
    // The notification state is an unsigned 64-bit number, so -2 is expected as
    // 18446744073709551614. Widening it from 32 bits without the sign would give 4294967294
    // instead.
    EXPECT_TRUE(eventually([&] { return fallback.state() == uint64_t(int64_t{-2}); }))
        << "sign-extended";
    EXPECT_EQ(restrictions.state(), 1u);
    EXPECT_TRUE(restrictions.posted());

    // Unchanged values are not posted again; a string fallback keeps the old state.
    writePrefs(kControlPath, {{"DisableRestrictions", FKValue(true)},
                              {"DisableNexus", FKValue(true)},
                              {"FallbackDefault", FKValue("3")}});
    ASSERT_TRUE(launcher_.postEvent(kFileSystemStream, "ControlSettingsChanged"));
    // DisableNexus is the one value that is new in this file, so its state reaching 1 shows that
    // the second event was handled. Only then does the missing restrictions post mean anything.
    EXPECT_TRUE(eventually([&] { return nexus.state() == 1; }));
    EXPECT_FALSE(restrictions.posted());
    EXPECT_EQ(fallback.state(), uint64_t(int64_t{-2}));

    // The managed copy: a missing key is removed by the event but kept by the init command.
    writePrefs(kControlPath, {{"DisableRestrictions", FKValue(true)},
                              {"CriticalDomains", FKValue(FKArray{FKValue("b"), FKValue("c")})}});
    // Each file has a key the other lacks: DisableRestrictions is only in the control file,
    // FallbackDefault only in the managed one. CriticalDomains is in both and must merge to [b, c,
    // a].
    writePrefs(kManagedPath, {{"CriticalDomains", FKValue(FKArray{FKValue("a"), FKValue("b")})},
                              {"FallbackDefault", FKValue(int64_t{4})}});
    initCommand();
    // The value 4 exists only in the managed file, so seeing it in the control file proves that
    // the merge has run before the kept key is checked.
    EXPECT_TRUE(eventually([&] {
        return plist(kControlPath).objectForKey("FallbackDefault") == FKValue(int64_t{4});
    }));
    EXPECT_EQ(plist(kControlPath).objectForKey("DisableRestrictions"), FKValue(true));
    EXPECT_EQ(plist(kControlPath).objectForKey("CriticalDomains"),
              FKValue(FKArray{FKValue("b"), FKValue("c"), FKValue("a")}));
    // The same two files as before, now handled through the event: DisableRestrictions has no
    // managed value, so this time it goes.
    ASSERT_TRUE(launcher_.postEvent(kFileSystemStream, "ManagedPreferencesChanged"));
    EXPECT_TRUE(eventually(
        [&] { return plist(kControlPath).objectForKey("DisableRestrictions").isNone(); }));
}

TEST_F(PlexauxControl, UninstallsRemoveConfigurationsOfRemovedAppsAndTellTheFramework) {
    NotificationWatch appsChanged("com.korvane.plexon.apps-changed");
    appsChanged.posted();
    auto kept = configuration("kept", "com.kept");
    auto gone = configuration("gone", "com.gone");
    auto tested = configuration("tested", "com.tested");
    // This configuration refers to com.gone only as its plugin type and has no application. It
    // must survive the uninstall of com.gone, which is reported through the apps-changed
    // notification instead.
    auto provider = configuration("provider", "");
    provider->pluginType = "com.gone";
    provider->contentFilter.reset();
    ASSERT_TRUE(PXTestingSeedConfigurations({kept, gone, tested, provider}));
    // Only com.kept is listed as installed. An uninstall event for an app that is still listed
    // counts as an update, while com.gone and com.tested are absent and so count as removed.
    ASSERT_TRUE(
        FKPropertyListWriteFile(FKDevicePath("/var/db/corvora/applications.plist"),
                                FKValue(FKDictionary{{"com.kept", FKValue(FKDictionary{})}}),
                                FKPropertyListFormat::Binary));
    // One entry belongs to the app being uninstalled and one to an unrelated app, so the test can
    // see that just the first is taken out.
    ASSERT_TRUE(FKPropertyListWriteFile(
        FKDevicePath("/Library/Preferences/com.korvane.plexon.hotspot-configuration.plist"),
        FKValue(FKDictionary{
            {"bundle-ids", FKValue(FKArray{FKValue("com.gone"), FKValue("com.other")})}}),
        FKPropertyListFormat::Binary));

    // An update of an installed app removes nothing.
    ASSERT_TRUE(
        launcher_.postEvent(kNotificationStream, "ApplicationUninstalled", userInfo({"com.kept"})));
    // Waiting for the mapping to become an array also makes sure that the first event was handled
    // before the next is posted. That com.kept kept its configuration is seen in the name list
    // below.
    EXPECT_TRUE(eventually([&] {
        return plist("/Library/Preferences/com.korvane.plexon.uuidcache.plist")
            .objectForKey("uuid-mappings")
            .objectForKey("com.kept")
            .isArray();
    })) << "the cached UUIDs are cleared";
    ASSERT_TRUE(
        launcher_.postEvent(kNotificationStream, "ApplicationUninstalled", userInfo({"com.gone"})));
    EXPECT_TRUE(eventually([&] {
        return storedNames() == std::vector<std::string>{"kept", "provider", "tested"};
    }));
    EXPECT_TRUE(eventually([&] { return appsChanged.posted(); })) << "the provider's app changed";
    EXPECT_TRUE(eventually([&] {
        return plist("/Library/Preferences/com.korvane.plexon.hotspot-configuration.plist")
                   .objectForKey("bundle-ids") == FKValue(FKArray{FKValue("com.other")});
    }));

    // The test handler simulates an uninstall the same way; only with its right.
    const std::string uninstall =
        R"({"delegate-class-id": {"$uint64": 11}, "operation": {"$uint64": 1}, "app-bundle-id": "com.tested"})";
    EXPECT_EQ(resultCode(runOne("plain", uninstall)), 22);
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"kept", "provider", "tested"}));
    EXPECT_EQ(resultCode(runOne("tester", uninstall)), 0);
    EXPECT_TRUE(eventually([&] {
        return storedNames() == std::vector<std::string>{"kept", "provider"};
    }));
    // Operation 2 accepts an empty app-bundle-id. The next two requests show the limits: an
    // unknown operation 3 is refused, and so is operation 1 without the key.
    EXPECT_EQ(
        resultCode(runOne(
            "tester",
            R"({"delegate-class-id": {"$uint64": 11}, "operation": {"$uint64": 2}, "app-bundle-id": ""})")),
        0);
    EXPECT_EQ(
        resultCode(runOne(
            "tester",
            R"({"delegate-class-id": {"$uint64": 11}, "operation": {"$uint64": 3}, "app-bundle-id": "x"})")),
        22);
    EXPECT_EQ(
        resultCode(runOne(
            "tester", R"({"delegate-class-id": {"$uint64": 11}, "operation": {"$uint64": 1}})")),
        22);

    // The application database rebuilt: UUID mappings cleared, framework told.
    appsChanged.posted();
    ASSERT_TRUE(launcher_.postEvent(kNotificationStream, "ApplicationDatabaseUpdated"));
    EXPECT_TRUE(eventually([&] { return appsChanged.posted(); }));
    // A rebuild drops the whole uuid-mappings entry, whereas the uninstall event earlier left an
    // array under the app's own key.
    EXPECT_TRUE(eventually([&] {
        return plist("/Library/Preferences/com.korvane.plexon.uuidcache.plist")
            .objectForKey("uuid-mappings")
            .isNone();
    }));
}

TEST_F(PlexauxControl, SourceAppInfoByPidAndByIdentifier) {
    ASSERT_TRUE(FKPropertyListWriteFile(
        FKDevicePath("/var/db/corvora/applications.plist"),
        FKValue(FKDictionary{
            {"com.example.teamed", FKValue(FKDictionary{{"teamIdentifier", FKValue("TEAM123456")},
                                                        {"shortVersionString", FKValue("2.1")}})},
            {"com.example.zero",
             FKValue(FKDictionary{{"teamIdentifier", FKValue("0000000000")}})}}),
        FKPropertyListFormat::Binary));
    // The client without the agent right is refused.
    EXPECT_EQ(resultCode(runOne("plain",
                                R"({"delegate-class-id": {"$uint64": 8}, "app-identifier": "x"})")),
              22);
    // Splices the lookup keys into the message as raw JSON and returns result-data as a value. It
    // uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
    auto info = [&](const std::string& keys) {
        relm_object_t reply =
            runOne("agent", R"({"delegate-class-id": {"$uint64": 8}, )" + keys + "}");
        EXPECT_EQ(resultCode(reply), 0);
        return FKRelmValueFromMessageValue(relm_dictionary_get_value(reply, "result-data"));
    };
    // Pid 0 is refused even for the client that holds the right.
    EXPECT_EQ(resultCode(runOne("agent",
                                R"({"delegate-class-id": {"$uint64": 8}, "pid": {"$uint64": 0}})")),
              22);

    FKValue teamed = info(R"("app-identifier": "com.example.teamed")");
    // The identifier is the team identifier, a dot and the bundle identifier. A team identifier of
    // ten zeros counts as none, so only the dot remains in front, and an app missing from the file
    // gets the same form rather than an error.
    EXPECT_EQ(teamed.objectForKey("app-identifier"), FKValue("TEAM123456.com.example.teamed"));
    EXPECT_EQ(teamed.objectForKey("version-string"), FKValue("2.1"));
    EXPECT_EQ(info(R"("app-identifier": "com.example.zero")").objectForKey("app-identifier"),
              FKValue(".com.example.zero"));
    EXPECT_EQ(info(R"("app-identifier": "com.example.none")").objectForKey("app-identifier"),
              FKValue(".com.example.none"));

    // By pid: this test process; its UUID is its executable's build-id, its identifier comes
    // from the entitlement table (none for the test program).
    FKUUID::Bytes self{};
    // /proc/self/exe is the running test program, so the expected UUID comes from the same
    // executable that the daemon looks up by pid.
    ASSERT_TRUE(proc_elf_build_uuid("/proc/self/exe", self.data()));
    FKValue byPid = info(R"("pid": {"$uint64": )" + std::to_string(::getpid()) + "}");
    EXPECT_EQ(byPid.objectForKey("app-euuid"), FKValue(FKUUID(self)));
    // The hash changes with every build of the test program, so only its length of 20 bytes is
    // checked.
    EXPECT_EQ(byPid.objectForKey("app-cd-hash").count(), 20u);
}

TEST_F(PlexauxControl, RelayClientsGetAKeyProxyPerReferenceAndCertificateBytes) {
    GuardraTestingIdentity made = GuardraTestingMakeIdentity("relay.example");
    GvdIdentityRef identity = GvdIdentityCreate(made.certificate, made.privateKey);
    FKValue identityRef, certificateRef;
    // Both items are added with a request for a persistent reference, because the configuration
    // and the relay messages name them by reference and not by content.
    ASSERT_EQ(GvdItemAdd({{kGvdClass, FKValue(kGvdClassIdentity)},
                          {kGvdValueRef, FKValue(identity)},
                          {kGvdReturnPersistentRef, FKValue(true)}},
                         &identityRef),
              errGvdSuccess);
    ASSERT_EQ(GvdItemAdd({{kGvdClass, FKValue(kGvdClassCertificate)},
                          {kGvdValueRef, FKValue(GvdCertificateCreateWithData(made.certificate))},
                          {kGvdReturnPersistentRef, FKValue(true)}},
                         &certificateRef),
              errGvdSuccess);
    auto relay = configuration("relay", "");
    relay->contentFilter.reset();
    // The relay holds the identity reference first and the certificate reference in its list. The
    // daemon answers only for references found in the named configuration, so both have to be
    // stored here.
    relay->relay = PXRelayPart{
        true, {PXRelay{*identityRef.asData(), {*certificateRef.asData()}}}, std::nullopt};
    auto other = configuration("other", "");
    ASSERT_TRUE(PXTestingSeedConfigurations({relay, other}));

    // Command 1 asks for an endpoint to the identity's key, command 2 for the bytes of a
    // certificate. The reference is sent as base64 data and the configuration by its UUID.
    auto request = [&](uint64_t command, const FKValue& ref, const FKUUID& config) {
        return R"({"delegate-class-id": {"$uint64": 14}, "relay-command": {"$uint64": )" +
               std::to_string(command) + R"(}, "relay-persistent-reference": {"$data": ")" +
               relm::base64Encode(*ref.asData()) + R"("}, "relay-config-id": {"$uuid": ")" +
               config.UUIDString() + R"("}})";
    };
    // A missing right answers 22, while a reference that does not fit answers 2: a configuration
    // without a relay, a certificate reference sent as an identity, and an unknown configuration.
    EXPECT_EQ(resultCode(runOne("plain", request(1, identityRef, relay->identifier))), 22);
    EXPECT_EQ(resultCode(runOne("relay", request(1, identityRef, other->identifier))), 2);
    EXPECT_EQ(resultCode(runOne("relay", request(1, certificateRef, relay->identifier))), 2);
    EXPECT_EQ(resultCode(runOne("relay", request(1, identityRef, FKUUID::UUID()))), 2);

    relm_object_t cert = runOne("relay", request(2, certificateRef, relay->identifier));
    ASSERT_EQ(resultCode(cert), 0);
    size_t length = 0;
    auto bytes = static_cast<const uint8_t*>(relm_dictionary_get_data(
        relm_dictionary_get_dictionary(cert, "result-data"), "relay-certificate-data", &length));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(FKData(bytes, bytes + length), made.certificate);

    // The endpoint is usable from here: the proxy signs with the identity's key. A second
    // request is answered from the cached proxy.
    auto endpointOf = [&](ServiceClient& client) -> relm_object_t {
        std::string error;
        relm_object_t m = relm::parseTypedJson(request(1, identityRef, relay->identifier), &error);
        relm_object_t reply = client.send(m);
        EXPECT_EQ(resultCode(reply), 0);
        return relm_dictionary_get_value(relm_dictionary_get_dictionary(reply, "result-data"),
                                         "relay-identity-relm-endpoint");
    };
    // Both requests use one connection, so the second meets the proxy made for the first.
    ServiceClient client(kService);
    relm_object_t first = endpointOf(client), second = endpointOf(client);
    ASSERT_TRUE(first && relm_get_type(first) == RELM_TYPE_ENDPOINT);
    ASSERT_TRUE(second && relm_get_type(second) == RELM_TYPE_ENDPOINT);

    relm_connection_t proxy = relm_connection_create_from_endpoint(first);
    ASSERT_TRUE(proxy);
    relm_connection_set_event_handler(proxy, [](relm_object_t) {});
    relm_connection_resume(proxy);
    FKData payload{1, 2, 3, 4};
    relm_object_t sign = relm_dictionary_create();
    relm_dictionary_set_string(sign, kGvdKeyProxyOperationKey, kGvdKeyProxyOperationSign);
    relm_dictionary_set_data(sign, kGvdKeyProxyDataKey, payload.data(), payload.size());
    relm_object_t signed_ = relm_connection_send_message_with_reply_sync(proxy, sign);
    auto sig = static_cast<const uint8_t*>(
        relm_dictionary_get_data(signed_, kGvdKeyProxySignatureKey, &length));
    ASSERT_TRUE(sig);
    // The signature must verify against the certificate made at the start, which shows that the
    // proxy used the matching private key although this side only sent the payload.
    EXPECT_TRUE(GuardraTestingVerify(made.certificate, payload, FKData(sig, sig + length)));
    relm_connection_cancel(proxy);
}

}  // namespace
