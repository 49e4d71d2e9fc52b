// The tracker handlers of the daemon: the merged list from the web list and app list fixtures,
// the trie file it writes, its notification, test domains, associated domains and the tracking
// domains apps declare, all through relm messages and files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "PlexauxProcessSupport.h"
#include "credora/CRDServiceDetails.h"
#include "credora/CRDTrackingDomainInfo.h"
#include "fundra/FKFileManager.h"
#include "plexon/PXResources.h"
#include "plexon/PXTrie.h"
#include "relm/FKRelmArgumentCodec.h"

namespace {

// Date of the last web list update; the tests expect the same number back as the trie's timestamp
// and as the state of the ready notification.
constexpr double kWebUpdate = 2000000000;  // newer than any file the test writes
constexpr const char* kTriePath = "/private/var/db/com.korvane.plexon.tracker-info";

// Fixture with one client per level of trust: "admin" holds the privileged entitlement, "tester"
// may send test domains and "app" has no entitlement. A test writes the list files first, sends a
// request as one of the clients, then checks both the reply and the trie file the daemon left
// under the device root.
class PlexauxTracker : public PlexauxDaemon {
  protected:
    void SetUp() override {
        startWithClients({{"admin", R"({"com.korvane.private.plexaux.privileged": true})"},
                          {"tester", R"({"com.korvane.private.plexon.test-control": true})"},
                          {"app", R"({})"}});
    }

    // One record of the web list. The source number decides whether the domain is used: the merged
    // list takes the records with source 1 and leaves out the one with source 0.
    static FKValue webRecord(const char* domain, const char* owner, int64_t source, bool block) {
        return FKValue(FKDictionary{{"domain", FKValue(domain)},
                                    {"owner", FKValue(owner)},
                                    {"source", FKValue(source)},
                                    {"canBlockRequest", FKValue(block)}});
    }
    void writeWebList() {
        // Three cases: a domain the app list also names, one that must be dropped for its source,
        // and one that needs conversion to ASCII. The last literal is split after \xBC because the
        // "c" that follows is a hexadecimal digit and would otherwise be read as part of the
        // escape.
        FKArray domains{webRecord("tracker.example", "Tracker Co", 1, true),
                        webRecord("skip.example", "Not Web", 0, false),
                        webRecord("b\xC3\xBC"
                                  "cher.example",
                                  "Books", 1, false)};
        ASSERT_TRUE(FKPropertyListWriteFile(
            FKDevicePath(kCRDTrackingDomainsPath),
            FKValue(FKDictionary{{"lastDatabaseUpdate", FKValue(FKDate(kWebUpdate))},
                                 {"canBlockRequestSupported", FKValue(true)},
                                 {"domains", FKValue(domains)}}),
            FKPropertyListFormat::Binary));
    }
    // The entries with "s" 2 are taken and noapp.example with "s" 1 is left out. tracker.example
    // repeats a web list domain under another owner, so the merge has to choose between "Tracker
    // Co" and "Other".
    void writeAppList() {
        // The constant is an absolute device path, while root_.write takes a path relative to the
        // root, hence the dropped leading slash.
        root_.write(std::string(kPXAppTrackingDomainsPath).substr(1),
                    R"({"tracker.example": {"n": "Other", "s": 2},
                        "app.example": {"n": "App Co", "s": 2},
                        "noapp.example": {"n": "Nobody", "s": 1}})");
    }
    void writeFixtures() {
        writeWebList();
        writeAppList();
    }

    // Builds the list request, command 1 of delegate class 12. The extra text is pasted in as raw
    // JSON members, so it must be valid without a leading comma or braces.
    static std::string fetch(const std::string& more = "") {
        return R"({"delegate-class-id": {"$uint64": 12}, "tracker-command": {"$uint64": 1})" +
               (more.empty() ? "" : ", " + more) + "}";
    }
    static FKValue value(const relm_object_t& reply, const char* key) {
        return FKRelmValueFromMessageValue(relm_dictionary_get_value(reply, key));
    }
    // Collects an array into a set, so order and repeats are not compared. A value that is no
    // array gives an empty set, which means that a check for an absent name also passes when the
    // whole list is missing; pair it with a check for a name that must be there.
    static std::set<std::string> names(const FKValue& array) {
        std::set<std::string> out;
        if (const FKArray* a = array.asArray())
            for (const FKValue& v : *a) out.insert(v.asString() ? *v.asString() : "?");
        return out;
    }
    std::string trie() const { return FKDevicePath(kTriePath); }
    // Identity of the trie file, 0 when there is none. A rebuild puts a new file in place, so an
    // unchanged inode shows that the old trie was kept even where both would carry the same stamp.
    ino_t trieInode() const {
        struct stat st {};
        return ::stat(trie().c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // Timestamp in the trie's header. An absent or malformed file gives UINT64_MAX and not 0,
    // because 0 is the real stamp of a trie built with test domains.
    uint64_t trieStamp() const {
        px_trie_t t;
        if (!px_trie_init_from_file(&t, trie().c_str())) return UINT64_MAX;
        uint64_t stamp = t.timestamp;
        px_trie_free(&t);
        return stamp;
    }
    // Ends the daemon without giving it a chance to clean up, so the lists in its memory are lost
    // while its files stay.
    void restartDaemon() {
        int64_t pid = launcher_.pidOf(kLabel);
        ASSERT_GT(pid, 0);
        ::kill(pid_t(pid), SIGKILL);
        // Waits until the launcher no longer reports the killed process, so that the next request
        // cannot be counted as answered by the old one.
        ASSERT_TRUE(eventually([&] { return launcher_.pidOf(kLabel) != pid; }));
    }
};

// Follows one fetch from the two fixture files to all its results: the dictionary, the sorted
// names, the two figures, the trie file and the notification.
TEST_F(PlexauxTracker, ListsTheMergedDomainsInAsciiFormWithTheirFiguresAndTrie) {
    writeFixtures();
    NotificationWatch ready("com.korvane.plexaux.tracker-info-ready");
    // Asked once before the request with the result dropped, so that the check at the end concerns
    // a post made since.
    ready.posted();

    relm_object_t reply = runOne("app", fetch());
    ASSERT_EQ(resultCode(reply), 0);
    FKValue dictionary = value(reply, "domain-dictionary");
    // Six records come in. skip.example and noapp.example fall out by source and the two for
    // tracker.example become one, which leaves three.
    EXPECT_EQ(dictionary.count(), 3u);
    // Named by both lists, so it has both flags. The owner and the blocking permission come from
    // the web record, and the app list's "Other" is discarded.
    EXPECT_EQ(dictionary.objectForKey("tracker.example"),
              FKValue(FKDictionary{{"owner", FKValue("Tracker Co")},
                                   {"can-block-request", FKValue(true)},
                                   {"is-web-list", FKValue(true)},
                                   {"is-app-list", FKValue(true)}}));
    // A list that does not name the domain leaves its flag out altogether, whereas
    // can-block-request is present even when false.
    EXPECT_EQ(dictionary.objectForKey("app.example"),
              FKValue(FKDictionary{{"owner", FKValue("App Co")},
                                   {"can-block-request", FKValue(false)},
                                   {"is-app-list", FKValue(true)}}));
    // The dictionary is keyed by the converted name; the owner is still found from the record
    // under the original spelling.
    EXPECT_EQ(dictionary.objectForKey("xn--bcher-kva.example").objectForKey("owner"),
              FKValue("Books"));
    EXPECT_EQ(names(value(reply, "sorted-domains")),
              (std::set<std::string>{"tracker.example", "app.example", "xn--bcher-kva.example"}));
    // Every reversed name begins "elpmaxe."; owners count in the byte figure except under a
    // converted name: (10 + 30 + 2) + (6 + 22 + 2) + (0 + 42 + 2).
    EXPECT_EQ(value(reply, "unique-prefix-count"), FKValue(int64_t{1}));
    // The names have 15, 11 and 21 characters at two bytes each, plus two bytes per name, so the
    // sums are 42, 30 and 44. "Books" adds nothing because its owner is stored under the
    // unconverted name.
    EXPECT_EQ(value(reply, "total-byte-count"), FKValue(int64_t{116}));

    EXPECT_EQ(trieStamp(), uint64_t(kWebUpdate));
    px_trie_t t;
    ASSERT_TRUE(px_trie_init_from_file(&t, trie().c_str()));
    px_tracker_match match;
    // Only the parent tracker.example is in the trie; a subdomain must find it.
    EXPECT_TRUE(px_tracker_lookup(&t, "cdn.tracker.example", &match));
    EXPECT_EQ(match.owner, "Tracker Co");
    EXPECT_FALSE(px_tracker_lookup(&t, "skip.example", &match));
    px_trie_free(&t);
    EXPECT_TRUE(ready.posted());
    // The notification's state carries the stamp, so a listener can learn which list is ready
    // without opening the file.
    EXPECT_EQ(ready.state(), uint64_t(kWebUpdate));
}

// Follows the trie file through its life: built by the init command, kept by a plain request,
// replaced for test domains and restored by the next process. The steps depend on each other,
// since the inode and the cached list of one are the starting point of the next.
TEST_F(PlexauxTracker, KeepsAnUpToDateTrieAndRebuildsForTestDomainsOnlyForTestControlClients) {
    writeFixtures();
    initCommand();
    // The build is awaited by polling. Until the file can be read the stamp is UINT64_MAX, so the
    // wait cannot end too early.
    ASSERT_TRUE(eventually([&] { return trieStamp() == uint64_t(kWebUpdate); }));
    ino_t built = trieInode();

    // The init command's build serves no list: the first request builds it, keeping the trie.
    ASSERT_EQ(resultCode(runOne("app", fetch())), 0);
    EXPECT_EQ(trieInode(), built);

    relm_object_t test = runOne("tester", fetch(R"("test-domains": ["Test.Example"])"));
    ASSERT_EQ(resultCode(test), 0);
    // The dictionary keeps the spelling of the request, while the sorted names hold it in lower
    // case. A test domain counts as part of both lists and gets a fixed owner.
    EXPECT_EQ(value(test, "domain-dictionary").objectForKey("Test.Example"),
              FKValue(FKDictionary{{"owner", FKValue("<Test Owner>")},
                                   {"can-block-request", FKValue(false)},
                                   {"is-web-list", FKValue(true)},
                                   {"is-app-list", FKValue(true)}}));
    EXPECT_TRUE(names(value(test, "sorted-domains")).count("test.example"));
    EXPECT_NE(trieInode(), built) << "test domains always rebuild";
    EXPECT_EQ(trieStamp(), 0u) << "a test trie never passes for the real list's";
    ino_t testTrie = trieInode();

    // A client without the test-control entitlement gets a normal answer with its test domains
    // ignored. The earlier test.example is still listed because the same process goes on serving
    // the list it built last.
    relm_object_t refused = runOne("app", fetch(R"("test-domains": ["evil.example"])"));
    ASSERT_EQ(resultCode(refused), 0);
    EXPECT_FALSE(names(value(refused, "sorted-domains")).count("evil.example"));
    EXPECT_TRUE(names(value(refused, "sorted-domains")).count("test.example"));
    relm_object_t notArray = runOne("tester", fetch(R"("test-domains": "again.example")"));
    EXPECT_EQ(resultCode(notArray), 0);
    EXPECT_FALSE(names(value(notArray, "sorted-domains")).count("again.example"));
    EXPECT_EQ(trieInode(), testTrie) << "a value that is no array rebuilds nothing";

    // The next process's build replaces the test trie with the real list.
    restartDaemon();
    initCommand();
    EXPECT_TRUE(eventually([&] { return trieStamp() == uint64_t(kWebUpdate); }));

    // A newer test app list does not move the stamp while the web list is newer still.
    root_.write(std::string(kPXTestAppTrackingDomainsPath).substr(1),
                R"({"testapp.example": {"n": "Test App", "s": 2}})");
    NotificationWatch ready("com.korvane.plexaux.tracker-info-ready");
    // An empty array is still an array, so it asks for a rebuild, and this is what brings in the
    // test app list written just before.
    relm_object_t withTestList = runOne("tester", fetch(R"("test-domains": [])"));
    ASSERT_EQ(resultCode(withTestList), 0);
    EXPECT_TRUE(names(value(withTestList, "sorted-domains")).count("testapp.example"));
    EXPECT_EQ(ready.state(), uint64_t(kWebUpdate));
}

// Both lists are needed for a build. Each is missing in turn, then the app list is cut off in the
// middle, and the result is 2 (ENOENT) each time with no trie file written.
TEST_F(PlexauxTracker, WithoutAWebListNothingIsBuiltAndTheListIsMissing) {
    writeAppList();
    EXPECT_EQ(resultCode(runOne("app", fetch())), 2);
    EXPECT_EQ(trieInode(), 0u);
    writeWebList();
    FKFileManager::defaultManager()->removeItemAtPath(FKDevicePath(kPXAppTrackingDomainsPath));
    EXPECT_EQ(resultCode(runOne("app", fetch())), 2) << "no app list stops the build too";
    root_.write(std::string(kPXAppTrackingDomainsPath).substr(1), "{\"a\": ");
    EXPECT_EQ(resultCode(runOne("app", fetch())), 2) << "an invalid app list stops the build";
    EXPECT_EQ(trieInode(), 0u);
    // The same process answers once the file is valid, so an earlier failure must not be
    // remembered.
    writeAppList();
    EXPECT_EQ(resultCode(runOne("app", fetch())), 0);
}

TEST_F(PlexauxTracker, AnswersApprovedAssociatedDomainsAndDeclaredTrackingDomains) {
    auto claim = [](const char* domain, bool approved) {
        return FKValue(FKDictionary{{"domain", FKValue(domain)}, {"approved", FKValue(approved)}});
    };
    // The claims are out of order, name b.example twice in different case and include an
    // unapproved one; the second app has no approved claim at all.
    ASSERT_TRUE(FKPropertyListWriteFile(
        FKDevicePath(kCRDAssociatedDomainsPath),
        FKValue(
            FKDictionary{{"com.example.app",
                          FKValue(FKArray{claim("B.example", true), claim("a.example", true),
                                          claim("c.example", false), claim("b.example", true)})},
                         {"com.example.unapproved", FKValue(FKArray{claim("x.example", false)})}}),
        FKPropertyListFormat::Binary));
    // Command 2 of the same delegate class. An empty bundle leaves the key out of the message
    // instead of sending an empty string.
    auto associated = [](const std::string& bundle) {
        return R"({"delegate-class-id": {"$uint64": 12}, "tracker-command": {"$uint64": 2})" +
               (bundle.empty() ? "" : R"(, "bundle-id": ")" + bundle + "\"") + "}";
    };
    relm_object_t app = runOne("app", associated("com.example.app"));
    EXPECT_EQ(resultCode(app), 0);
    // Lower-cased, sorted and without repeats: B.example and b.example become one entry, and the
    // unapproved c.example is gone.
    EXPECT_EQ(value(app, "sorted-domains"),
              FKValue(FKArray{FKValue("a.example"), FKValue("b.example")}));
    relm_object_t unapproved = runOne("app", associated("com.example.unapproved"));
    EXPECT_EQ(resultCode(unapproved), 0);
    // An app whose claims are all unapproved gets success without the key, unlike an app with no
    // claims on file, which gets an empty array.
    EXPECT_FALSE(relm_dictionary_get_value(unapproved, "sorted-domains"));
    EXPECT_EQ(value(runOne("app", associated("com.example.none")), "sorted-domains"),
              FKValue(FKArray{}));
    // Without a bundle identifier the answer is 22 (EINVAL), the same as for the unknown command 9
    // below.
    EXPECT_EQ(resultCode(runOne("app", associated(""))), 22);
    EXPECT_EQ(
        resultCode(runOne(
            "app", R"({"delegate-class-id": {"$uint64": 12}, "tracker-command": {"$uint64": 9}})")),
        22);

    ASSERT_TRUE(FKPropertyListWriteFile(
        FKDevicePath("/var/db/corvora/applications.plist"),
        FKValue(FKDictionary{
            {"com.example.app",
             FKValue(FKDictionary{{"privacyTrackingDomains",
                                   FKValue(FKArray{FKValue("z.example"), FKValue("a.example")})}})},
            {"com.example.plain", FKValue(FKDictionary{})}}),
        FKPropertyListFormat::Binary));
    // Request of delegate class 13; a null bundle leaves the signing identifier out.
    auto declared = [](uint64_t check, const char* bundle) {
        return R"({"delegate-class-id": {"$uint64": 13}, "app-tracker-check": {"$uint64": )" +
               std::to_string(check) + "}" +
               (bundle ? R"(, "app-tracker-signing-identifier": ")" + std::string(bundle) + "\""
                       : "") +
               "}";
    };
    relm_object_t domains = runOne("app", declared(1, "com.example.app"));
    EXPECT_EQ(resultCode(domains), 0);
    // Declared domains come back in the order of the app's declaration, z before a, and not sorted
    // as the associated domains are.
    EXPECT_EQ(
        value(domains, "result-data"),
        FKValue(FKDictionary{{"app-tracker-domains",
                              FKValue(FKArray{FKValue("z.example"), FKValue("a.example")})}}));
    // With the check value 0 the request succeeds but the domains are withheld, although the app
    // declares some.
    relm_object_t unchecked = runOne("app", declared(0, "com.example.app"));
    EXPECT_EQ(resultCode(unchecked), 0);
    EXPECT_EQ(value(unchecked, "result-data"), FKValue(FKDictionary{}));
    EXPECT_EQ(value(runOne("app", declared(1, "com.example.plain")), "result-data"),
              FKValue(FKDictionary{}));
    // An app missing from the registry is an error, while an installed app that declares nothing
    // gets an empty dictionary.
    EXPECT_EQ(resultCode(runOne("app", declared(1, "com.example.missing"))), 22);
    EXPECT_EQ(resultCode(runOne("app", declared(1, nullptr))), 22);
}

}  // namespace
