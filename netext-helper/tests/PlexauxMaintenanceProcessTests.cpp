// The configuration maintenance jobs of the daemon, started by the init command and by the test
// handler, observed in the configuration store file.
#include <gtest/gtest.h>

#include "PlexauxProcessSupport.h"
#include "plexon/PXConfigurationTesting.h"

namespace {

// Seeds a configuration store, sends maintenance requests to the running daemon from separate
// client processes, and reads the store file back to see what was removed. Requests go through
// clients whose rights differ: "admin" starts the init command and "tester" reaches the test
// handler. The work may finish after the reply, so the tests poll for the expected names. Each
// test must seed the store before its first request.
class PlexauxMaintenance : public PlexauxDaemon {
  protected:
    void SetUp() override {
        startWithClients({{"admin", R"({"com.korvane.private.plexaux.privileged": true})"},
                          {"tester", R"({"com.korvane.private.plexon.test-control": true})"}});
    }
    static PXConfigurationPtr make(const std::string& name, const std::string& app) {
        auto c = std::make_shared<PXConfiguration>();
        c->identifier = FKUUID::UUID();
        c->name = name;
        c->application = app;
        return c;
    }
    // Sorted, so comparisons do not depend on the order in which the daemon writes the store.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& c : PXTestingReadConfigurations()) out.push_back(c->name);
        std::sort(out.begin(), out.end());
        return out;
    }
    void allow(const std::string& app) {
        EXPECT_EQ(
            resultCode(runOne(
                "tester",
                R"({"delegate-class-id": {"$uint64": 11}, "operation": {"$uint64": 2}, "app-bundle-id": ")" +
                    app + "\"}")),
            0);
    }
};

TEST_F(PlexauxMaintenance, TheInitCommandRemovesUnsupportedVPNsAndRegistersAppGroups) {
    auto old = make("old", ""), current = make("current", "com.grouped");
    old->VPN = PXVPN{};
    // Protocol type 3 is the one expected to go. The second configuration differs in having type 1
    // and stays.
    old->VPN->protocol.type = 3;
    current->VPN = PXVPN{};
    current->VPN->protocol.type = 1;
    ASSERT_TRUE(PXTestingSeedConfigurations({old, current}));
    ASSERT_TRUE(FKPropertyListWriteFile(
        FKDevicePath("/var/db/corvora/applications.plist"),
        FKValue(FKDictionary{
            {"com.grouped",
             FKValue(FKDictionary{{"appGroups", FKValue(FKArray{FKValue("group.a")})}})}}),
        FKPropertyListFormat::Binary));
    initCommand();
    EXPECT_TRUE(eventually([&] { return names() == std::vector<std::string>{"current"}; }));
    // The group map is written to a different file from the store, so it needs its own wait.
    EXPECT_TRUE(eventually([&] {
        return plist("/Library/Preferences/com.korvane.plexon.plist")
                   .objectForKey("AppGroupMap")
                   .objectForKey("com.grouped") == FKValue(FKArray{FKValue("group.a")});
    }));
}

TEST_F(PlexauxMaintenance, ChangingTheAllowedContentFilterAppRemovesOneFilterOfThePreviousApp) {
    auto filter = [&](const std::string& name, const std::string& app) {
        auto c = make(name, app);
        c->contentFilter = PXPart{true, std::nullopt};
        return c;
    };
    // "a-vpn" belongs to com.a but has no content filter, so it shows that removal goes by filter
    // and not by application alone.
    ASSERT_TRUE(PXTestingSeedConfigurations({filter("a1", "com.a"), filter("a2", "com.a"),
                                             filter("b1", "com.b"), make("a-vpn", "com.a")}));
    const std::vector<std::string> all{"a-vpn", "a1", "a2", "b1"};
    allow("com.a");
    allow("com.a");
    // A later step that does remove something proves the earlier ones ran and removed nothing.
    allow("com.b");
    // Moving from com.a to com.b takes the store from four entries to three.
    EXPECT_TRUE(eventually([&] { return names().size() == 3; }));
    std::vector<std::string> left = names();
    // Either of the two com.a filters may go, so the test accepts both outcomes.
    EXPECT_TRUE(std::count(left.begin(), left.end(), "a1") +
                    std::count(left.begin(), left.end(), "a2") ==
                1);
    EXPECT_TRUE(std::count(left.begin(), left.end(), "a-vpn") == 1);
    allow("com.b");
    allow("");
    // Repeating com.b changes nothing. The empty name then replaces com.b, which removes "b1" and
    // leaves two entries.
    EXPECT_TRUE(eventually([&] { return names().size() == 2; }));
    left = names();
    EXPECT_EQ(std::count(left.begin(), left.end(), "b1"), 0);
    (void)all;
}

}  // namespace
