// The cache commands and the UUID resolver of the daemon, reached through relm messages from
// clients with different rights and observed through replies, files and notifications.
#include <gtest/gtest.h>

#include <cstring>

#include "PlexauxProcessSupport.h"
#include "fundra/FKFileManager.h"
#include "libproc/ElfBuildId.h"
#include "relm/FKRelmArgumentCodec.h"

namespace {

// Each test starts the daemon, sends it numbered cache commands as one of four clients and checks
// the reply code, the property lists under the device root and the posted notifications. The
// fixture's helpers first lay down what the daemon will look up, an executable at a platform path
// or the application registry, and turn a command 3 reply into comparable UUID texts. The steps of
// a test share one running daemon and its files, so later expectations rest on earlier commands
// and their order matters. Between them the tests cover who may change the cache, how identifiers
// resolve to UUIDs, and how the UUID cache file is rewritten.
constexpr const char* kCachePath = "/Library/Preferences/com.korvane.plexon.cache.plist";
constexpr const char* kUUIDCachePath = "/Library/Preferences/com.korvane.plexon.uuidcache.plist";

// The helpers that return a value check with EXPECT, because gtest's ASSERT macros return without
// a value and compile only in void functions. A failed check in them is therefore recorded while
// the test runs on.
class PlexauxCache : public PlexauxDaemon {
  protected:
    // The clients differ in entitlements alone. "almost" holds the privileged key with the text
    // "yes" instead of the boolean true, which must count as not holding it; "delegate" lacks the
    // privileged right but may be told the UUIDs of installed apps.
    void SetUp() override {
        startWithClients({
            {"admin", R"({"com.korvane.private.plexaux.privileged": true})"},
            {"plain", "{}"},
            {"almost", R"({"com.korvane.private.plexaux.privileged": "yes"})"},
            {"delegate", R"({"com.korvane.private.network.socket-delegate": true})"},
        });
    }

    // Places an ELF executable (a copy of the client) at a platform path; answers its UUID.
    std::string placeExecutable(const std::string& platformPath) {
        // The daemon is given platform paths, while std::filesystem needs the real file behind
        // them, so the path is mapped once and used for the copy and the UUID alike.
        std::string real = FKDevicePath(platformPath);
        std::filesystem::create_directories(std::filesystem::path(real).parent_path());
        std::filesystem::copy_file(PLEXAUX_TEST_CLIENT, real,
                                   std::filesystem::copy_options::overwrite_existing);
        FKUUID::Bytes bytes{};
        // The expected UUID is read from the placed copy itself, so no test has to carry a fixed
        // UUID that would change with every build of the client.
        EXPECT_TRUE(proc_elf_build_uuid(real.c_str(), bytes.data()));
        return FKUUID(bytes).UUIDString();
    }

    // The "cache-app-uuid" of a command 3 reply as UUID texts; nothing when absent.
    std::optional<std::vector<std::string>> appUUIDs(const std::string& client,
                                                     const std::string& keys) {
        // Command 3 must answer 0 here even when it yields no UUIDs; tests that expect a refusal
        // call runOne directly instead.
        relm_object_t reply = runOne(client, cacheCommand(3, keys));
        EXPECT_EQ(resultCode(reply), 0);
        relm_object_t data = relm_dictionary_get_dictionary(reply, "result-data");
        relm_object_t list = relm_dictionary_get_array(data, "cache-app-uuid");
        // A missing list and an empty one stay distinct: the first gives nullopt, the second an
        // empty vector.
        if (!list) return std::nullopt;
        std::vector<std::string> out;
        relm_array_apply(list, [&](size_t, const relm_object_t& u) {
            const uint8_t* b = relm_uuid_get_bytes(u);
            FKUUID::Bytes bytes{};
            // An element that yields no bytes leaves the array zeroed and still adds an entry, so
            // the list keeps its length and the comparison fails visibly.
            if (b) std::memcpy(bytes.data(), b, 16);
            out.push_back(FKUUID(bytes).UUIDString());
            return true;
        });
        return out;
    }

    void writeRegistry(const FKDictionary& apps) {
        // ASSERT_TRUE only leaves this helper; the calling test goes on after a failed write.
        ASSERT_TRUE(FKPropertyListWriteFile(FKDevicePath("/var/db/corvora/applications.plist"),
                                            FKValue(apps), FKPropertyListFormat::Binary));
    }
};

std::string ipv4Record(uint8_t last) {
    // 16 bytes: length, family 2, port, 4 address bytes, zeros.
    std::vector<uint8_t> r(16, 0);
    r[0] = 16, r[1] = 2, r[4] = 10, r[5] = 0, r[6] = 0, r[7] = last;
    return R"({"$data": ")" + relm::base64Encode(r) + R"("})";
}

// The table first builds up service S1 and the redirected addresses, mixing in calls that must be
// refused. The read-back then proves two things at once: accepted commands reached the store, and
// refused ones left no trace in it.
TEST_F(PlexauxCache, PrivilegedCommandsChangeTheStoreOthersAreRefused) {
    NotificationWatch changed("com.korvane.plexon.ondemandcachechanged");
    // The answer of this first call is dropped; the one that counts is asked for after the table,
    // when the admin's commands have run.
    changed.posted();
    const std::string routes =
        R"("cache-service": "S1", "cache-routes": {"included-routes": {"ipv4-subnets": {}}, "excluded-routes": [1]})";
    // Rows run in order against one store. For example, en0 is sent the same address twice and
    // must end up with one entry, and en1 is added by command 5 only to be removed by command 7. A
    // command 7 for an interface that isn't there still answers 0, and command 8 is open to the
    // plain client.
    struct Case {
        const char* client;
        std::string message;
        int64_t code;
    } cases[] = {
        {"plain", cacheCommand(2, routes), 22},
        {"almost", cacheCommand(2, routes), 22},
        {"admin", cacheCommand(2, R"("cache-service": "S1")"), 22},
        {"admin", cacheCommand(2, routes), 0},
        {"admin", cacheCommand(9, R"("cache-service": "S1", "cache-match-domains": ["a.example"])"),
         0},
        {"plain", cacheCommand(9, R"("cache-service": "S1", "cache-match-domains": ["b"])"), 22},
        {"admin",
         cacheCommand(
             4,
             R"("cache-service": "S1", "cache-interface-name": "en0", "cache-domain-dictionaries": [{"d": 1}])"),
         0},
        {"admin",
         cacheCommand(
             4,
             R"("cache-service": "S1", "cache-interface-name": "en0", "cache-domain-dictionaries": "x")"),
         22},
        {"admin",
         cacheCommand(
             5, R"("cache-interface-name": "en0", "cache-redirected-address": )" + ipv4Record(7)),
         0},
        {"admin",
         cacheCommand(
             5, R"("cache-interface-name": "en0", "cache-redirected-address": )" + ipv4Record(7)),
         0},
        {"admin",
         cacheCommand(
             5, R"("cache-interface-name": "en1", "cache-redirected-address": )" + ipv4Record(8)),
         0},
        {"plain",
         cacheCommand(
             5, R"("cache-interface-name": "en0", "cache-redirected-address": )" + ipv4Record(9)),
         22},
        {"admin",
         cacheCommand(
             5,
             R"("cache-interface-name": "en0", "cache-redirected-address": {"$data": "EAEAAAAAAAAAAAAAAAAAAA=="})"),
         22},
        {"admin",
         cacheCommand(
             5,
             R"("cache-interface-name": "en0", "cache-redirected-address": {"$data": "DwIAAAoAAAgAAAAAAAAA"})"),
         22},
        {"admin",
         cacheCommand(
             5,
             R"("cache-interface-name": "en0", "cache-redirected-address": {"$data": "HB4AAAAAAAAAAAAAAAAAAA=="})"),
         22},
        {"admin", cacheCommand(7, R"("cache-interface-name": "en1")"), 0},
        {"admin", cacheCommand(7, R"("cache-interface-name": "nothing-here")"), 0},
        {"plain", cacheCommand(7, R"("cache-interface-name": "en0")"), 22},
        {"plain", cacheCommand(0), 22},
        {"plain", cacheCommand(6), 22},
        {"plain", cacheCommand(10), 22},
        {"plain", cacheCommand(8), 0},
    };
    for (const Case& c : cases) {
        // All rows share the same expectation, so the message in the trace is what identifies the
        // failing one.
        SCOPED_TRACE(c.message);
        EXPECT_EQ(resultCode(runOne(c.client, c.message)), c.code) << c.client;
    }
    EXPECT_TRUE(changed.posted());

    // Command 1 reads back for anyone; the file holds the same.
    relm_object_t read = runOne("plain", cacheCommand(1));
    ASSERT_EQ(resultCode(read), 0);
    // The reply is converted to an FKValue so that it can be compared directly with the property
    // list read from disk.
    FKValue data = FKRelmValueFromMessageValue(relm_dictionary_get_value(read, "result-data"));
    FKValue entry = data.objectForKey("services").objectForKey("S1").objectForKey("VPN");
    // The plain client's later attempt to set "b" was refused, so the admin's list is unchanged.
    EXPECT_EQ(entry.objectForKey("match-domains"), FKValue(FKArray{FKValue("a.example")}));
    EXPECT_TRUE(entry.objectForKey("included-routes").isDictionary());
    EXPECT_EQ(entry.objectForKey("en0").objectForKey("service-domain-info").count(), 1u);
    FKValue addresses = data.objectForKey("redirected-addresses")
                            .objectForKey("en0")
                            .objectForKey("ipv4-subnets")
                            .objectForKey("subnet-addresses");
    EXPECT_EQ(addresses, FKValue(FKArray{FKValue(FKData{10, 0, 0, 7})})) << "no duplicates";
    // Command 7 removes the whole entry of en1, not just its address.
    EXPECT_TRUE(data.objectForKey("redirected-addresses").objectForKey("en1").isNone());
    EXPECT_EQ(plist(kCachePath).objectForKey("services"), data.objectForKey("services"));

    // Routes without excluded ones drop the stored excluded routes; the clearing form of
    // command 4 removes the interface's domain list, and a second clear finds nothing.
    EXPECT_EQ(
        resultCode(runOne(
            "admin",
            cacheCommand(2, R"("cache-service": "S1", "cache-routes": {"included-routes": 1})"))),
        0);
    // Leaving out "cache-domain-dictionaries" is what makes this the clearing form. The same key
    // with a value of the wrong type was refused in the table above.
    const std::string clear = R"("cache-service": "S1", "cache-interface-name": "en0")";
    EXPECT_EQ(resultCode(runOne("admin", cacheCommand(4, clear))), 0);
    EXPECT_EQ(resultCode(runOne("admin", cacheCommand(4, clear))), 22);
    // The entry is read again from the file, because the earlier value was taken before these
    // commands.
    entry = plist(kCachePath).objectForKey("services").objectForKey("S1").objectForKey("VPN");
    EXPECT_TRUE(entry.objectForKey("excluded-routes").isNone());
    EXPECT_TRUE(entry.objectForKey("en0").objectForKey("service-domain-info").isNone());
}

// Identifiers are tried from the simplest case to the rarer ones: a program name, a prefixed name,
// a chain of rewrites, an installed app, and last an unknown identifier with synthesis allowed.
TEST_F(PlexauxCache, TheResolverFindsProgramsAppsAndRewritesAndRecordsAnswers) {
    std::string libexec = placeExecutable("/usr/libexec/netprobe");
    std::string relmctl = placeExecutable("/usr/bin/relmctl");
    // Three different UUIDs are needed to make the reversed order of the answer visible.
    FKUUID first = FKUUID::UUID(), second = FKUUID::UUID(), third = FKUUID::UUID();
    writeRegistry(
        {{"com.example.app",
          FKValue(FKDictionary{{"imageUUIDs", FKValue(FKArray{FKValue(first), FKValue(second),
                                                              FKValue(third)})}})}});

    using List = std::optional<std::vector<std::string>>;
    // Programs by name in the standard directories, and through the system prefixes.
    EXPECT_EQ(appUUIDs("plain", R"("cache-signing-identifier": "netprobe")"), List({libexec}));
    // The part before "netprobe" is a system prefix; without it the lookup is the same as the one
    // above.
    EXPECT_EQ(appUUIDs("plain", R"("cache-signing-identifier": "com.korvane.skelra.netprobe")"),
              List({libexec}));
    // A team prefix is taken away at depth 0 only when it is 10 capitals or digits.
    EXPECT_EQ(appUUIDs("plain", R"("cache-signing-identifier": "ABCDE12345.relmctl")"),
              List({relmctl}));
    // "ABCDe12345" also has ten characters, but the lower-case e disqualifies it, so the prefix
    // stays and relmctl is not found.
    EXPECT_EQ(appUUIDs("plain", R"("cache-signing-identifier": "ABCDe12345.relmctl")"), List({}));
    // Depth 10 still resolves, depth 11 is refused.
    EXPECT_EQ(appUUIDs("plain", R"("cache-signing-identifier": "com.korvane.test-tool.2")"),
              List({relmctl}));
    EXPECT_EQ(appUUIDs("plain", R"("cache-signing-identifier": "com.korvane.test-tool.1")"),
              List({}));

    // Installed apps: their image UUIDs, last first, for entitled callers only.
    EXPECT_EQ(appUUIDs("delegate", R"("cache-signing-identifier": "com.example.app")"),
              List({third.UUIDString(), second.UUIDString(), first.UUIDString()}));
    FKValue stored =
        plist(kUUIDCachePath).objectForKey("uuid-mappings").objectForKey("com.example.app");
    // All three UUIDs are recorded under the app's identifier. The value is kept to check that the
    // refused request below changes nothing.
    EXPECT_EQ(stored.count(), 3u);
    EXPECT_EQ(appUUIDs("plain", R"("cache-signing-identifier": "com.example.app")"), std::nullopt);
    EXPECT_EQ(plist(kUUIDCachePath).objectForKey("uuid-mappings").objectForKey("com.example.app"),
              stored)
        << "a refused answer keeps the stored mapping";

    // Synthesis for unknown identifiers, a new UUID every time.
    auto a = appUUIDs(
        "plain", R"("cache-signing-identifier": "com.unknown", "cache-allow-synthesis": true)");
    auto b = appUUIDs(
        "plain", R"("cache-signing-identifier": "com.unknown", "cache-allow-synthesis": true)");
    // Both optionals must hold a list before they are dereferenced below.
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->size(), 1u);
    EXPECT_NE(*a, *b);
    FKValue synthesized =
        plist(kUUIDCachePath).objectForKey("synthesized-uuid-mappings").objectForKey("com.unknown");
    ASSERT_TRUE(synthesized.isData());
    // The file stores raw UUID bytes, not text. They match b, so the second synthesis replaced the
    // first.
    EXPECT_EQ(
        FKUUID(*reinterpret_cast<const FKUUID::Bytes*>(synthesized.asData()->data())).UUIDString(),
        (*b)[0]);
    EXPECT_TRUE(plist(kUUIDCachePath).objectForKey("os-version").isString());

    // Command 3 refuses a missing or oversized identifier.
    EXPECT_EQ(resultCode(runOne("plain", cacheCommand(3))), 22);
    // The identifier is 2000 characters long; the test shows that this is too long, not where the
    // limit lies.
    EXPECT_EQ(resultCode(runOne("plain", cacheCommand(3, R"("cache-signing-identifier": ")" +
                                                             std::string(2000, 'a') + "\""))),
              22);
}

// The same message is sent by two clients. "com.none" resolves to nothing by itself, so a UUID in
// the answer can only come from the given path.
TEST_F(PlexauxCache, AGivenExecutablePathCountsOnlyForEntitledCallersAndBelowTheRoot) {
    std::string tool = placeExecutable("/opt/tools/probe");
    using List = std::optional<std::vector<std::string>>;
    const std::string keys =
        R"("cache-signing-identifier": "com.none", "cache-executable-path": "/opt/tools/probe")";
    EXPECT_EQ(appUUIDs("delegate", keys), List({tool}));
    EXPECT_EQ(appUUIDs("plain", keys), List({}))
        << "the path of a caller without the right is ignored";
    // A link out of the root, or a directory, is refused.
    std::filesystem::create_symlink("/proc/self/exe", FKDevicePath("/opt/tools/outside"));
    // The link lies inside the device root but leads to /proc/self/exe outside it, so the daemon
    // has to judge the target and not just the path's text.
    EXPECT_EQ(
        resultCode(runOne(
            "delegate",
            cacheCommand(
                3,
                R"("cache-signing-identifier": "x", "cache-executable-path": "/opt/tools/outside")"))),
        22);
    EXPECT_EQ(
        resultCode(runOne(
            "delegate",
            cacheCommand(
                3, R"("cache-signing-identifier": "x", "cache-executable-path": "/opt/tools")"))),
        22);
}

// The generation is the state value of the notification. One command 3 brings it to 1 and the
// clearing command 8 to 2, so a listener can tell that the file changed again.
TEST_F(PlexauxCache, EveryUUIDCacheWritePublishesTheNextGenerationAndTheInitCommandEmptiesIt) {
    NotificationWatch generation("com.korvane.plexon.uuidcache");
    generation.posted();
    // This fills the other cache file, which the command 3 and command 8 checks leave alone; its
    // "app-paths" entry is there for the init command at the end.
    FKPropertyListWriteFile(
        FKDevicePath(kCachePath),
        FKValue(FKDictionary{
            {"app-paths", FKValue(FKDictionary{{"com.a", FKValue(FKArray{FKValue("/x")})}})}}),
        FKPropertyListFormat::Binary);
    EXPECT_EQ(
        resultCode(runOne("plain", cacheCommand(3, R"("cache-signing-identifier": "com.none")"))),
        0);
    EXPECT_TRUE(generation.posted());
    EXPECT_EQ(generation.state(), 1u);
    // Even an identifier that resolves to nothing is recorded, so the resolver writes the file and
    // the generation moves on.
    EXPECT_TRUE(
        plist(kUUIDCachePath).objectForKey("uuid-mappings").objectForKey("com.none").isArray());
    EXPECT_EQ(resultCode(runOne("plain", cacheCommand(8))), 0);
    EXPECT_EQ(generation.state(), 2u);
    EXPECT_TRUE(plist(kUUIDCachePath).objectForKey("uuid-mappings").isNone());

    initCommand();
    // The check polls because the file is emptied some time after the command is sent. A count of
    // 0 accepts a missing key as well as an empty dictionary.
    EXPECT_TRUE(
        eventually([&] { return plist(kCachePath).objectForKey("app-paths").count() == 0; }));
}

// The file starts with entries the daemon did not write, and it is replaced by hand halfway
// through. Each write must add its own mapping and carry over the rest as the file holds it at
// that moment.
TEST_F(PlexauxCache, UUIDCacheWritesKeepWhatTheFileHoldsAndFollowOtherWriters) {
    // The file holds exactly what writing its whole contents at once gives.
    auto written = [this] {
        FKValue cache = plist(kUUIDCachePath);
        std::optional<FKData> bytes = FKReadFile(FKDevicePath(kUUIDCachePath));
        EXPECT_TRUE(bytes);
        // Comparing bytes and not just values also fixes the layout: a write that changes one
        // mapping must leave the same file as serialising everything anew.
        EXPECT_EQ(bytes, FKPropertyListSerialization::dataWithPropertyList(
                             cache, FKPropertyListFormat::Binary));
        return cache;
    };
    auto one = [](uint8_t b) { return FKValue(FKArray{FKValue(FKData(16, b))}); };
    ASSERT_TRUE(FKPropertyListWriteFile(
        FKDevicePath(kUUIDCachePath),
        FKValue(FKDictionary{
            {"os-version", FKValue("Old")},
            {"zz-other", FKValue(5)},
            {"uuid-mappings", FKValue(FKDictionary{{"com.b", one(1)}, {"com.z", one(2)}})}}),
        FKPropertyListFormat::Binary));
    ASSERT_EQ(
        resultCode(runOne("plain", cacheCommand(3, R"("cache-signing-identifier": "com.a")"))), 0);
    FKValue cache = written();
    // Recording a mapping does not touch an existing "os-version", nor a key such as "zz-other"
    // that the resolver has no use for.
    EXPECT_EQ(cache.objectForKey("os-version"), FKValue("Old"));
    EXPECT_EQ(cache.objectForKey("zz-other"), FKValue(5));
    // The new com.a joins com.b and com.z with an empty list, as it resolved to nothing.
    EXPECT_EQ(
        cache.objectForKey("uuid-mappings"),
        FKValue(FKDictionary{{"com.a", FKValue(FKArray{})}, {"com.b", one(1)}, {"com.z", one(2)}}));

    ASSERT_EQ(resultCode(runOne("plain", cacheCommand(3, R"("cache-signing-identifier": "com.s",
                                                             "cache-allow-synthesis": true)"))),
              0);
    cache = written();
    EXPECT_EQ(cache.objectForKey("synthesized-uuid-mappings").count(), 1u);
    // com.s is counted here too: the three earlier mappings plus its own make four, besides its
    // entry among the synthesized ones.
    EXPECT_EQ(cache.objectForKey("uuid-mappings").count(), 4u);

    // Another writer replaces the file: the next write starts from what it holds now.
    ASSERT_TRUE(FKPropertyListWriteFile(
        FKDevicePath(kUUIDCachePath),
        FKValue(FKDictionary{{"os-version", FKValue("New")}, {"uuid-mappings", FKValue("junk")}}),
        FKPropertyListFormat::Binary));
    ASSERT_EQ(
        resultCode(runOne("plain", cacheCommand(3, R"("cache-signing-identifier": "com.c")"))), 0);
    // The text "junk" gives way to a fresh dictionary with com.c alone. Neither the old mappings
    // nor the synthesized one return, so nothing is carried over from before the replacement.
    EXPECT_EQ(written(),
              FKValue(FKDictionary{
                  {"os-version", FKValue("New")},
                  {"uuid-mappings", FKValue(FKDictionary{{"com.c", FKValue(FKArray{})}})}}));
}

}  // namespace
