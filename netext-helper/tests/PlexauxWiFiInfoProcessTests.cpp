// The Wi-Fi information handler of the daemon: the decision chain (SDK version, right, location,
// configured network, VPN provider, active configuration) with the real answer, the placeholder
// or 1, through relm messages and the fixtures of the Wi-Fi, location and registry stand-ins.
#include <gtest/gtest.h>

#include "PlexauxProcessSupport.h"
#include "confora/CaptiveNetwork.h"
#include "locora/LQLocationManager.h"
#include "plexon/PXConfigurationTesting.h"
#include "policor/JTRegionCode.h"
#include "radiora/RadioraTesting.h"
#include "relm/FKRelmArgumentCodec.h"

namespace {

// A JSON member without braces, so that it can stand alone in an entitlement object or be joined
// with others.
constexpr const char* kWiFiRight = R"("com.korvane.developer.networking.wifi-info": true)";

// Fixture in which each client stands for one way through the decision chain. The clients differ
// in SDK version, entitlements, location permission and the configurations they own, while the
// Wi-Fi state is shared, so a differing answer comes from the client alone.
class PlexauxWiFiInfo : public PlexauxDaemon {
  protected:
    struct Client {
        const char* name;
        const char* sdk;  // nullptr: no SDK version in the registry
        std::string entitlements;
    };

    void SetUp() override {
        // Five clients with SDK 13 or later hold the Wi-Fi right and have at most one further
        // reason to see the network; "sdk13" has none and shows that the right by itself is not
        // enough. Keep it to one reason per client, or a broken step could be hidden by another
        // that still grants access.
        clients_ = {
            {"old", "11.0", "{}"},
            {"sdk12", "12.0", "{}"},
            {"sdk13", "13.0", std::string("{") + kWiFiRight + "}"},
            {"located", "14.0", std::string("{") + kWiFiRight + "}"},
            {"configurer", "14.0", std::string("{") + kWiFiRight + "}"},
            {"provider", "14.0",
             std::string("{") + kWiFiRight +
                 R"(, "com.korvane.developer.networking.plexon": ["packet-tunnel-provider"]})"},
            {"active", "14.0", std::string("{") + kWiFiRight + "}"},
            {"unknown", nullptr, std::string("{") + kWiFiRight + "}"},
            {"captive", "14.0", R"({"com.korvane.captive.private": true})"}};
        std::map<std::string, std::string> table;
        for (const Client& c : clients_) table[c.name] = c.entitlements;
        startWithClients(table);

        FKDictionary apps;
        for (const Client& c : clients_) {
            // "unknown" gets no record, so its process cannot be matched to a bundle and its right
            // does not count.
            if (!c.sdk) continue;
            // The executable path ties the running test client to its bundle identifier and SDK
            // version.
            FKDictionary facts{{"executablePath", FKValue(clientPath(c.name))},
                               {"SDKVersion", FKValue(c.sdk)}};
            apps[bundle(c.name)] = FKValue(facts);
        }
        // The provider's packet-tunnel extension, inside an app of its own.
        apps["com.example.host"] = FKValue(FKDictionary{
            {"plugins",
             FKValue(FKArray{FKValue(FKDictionary{
                 {"bundleIdentifier", FKValue(bundle("provider"))},
                 {"infoDictionary",
                  FKValue(FKDictionary{{"PlexonProviderProtocol",
                                        FKValue("com.korvane.plexon.packet-tunnel")}})}})})}});
        ASSERT_TRUE(FKPropertyListWriteFile(FKDevicePath("/var/db/corvora/applications.plist"),
                                            FKValue(apps), FKPropertyListFormat::Binary));
        // "sdk13" is refused explicitly, while the other clients have no entry; only "located" is
        // authorised.
        ASSERT_TRUE(
            FKPropertyListWriteFile(FKDevicePath(kLQAuthorizationsPath),
                                    FKValue(FKDictionary{{bundle("located"), FKValue(true)},
                                                         {bundle("sdk13"), FKValue(false)}}),
                                    FKPropertyListFormat::Binary));
        // Two seeded configurations: "active" owns enabled DNS settings, and "sdk13" owns a VPN
        // left at its defaults. As "sdk13" is still refused, owning a configuration is not
        // sufficient; it has to be active.
        auto active = std::make_shared<PXConfiguration>();
        active->identifier = FKUUID::UUID();
        active->name = "Active DNS";
        active->application = bundle("active");
        active->dnsSettings = PXPart{true, std::nullopt};
        auto disabled = std::make_shared<PXConfiguration>();
        disabled->identifier = FKUUID::UUID();
        disabled->name = "Disabled VPN";
        disabled->application = bundle("sdk13");
        disabled->VPN = PXVPN{};
        ASSERT_TRUE(PXTestingSeedConfigurations({active, disabled}));
        // The state most tests start from; SAE is reported as security type 2, the default in
        // real().
        associate("SAE");
    }

    static std::string bundle(const std::string& name) { return "com.korvane.test." + name; }

    // Writes the complete Wi-Fi state anew, with en0 as the one device. The network is recorded as
    // configured by "configurer", which is that client's reason to see it.
    void associate(const char* security) {
        FKDictionary current{{"SSID_STR", FKValue("Home")},
                             {"BSSID", FKValue("aa:bb:cc:dd:ee:ff")},
                             {"SecurityType", FKValue(security)},
                             {"BundleIdentifier", FKValue(bundle("configurer"))}};
        ASSERT_TRUE(RadioraTestingWriteState(
            {{"devices", FKValue(FKArray{FKValue("en0")})}, {"current", FKValue(current)}}));
    }

    // A request of delegate class 10. The security type flag is always sent, and the extra text is
    // raw JSON members without a leading comma.
    static std::string request(bool securityType, const std::string& more = "") {
        return R"({"delegate-class-id": {"$uint64": 10}, "security-type-requested": )" +
               std::string(securityType ? "true" : "false") + (more.empty() ? "" : ", " + more) +
               "}";
    }
    // Nothing when the reply has no "result-data".
    static FKValue data(const relm_object_t& reply) {
        // A reply without data is a valid answer here, so the missing key is turned into an empty
        // value and not converted.
        relm_object_t d = relm_dictionary_get_value(reply, "result-data");
        return d ? FKRelmValueFromMessageValue(d) : FKValue();
    }
    // The full answer for the network in associate(), with the SSID both as bytes and as text. The
    // security type is a separate key that is present only when asked for.
    static FKValue real(bool withSecurity, int64_t security = 2) {
        FKDictionary d{{kQNNetworkInfoKeySSIDData, FKValue(FKData{'H', 'o', 'm', 'e'})},
                       {kQNNetworkInfoKeySSID, FKValue("Home")},
                       {kQNNetworkInfoKeyBSSID, FKValue("aa:bb:cc:dd:ee:ff")}};
        if (withSecurity) d["wifi-security-type"] = FKValue(security);
        return FKValue(d);
    }
    // The placeholder: a fixed name in place of the SSID, a zero BSSID and no security type, so it
    // reveals nothing about the real network.
    static FKValue pseudo(const std::string& name) {
        return FKValue(
            FKDictionary{{kQNNetworkInfoKeySSIDData, FKValue(FKData(name.begin(), name.end()))},
                         {kQNNetworkInfoKeySSID, FKValue(name)},
                         {kQNNetworkInfoKeyBSSID, FKValue("00:00:00:00:00:00")}});
    }

    std::vector<Client> clients_;
};

TEST_F(PlexauxWiFiInfo, EachStepOfTheDecisionChainGivesItsAnswer) {
    struct Case {
        const char* client;
        int64_t code;
        FKValue answer;  // nothing: no "result-data"
    } cases[] = {
        {"located", 0, real(true)},     // entitled and authorised for location
        {"configurer", 0, real(true)},  // configured the current network
        {"provider", 0, real(true)},    // a packet-tunnel provider
        {"active", 0, real(true)},      // an active DNS configuration of its own
        {"sdk13", 1, FKValue()},        // entitled, nothing else, SDK 13
        {"sdk12", 1, FKValue()},        // SDK 12 without the right
        {"unknown", 1, FKValue()},      // no bundle record: not entitled
        {"old", 0, pseudo("Wi-Fi")},    // SDK 11: the placeholder, never a security type
        {"captive", 1, FKValue()},      // the private right counts only on internal builds
    };
    // The security type is requested throughout, which also shows that the placeholder for "old"
    // omits it when asked. Code and data are checked together because a refusal is 1 without data.
    for (const Case& c : cases) {
        relm_object_t reply = runOne(c.client, request(true));
        EXPECT_EQ(resultCode(reply), c.code) << c.client;
        EXPECT_EQ(data(reply), c.answer) << c.client;
    }
    EXPECT_EQ(data(runOne("located", request(false))), real(false)) << "no type unless asked";
}

TEST_F(PlexauxWiFiInfo, SecurityKindsAssociationAndInterfaces) {
    // WPA and WPA2 share type 2 with the SAE of the setup. The order matters at the end: OWE comes
    // last and stays the current state for the requests after the loop.
    for (auto [kind, value] : std::vector<std::pair<const char*, int64_t>>{
             {"EAP", 3}, {"WPA2", 2}, {"WPA", 2}, {"WEP", 1}, {"Open", 0}, {"OWE", 4}}) {
        associate(kind);
        EXPECT_EQ(data(runOne("located", request(true))), real(true, value)) << kind;
    }
    // Naming the device that is associated gives the same answer as naming none; 4 is the type of
    // the OWE network left by the loop.
    EXPECT_EQ(data(runOne("located", request(true, R"("interface-name": "en0")"))), real(true, 4));
    relm_object_t otherDevice = runOne("located", request(true, R"("interface-name": "en9")"));
    // An allowed client with no network to report gets 0 without data, which must stay distinct
    // from the 1 of a refused client.
    EXPECT_EQ(resultCode(otherDevice), 0);
    EXPECT_TRUE(data(otherDevice).isNone()) << "no such device: no network";

    // Keeps the device but leaves out "current", so the interface exists without being associated.
    ASSERT_TRUE(RadioraTestingWriteState({{"devices", FKValue(FKArray{FKValue("en0")})}}));
    relm_object_t none = runOne("located", request(true));
    EXPECT_EQ(resultCode(none), 0);
    EXPECT_TRUE(data(none).isNone()) << "not associated: 0 without data";
    // The answer for old SDKs does not depend on the Wi-Fi state, so it cannot tell such an app
    // whether there is a network.
    EXPECT_EQ(resultCode(runOne("old", request(true))), 0) << "the placeholder even so";
}

TEST_F(PlexauxWiFiInfo, InternalBuildsHonourThePrivateRightAndSwitzerlandSaysWLAN) {
    // Marks the device as an internal build. It is written before the first request of this test,
    // as is the region below.
    root_.write("etc/os_variant.conf", "has_internal_diagnostics = 1\n");
    ASSERT_TRUE(FKPropertyListWriteFile(FKDevicePath(kJTDeviceConfigurationPath),
                                        FKValue(FKDictionary{{"RegionCode", FKValue("CH")}}),
                                        FKPropertyListFormat::Binary));
    // The same client gets 1 in the decision chain test, so the build setting alone makes the
    // difference.
    EXPECT_EQ(data(runOne("captive", request(true))), real(true));
    // The region changes the placeholder's name and nothing else in it.
    EXPECT_EQ(data(runOne("old", request(true))), pseudo("WLAN"));
    // Several requests on one connection each get their own answer.
    auto replies = run("located", {request(true), request(false), request(true)});
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(data(replies[0]), real(true));
    EXPECT_EQ(data(replies[1]), real(false));
    EXPECT_EQ(data(replies[2]), real(true));
}

}  // namespace
