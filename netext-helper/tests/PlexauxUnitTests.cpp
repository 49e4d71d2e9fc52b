// Pieces of the daemon tested inside the test process: the test app mapping, the settings array
// merge and the socket address records of the cache.
#include <gtest/gtest.h>

#include <map>

#include "EncodedMappings.h"
#include "PlexauxConfigurationMaintenance.h"
#include "PlexauxControlSettings.h"
#include "PlexauxServer.h"
#include "PlexauxTestSupport.h"
#include "ResolverTables.h"
#include "SocketAddressRecord.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKPropertyListSerialization.h"

namespace {

// Runs the mapping code in the test process against a temporary device root. The root is a member,
// so it exists before SetUp asks for the shared server and before a registry file is written.
class PlexauxUnit : public ::testing::Test {
  protected:
    void SetUp() override {
        auto server = PlexauxServer::sharedServer();
        ASSERT_TRUE(server);
        server->setRGAvailable();
    }
    // Replaces the whole registry file, so all the apps a test needs must go into one call.
    void writeRegistry(const FKDictionary& apps) {
        ASSERT_TRUE(FKPropertyListWriteFile(FKDevicePath("/var/db/corvora/applications.plist"),
                                            FKValue(apps), FKPropertyListFormat::Binary));
    }
    // A registry record of a content filter provider with the given mapping. The development and
    // production records differ in get-task-allow alone, which is left out and not set to false
    // for production.
    static FKValue app(bool development, const FKValue& mapping) {
        FKDictionary entitlements{{"com.korvane.developer.networking.plexon",
                                   FKValue(FKArray{FKValue("content-filter-provider")})}};
        if (development) entitlements["get-task-allow"] = FKValue(true);
        return FKValue(
            FKDictionary{{"entitlements", FKValue(entitlements)},
                         {"infoDictionary", FKValue(FKDictionary{{"PXTestAppMapping", mapping}})}});
    }
    // Keeps the order of the rules, so the comparisons also check where new rules are added.
    static std::vector<std::string> rules(const std::vector<PXAppRule>& list) {
        std::vector<std::string> out;
        for (const auto& r : list) out.push_back(r.matchSigningIdentifier);
        return out;
    }
    TempDeviceRoot root_;
};

TEST_F(PlexauxUnit, TheTestAppMappingAddsMissingRulesForDevelopmentProvidersOnly) {
    // The mapping goes from a configuration's external identifier to signing identifiers. The
    // number 5 in "ext1" is no string and must be skipped without losing the two names before it.
    FKValue mapping(FKDictionary{
        {"ext1", FKValue(FKArray{FKValue("com.a"), FKValue("com.b"), FKValue(int64_t{5})})},
        {"empty", FKValue(FKArray{})}});
    writeRegistry(
        {{"com.dev.provider", app(true, mapping)}, {"com.prod.provider", app(false, mapping)}});

    PXConfiguration filter;
    filter.externalIdentifier = "ext1";
    // The filter starts without per-app rules, so the mapping has to create that part before it
    // can add com.a and com.b.
    filter.contentFilter = PXPart{true, std::nullopt};
    applyTestAppMapping("com.dev.provider", filter);
    ASSERT_TRUE(filter.contentFilter->perApp);
    EXPECT_EQ(rules(filter.contentFilter->perApp->appRules),
              (std::vector<std::string>{"com.a", "com.b"}));

    PXConfiguration vpn;
    vpn.externalIdentifier = "ext1";
    vpn.appVPN = PXVPN{};
    // com.b already has a rule. It keeps its place and only com.a is appended, giving com.b,
    // com.a.
    vpn.appVPN->appRules = {PXAppRule{"com.b"}};
    applyTestAppMapping("com.dev.provider", vpn);
    EXPECT_EQ(rules(vpn.appVPN->appRules), (std::vector<std::string>{"com.b", "com.a"}))
        << "no second rule for an identifier that has one";

    PXConfiguration production = filter;
    // The copy carries the rules added above. They must be removed first, or the check that
    // production gains none would fail whatever the mapping did.
    production.contentFilter->perApp.reset();
    applyTestAppMapping("com.prod.provider", production);
    EXPECT_FALSE(production.contentFilter->perApp);

    PXConfiguration empty = production;
    // An empty list must not create the per-app part, because a part without rules is not the same
    // as no part. The provider that is not installed, tried next, must leave the configuration
    // alone too.
    empty.externalIdentifier = "empty";
    applyTestAppMapping("com.dev.provider", empty);
    EXPECT_FALSE(empty.contentFilter->perApp);
    applyTestAppMapping("com.not.installed", empty);
    EXPECT_FALSE(empty.contentFilter->perApp);
}

TEST(PlexauxPieces, SettingArraysMergeInOrderWithoutDuplicates) {
    auto a = [](std::initializer_list<const char*> items) {
        FKArray out;
        for (const char* i : items) out.emplace_back(i);
        return FKValue(out);
    };
    // Current items keep their order and new ones follow: b, c merged with a, b gives b, c, a.
    // When the current value is no array the incoming one is taken as it stands, so a, a keeps its
    // repeat; duplicates are judged against an existing array.
    struct Case {
        FKValue current, incoming, merged;
    } cases[] = {
        {a({"b", "c"}), a({"a", "b"}), a({"b", "c", "a"})},
        {a({}), a({"a"}), a({"a"})},
        {FKValue("text"), a({"a"}), a({"a"})},
        {FKValue(), a({"a", "a"}), a({"a", "a"})},
        {a({"x"}), a({}), a({"x"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mergeSettingArray(c.current, c.incoming), c.merged) << c.current;
}

// The data-usage services resolve to their fixed UUIDs; any other name, even one that only
// differs in case or by a suffix, to none.
TEST(PlexauxPieces, DataUsageServicesHaveFixedUUIDs) {
    // The UUIDs differ in the last digit alone, so two rows mixed up in the table show as a wrong
    // value and not as a failed lookup.
    const std::pair<const char*, const char*> cases[] = {
        {"com.korvane.datausage.mailaccounts", "6E1A5C02-3B51-4F1E-9A0C-11274D800101"},
        {"com.korvane.datausage.mms", "6E1A5C02-3B51-4F1E-9A0C-11274D800102"},
        {"com.korvane.datausage.ims", "6E1A5C02-3B51-4F1E-9A0C-11274D800103"},
        {"com.korvane.datausage.mediasync", "6E1A5C02-3B51-4F1E-9A0C-11274D800104"},
        {"com.korvane.datausage.cloudrestore", "6E1A5C02-3B51-4F1E-9A0C-11274D800105"},
        {"com.korvane.datausage.filesharing", "6E1A5C02-3B51-4F1E-9A0C-11274D800106"},
    };
    for (const auto& [identifier, uuid] : cases) {
        auto found = DataUsageUUIDTableLookup(identifier);
        // Must stop the test on a failed lookup, since the next line dereferences the result.
        ASSERT_TRUE(found) << identifier;
        EXPECT_EQ(*found, FKUUID::initWithUUIDString(uuid)) << identifier;
    }
    for (const char* other : {"", "com.korvane.datausage", "com.korvane.datausage.MMS",
                              "com.korvane.datausage.mms.extra", "com.korvane.plexaux"})
        EXPECT_FALSE(DataUsageUUIDTableLookup(other)) << other;
}

TEST(PlexauxPieces, SocketAddressRecordsAreCheckedBeforeTheirAddressIsTaken) {
    // Fills the given first bytes up with zeros to the wanted size. The length byte is part of
    // those first bytes, so a record can claim a length other than the one it has.
    auto record = [](std::vector<uint8_t> head, size_t size) {
        head.resize(size, 0);
        return head;
    };
    // The records follow the BSD socket address layout: length, family (2 for IPv4, 30 for IPv6),
    // then two port bytes. The IPv4 address starts at byte 4; the IPv6 one starts at byte 8, after
    // four bytes of flow information. The refused records break one rule each, such as 17 claimed
    // bytes in 16 of data, or an IPv6 family with the length of an IPv4 record.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
        FKData address;
    } cases[] = {
        {"IPv4", record({16, 2, 0, 80, 192, 168, 1, 9}, 16), true, {192, 168, 1, 9}},
        {"IPv6",
         record({28, 30, 0, 80, 0, 0, 0, 0, 0xfe, 0x80}, 28),
         true,
         {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"15 bytes", record({15, 2}, 15), false, {}},
        {"length byte beyond the data", record({17, 2}, 16), false, {}},
        {"other family", record({16, 1}, 16), false, {}},
        {"short IPv6", record({16, 30}, 16), false, {}},
        {"IPv6 claiming 16 bytes", record({16, 30}, 28), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FKData address;
        const char* key = nullptr;
        EXPECT_EQ(ParseSocketAddressRecord(c.bytes.data(), c.bytes.size(), &address, &key), c.ok);
        // The address is compared for accepted records only; what a refused record leaves in it is
        // not checked.
        if (c.ok) {
            EXPECT_EQ(address, c.address);
        }
    }
}

}  // namespace

// The encoded mappings hold exactly what writing each entry in key order gives, whatever order
// the entries come in and however their lengths change.
TEST(PlexauxEncodedMappings, HoldEveryEntryInKeyOrderThroughInsertsAndReplacements) {
    struct Step {
        const char* identifier;
        size_t length;
    };
    // Between them the steps insert at both ends and in the middle, and replace with equal,
    // longer, shorter and zero length. A replacement of another length moves the bytes of the
    // entries behind it, which is where offsets could go wrong.
    const Step steps[] = {
        {"com.m", 3}, {"com.z", 5}, {"com.a", 2},  // at the end, after, before
        {"com.n", 4}, {"com.m", 3},                // in the middle; replaced, same length
        {"com.m", 7}, {"com.a", 1}, {"com.z", 9},  // replaced longer, shorter, last
        {"com.n", 0}, {"com.b", 6},
    };
    EncodedMappings mappings;
    // The reference: a map sorted by key, from which the expected bytes are joined afresh after
    // each step.
    std::map<std::string, FKData> expected;
    uint8_t fill = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.identifier) + " " + std::to_string(step.length));
        // The fill value grows with each step, so replacing com.m by another three bytes is
        // visible although no length changes. After three steps the bytes are 3 3, 1 1 1, 2 2 2 2
        // 2 for com.a, com.m and com.z.
        FKData entry(step.length, fill++);
        mappings.set(step.identifier, entry);
        expected[step.identifier] = entry;
        FKData all;
        for (const auto& [identifier, bytes] : expected)
            all.insert(all.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(mappings.bytes(), all);
        // The size counts entries and not bytes: com.n set to length 0 adds no bytes but remains
        // an entry.
        EXPECT_EQ(mappings.size(), expected.size());
    }
}
