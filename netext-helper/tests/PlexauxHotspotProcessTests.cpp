// The hotspot handler of the daemon: adds, removes and queries through relm messages, the
// Wi-Fi framework's state file and the owners file.
#include <gtest/gtest.h>

#include "PlexauxProcessSupport.h"
#include "fundra/FKKeyedArchiver.h"
#include "plexon/PXHotspotConfiguration.h"
#include "radiora/RadioraTesting.h"
#include "relm/FKRelmArgumentCodec.h"

namespace {

// Drives the daemon's hotspot handler with archived configurations and compares its replies with
// two files: the simulated Wi-Fi state and the list of owning apps. The fixture builds the add and
// query messages and reads both files back. Tests steer the simulated Wi-Fi framework by writing
// keys such as AddNetworkResult or HoldAdds into its state before sending an add. Adds and queries
// are answered, removes are not, so a remove is followed by a query that shows it was handled.
constexpr const char* kOwnersPath =
    "/Library/Preferences/com.korvane.plexon.hotspot-configuration.plist";

class PlexauxHotspot : public PlexauxDaemon {
  protected:
    void SetUp() override {
        selfEntitlements_ = R"({"com.korvane.developer.networking.HotspotConfiguration": true})";
        // The first two clients have equal rights and differ only in identity, which separates
        // their networks and owner entries. The third holds the right as the string "true" instead
        // of a boolean.
        startWithClients(
            {{"hotspot", R"({"com.korvane.developer.networking.HotspotConfiguration": true})"},
             {"other", R"({"com.korvane.developer.networking.HotspotConfiguration": true})"},
             {"stringy", R"({"com.korvane.developer.networking.HotspotConfiguration": "true"})"}});
        // The state starts with one Wi-Fi device and no networks key, which networkCount reads as
        // 0.
        ASSERT_TRUE(RadioraTestingWriteState({{"devices", FKValue(FKArray{FKValue("en0")})}}));
    }

    // The configuration travels as a keyed archive in base64, and its classes are registered
    // before encoding. If encoding fails, the message carries empty data rather than stopping the
    // test here.
    static std::string add(const PXHotspotConfiguration& c) {
        PXHotspotConfiguration::registerCoding();
        FKKeyedArchiver archiver;
        archiver.encodeObject(FKValue(std::make_shared<PXHotspotConfiguration>(c)),
                              "PXHotspotConfigurationKey");
        auto data = archiver.encodedData();
        return R"({"delegate-class-id": {"$uint64": 9}, "MessageType": {"$uint64": 1001}, "AddParameter": {"$data": ")" +
               relm::base64Encode(data.value_or(FKData{})) + R"("}})";
    }
    static std::string query() {
        return R"({"delegate-class-id": {"$uint64": 9}, "MessageType": {"$uint64": 1003}})";
    }
    // The passphrase has 21 characters, within the 8 to 63 that WPA allows, so tests that expect a
    // refusal replace it with a shorter one.
    static PXHotspotConfiguration wpa(const std::string& ssid, bool joinOnce = false) {
        PXHotspotConfiguration c;
        c.SSID = ssid;
        c.securityType = PXHotspotSecurityWPA;
        c.passphrase = "correct horse battery";
        c.joinOnce = joinOnce;
        return c;
    }
    static uint64_t typeOf(const relm_object_t& reply) {
        return relm_dictionary_get_uint64(relm_dictionary_get_dictionary(reply, "result-data"),
                                          "MessageType");
    }
    FKValue owners() { return plist(kOwnersPath).objectForKey("bundle-ids"); }
    size_t networkCount() {
        FKDictionary state = RadioraTestingReadState();
        return state.count("networks") ? state["networks"].count() : 0;
    }
};

TEST_F(PlexauxHotspot, AddsAreAnsweredWithTheWiFiResultAndLastingOnesRecordTheirOwner) {
    EXPECT_EQ(resultCode(runOne("stringy", add(wpa("Cafe")))), 22) << "a string right is refused";

    // Five characters are too few for WPA. The reply still has the normal add answer type 1004,
    // and the empty network list shows that the check comes before any call to the framework.
    PXHotspotConfiguration weak = wpa("Cafe");
    weak.passphrase = "short";
    relm_object_t invalid = runOne("hotspot", add(weak));
    EXPECT_EQ(resultCode(invalid), PXHotspotInvalidPassphrase);
    EXPECT_EQ(typeOf(invalid), 1004u);
    EXPECT_EQ(networkCount(), 0u) << "no Wi-Fi call";

    relm_object_t added = runOne("hotspot", add(wpa("Cafe")));
    EXPECT_EQ(resultCode(added), 0);
    EXPECT_EQ(typeOf(added), 1004u);
    EXPECT_EQ(owners(), FKValue(FKArray{FKValue("com.korvane.test.hotspot")}));
    EXPECT_EQ(networkCount(), 1u);
    // The file is searched as raw text, so the passphrase would be found under whichever key it
    // was stored.
    std::ifstream state(RadioraTestingStatePath());
    std::string text((std::istreambuf_iterator<char>(state)), {});
    EXPECT_EQ(text.find("correct horse"), std::string::npos) << "no passphrase in the Wi-Fi state";

    // Result 1 (no consent) answers 1 and records nothing; result 7 answers 0.
    FKDictionary s = RadioraTestingReadState();
    s["AddNetworkResult"] = FKValue(int64_t{1});
    RadioraTestingWriteState(s);
    // The other client sends these adds, so an owner recorded by mistake would appear as a second
    // entry beside the hotspot client.
    EXPECT_EQ(resultCode(runOne("other", add(wpa("Library")))), 1);
    s["AddNetworkResult"] = FKValue(int64_t{7});
    RadioraTestingWriteState(s);
    EXPECT_EQ(resultCode(runOne("other", add(wpa("Library", true)))), 0);
    EXPECT_EQ(owners(), FKValue(FKArray{FKValue("com.korvane.test.hotspot")}))
        << "join-once records no owner";

    relm_object_t listed = runOne("hotspot", query());
    EXPECT_EQ(resultCode(listed), 100);
    EXPECT_EQ(FKRelmValueFromMessageValue(relm_dictionary_get_dictionary(listed, "result-data"))
                  .objectForKey("QueryResult"),
              FKValue(FKArray{FKValue("Cafe")}));
}

TEST_F(PlexauxHotspot, RemovesQueriesAndUninstalls) {
    ASSERT_EQ(resultCode(runOne("hotspot", add(wpa("Cafe")))), 0);
    // Added last and with join-once, this becomes the current network, which the first remove
    // below relies on.
    ASSERT_EQ(resultCode(runOne("hotspot", add(wpa("Station", true)))), 0);
    relm_object_t none = runOne("other", query());
    EXPECT_EQ(resultCode(none), 100);
    // With nothing to list, the key is left out rather than sent as an empty array.
    EXPECT_FALSE(relm_dictionary_get_value(relm_dictionary_get_dictionary(none, "result-data"),
                                           "QueryResult"));

    // While its join-once network is current, a remove only disassociates it. A remove has no
    // reply, so each is followed by a query on the same connection.
    const std::string removeCafe =
        R"({"delegate-class-id": {"$uint64": 9}, "MessageType": {"$uint64": 1002}, "NetworkToRemove": "Cafe"})";
    // The same message is sent twice with different effects. The first clears the current network
    // and leaves both networks stored; the second, with none current, removes Cafe, so the count
    // goes from 2 to 1.
    EXPECT_EQ(resultCode(run("hotspot", {"noreply:" + removeCafe, query()}).back()), 100);
    EXPECT_FALSE(RadioraTestingReadState().count("current"));
    EXPECT_EQ(networkCount(), 2u);
    EXPECT_EQ(resultCode(run("hotspot", {"noreply:" + removeCafe, query()}).back()), 100);
    EXPECT_EQ(networkCount(), 1u);

    // Uninstalling the owner removes its networks and its entry.
    FKArray more{FKValue("com.korvane.test.hotspot"), FKValue("com.other")};
    FKPropertyListWriteFile(FKDevicePath(kOwnersPath),
                            FKValue(FKDictionary{{"bundle-ids", FKValue(more)}}),
                            FKPropertyListFormat::Binary);
    relm_object_t further = relm_dictionary_create();
    relm_object_t info = relm_dictionary_create();
    relm_object_t ids = relm_array_create();
    relm_array_append_value(ids, relm_string_create("com.korvane.test.hotspot"));
    relm_dictionary_set_value(info, "bundleIDs", ids);
    relm_dictionary_set_value(further, "UserInfo", info);
    ASSERT_TRUE(
        launcher_.postEvent("com.korvane.murmexd.matching", "ApplicationUninstalled", further));
    EXPECT_TRUE(eventually([&] { return networkCount() == 0; }));
    EXPECT_EQ(owners(), FKValue(FKArray{FKValue("com.other")}));
}

TEST_F(PlexauxHotspot, AWiFiManagerRestartAnswersPendingAddsWith107) {
    FKDictionary s = RadioraTestingReadState();
    s["HoldAdds"] = FKValue(true);
    RadioraTestingWriteState(s);
    ServiceClient client(kService);
    std::string error;
    relm_object_t m = relm::parseTypedJson(add(wpa("Pending")), &error);
    // The reply handler shares ownership of the inbox, so a reply arriving late still has
    // somewhere to go.
    auto answers = std::make_shared<Inbox<relm_object_t>>();
    relm_connection_send_message_with_reply(client.connection(), m, nullptr,
                                            [answers](relm_object_t r) { answers->put(r); });
    std::optional<relm_object_t> reply;
    // A restart posted before the daemon holds the add has nothing to answer, so it is posted
    // again on every round. With 200 rounds of 50 ms the test gives up after about 10 seconds.
    for (int i = 0; i < 200 && !reply; ++i) {
        notify_post("com.korvane.radiora.restart");
        reply = answers->takeWithin(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(resultCode(*reply), 107);
    EXPECT_EQ(typeOf(*reply), 1004u);
}

TEST_F(PlexauxHotspot, AFailedAddIsAnsweredOnceAndARestartAnswersNothingMore) {
    FKDictionary s = RadioraTestingReadState();
    // AddNetworkStatus makes the add itself fail, unlike AddNetworkResult in the earlier test,
    // which sets the outcome of a completed one.
    s["AddNetworkStatus"] = FKValue(int64_t{5});
    RadioraTestingWriteState(s);
    std::string failing = add(wpa("Broken"));
    // The extra key goes in just before the closing brace of the message, so the JSON stays valid.
    failing.insert(failing.size() - 1, R"(, "IsResponseExpected": true)");
    relm_object_t reply = runOne("hotspot", failing);
    EXPECT_EQ(resultCode(reply), 107);
    // The code is 107 as after a restart, but here the reply has no result-data, whereas a pending
    // add ended by a restart still gets type 1004.
    EXPECT_FALSE(relm_dictionary_get_value(reply, "result-data"));

    // The failed add left no task behind: a restart has nothing to answer, and the daemon
    // keeps serving.
    s.erase("AddNetworkStatus");
    RadioraTestingWriteState(s);
    notify_post("com.korvane.radiora.restart");
    // The query shows that the daemon survived the restart notice, and the add after it shows that
    // the earlier failure does not block new ones.
    EXPECT_EQ(resultCode(runOne("hotspot", query())), 100);
    EXPECT_EQ(resultCode(runOne("hotspot", add(wpa("Working")))), 0);
}

}  // namespace
