// The tracker list's pieces inside the test process: the prefix figure against a count over
// every pair, the app list reader, the ASCII conversion and the trie file's writer and reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <set>

#include "PlexauxTestSupport.h"
#include "TrackerDomainList.h"
#include "fundra/FKFileManager.h"
#include "plexon/PXTrie.h"
#include "relm/FKRelmArgumentCodec.h"

namespace {

// Reference for uniquePrefixCount: takes the longest common prefix of each pair and counts the
// distinct ones. For moc.a, moc.b and moc.ab these are "moc." and "moc.a", so 2. The names must be
// distinct, since a repeated name would count in full as its own prefix. The cost grows with the
// square of the list, which is fine for the sizes used here.
int64_t bruteForcePrefixCount(const std::vector<std::string>& names) {
    std::set<std::string> prefixes;
    for (size_t i = 0; i < names.size(); ++i)
        for (size_t j = 0; j < names.size(); ++j) {
            if (i == j) continue;
            size_t n = 0;
            while (n < names[i].size() && n < names[j].size() && names[i][n] == names[j][n]) ++n;
            if (n > 0) prefixes.insert(names[i].substr(0, n));
        }
    // A single name has no partner and so no common prefix, but the figure for it is defined as 1.
    if (prefixes.empty() && names.size() == 1) return 1;
    return int64_t(prefixes.size());
}

// The views point into the caller's strings, which outlive the call.
int64_t figure(const std::vector<std::string>& names) {
    return uniquePrefixCount(std::vector<std::string_view>(names.begin(), names.end()));
}

TEST(TrackerFigures, PrefixCountMatchesTheCountOverEveryPair) {
    EXPECT_EQ(figure({}), 0);
    EXPECT_EQ(figure({"moc.elpmaxe"}), 1);
    EXPECT_EQ(figure({"moc.a", "gro.b"}), 0) << "no common first letter";
    EXPECT_EQ(figure({"moc.a", "moc.b", "moc.ab"}),
              bruteForcePrefixCount({"moc.a", "moc.b", "moc.ab"}));

    // A fixed seed makes a failing round repeatable.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::set<std::string> distinct;
        size_t count = 1 + random() % 40;
        // Four letters in lengths of 1 to 8 give 87380 strings, so even 40 distinct ones are
        // always reached. The small alphabet is deliberate in effect: it makes shared and nested
        // prefixes common.
        while (distinct.size() < count) {
            std::string s;
            size_t length = 1 + random() % 8;
            for (size_t i = 0; i < length; ++i) s += "ab.c"[random() % 4];
            distinct.insert(s);
        }
        std::vector<std::string> names(distinct.begin(), distinct.end());
        // The set hands out its names sorted; shuffling checks that the figure does not depend on
        // the order of the input.
        std::shuffle(names.begin(), names.end(), random);
        ASSERT_EQ(figure(names), bruteForcePrefixCount(names)) << "round " << round;
    }
}

// Builds a list with mixed case, converted and refused names, then recomputes each figure from the
// resulting dictionary, so the check does not need to know in advance which names survive.
TEST(TrackerFigures, ABuildsFiguresMatchTheirDefinitionsOverItsAsciiNames) {
    TrackerWorkingList working;
    std::mt19937 random(11);
    for (int i = 0; i < 300; ++i) {
        std::string label;
        // The limit is drawn again on each pass, so a label has one to four letters. Upper and
        // lower case are mixed so that some names, such as Ab and aB, meet once lower-cased.
        for (int j = 0; j < 1 + int(random() % 4); ++j) label += "abcAB"[random() % 5];
        std::string name = label + (i % 3 ? ".example" : ".test");
        if (i % 10 == 0) name = "b\xC3\xBC" + name;        // converted
        if (i % 37 == 0) name = "bad n\xC3\xA4me" + name;  // refused
        // Every fourth owner is empty. The others end in a two-byte character, so counting UTF-8
        // bytes would give 7 where 6 UTF-16 units are expected.
        working[name] = {i % 4 ? "Owner\xC3\xA9" : "", 1, true, i % 2 == 0};
    }
    // This name and the converted form of the next one are the same, so two records compete for
    // one dictionary key.
    working["xn--bcher-kva.example"] = {"Listed", 2, false, false};  // meets a converted name
    working
        ["b\xC3\xBC"
         "cher.example"] = {"Converted", 1, true, true};

    TrackerDerivedList derived = deriveTrackerList(working);
    FKValue dictionary = FKRelmValueFromMessageValue(derived.domainDictionary);
    std::vector<std::string> reversed;
    int64_t bytes = 0;
    for (const auto& [ascii, entry] : *dictionary.asDictionary()) {
        // The owner is looked up under the ASCII name. A converted name usually finds none and
        // adds 0; xn--bcher-kva.example finds "Listed" and adds 6 + 42 + 2 = 50.
        auto owned = working.find(ascii);
        bytes += (owned != working.end() ? utf16Length(owned->second.owner) : 0) +
                 2 * int64_t(ascii.size()) + 2;
        // The prefix figure is taken over reversed names, where domains with the same ending share
        // a beginning.
        reversed.emplace_back(ascii.rbegin(), ascii.rend());
        // The refused names are the ones with a space, so none of them may appear.
        EXPECT_EQ(ascii.find(' '), std::string::npos);
    }
    EXPECT_EQ(derived.totalByteCount, bytes);
    EXPECT_EQ(derived.uniquePrefixCount, bruteForcePrefixCount(reversed));

    // The dictionary keeps upper case and may hold two spellings of a domain, while the array
    // holds lower case. The expected array is therefore made by lowering the keys and merging the
    // repeats.
    std::set<std::string> lowered;
    for (const auto& [ascii, entry] : *dictionary.asDictionary()) {
        std::string l = ascii;
        // std::tolower is undefined for negative values, hence the cast from char.
        for (char& c : l) c = char(std::tolower(static_cast<unsigned char>(c)));
        lowered.insert(l);
    }
    FKValue array = FKRelmValueFromMessageValue(derived.domainArray);
    std::set<std::string> listed;
    for (const FKValue& v : *array.asArray()) listed.insert(*v.asString());
    // The set drops repeats, so equal counts prove that the array had none.
    EXPECT_EQ(array.count(), listed.size()) << "each lower-cased name once";
    EXPECT_EQ(listed, lowered);
    EXPECT_EQ(derived.entries.size(), listed.size());
}

TEST(TrackerFigures, Utf16LengthCountsSurrogatePairsTwice) {
    EXPECT_EQ(utf16Length("Owner"), 5);
    // Seven bytes in UTF-8 but six units, as the two-byte letter is one unit. The four-byte
    // character in the next check lies beyond U+FFFF and takes two.
    EXPECT_EQ(utf16Length("Müller"), 6);
    EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80"), 2);
    EXPECT_EQ(utf16Length("\xE2\x82"), 2) << "a cut sequence counts byte by byte";
}

TEST(TrackerAppList, MergesAppDomainsAndRefusesMalformedLists) {
    TrackerWorkingList list;
    list["web.example"] = {"Web Owner", kTrackerSourceWeb, true, true};
    // The entries with "s" 2 and 3 are taken. The one with 1 is passed over without making the
    // list invalid, in contrast to the malformed lists below.
    ASSERT_TRUE(mergeAppDomainData(
        R"({"web.example": {"n": "Other", "s": 2}, "app.example": {"n": "App Co", "s": 3},
            "skipped.example": {"n": "Nobody", "s": 1}})",
        list));
    // A domain already known keeps its owner and gains the app source next to the web one.
    EXPECT_EQ(list["web.example"].source, kTrackerSourceWeb | kTrackerSourceApp);
    EXPECT_EQ(list["web.example"].owner, "Web Owner");
    EXPECT_EQ(list["app.example"].owner, "App Co");
    EXPECT_EQ(list["app.example"].source, 3u);
    EXPECT_EQ(list.count("skipped.example"), 0u);

    // One bad entry refuses the entire list: an entry that is no object, a missing or textual "s",
    // a numeric "n", or text after the closing brace.
    for (const char* bad : {"", "[]", "{", R"({"a.example": 3})", R"({"a.example": {"n": "x"}})",
                            R"({"a.example": {"n": 5, "s": 2}})", R"({"a.example": {"s": "2"}})",
                            R"({"a.example": {"s": 2}} trailing)"}) {
        TrackerWorkingList l;
        EXPECT_FALSE(mergeAppDomainData(bad, l)) << bad;
    }
}

TEST(TrackerPunycode, ConvertsNonAsciiNamesAndRefusesInvalidOnes) {
    PunycodeConverter converter;
    // Runs the validator with the converter as its callback and returns what was written. A
    // refused name has length 0 and so gives an empty string.
    auto convert = [&](const std::string& name) {
        char out[kPXTrackerMaxDomainLength];
        size_t n = px_tracker_validate_domain(name.data(), name.size(), out, sizeof out,
                                              [&](const char* s, size_t l, char* o, size_t c) {
                                                  return converter.punycodeName(s, l, o, c);
                                              });
        return std::string(out, n);
    };
    EXPECT_EQ(convert("b\xC3\xBC"
                      "cher.example"),
              "xn--bcher-kva.example");
    EXPECT_EQ(convert("plain.example"), "plain.example");
    EXPECT_EQ(convert("bad name.example"), "") << "a space is no domain letter";
    EXPECT_EQ(convert("b\xC3\xBC"
                      "cher_x.example"),
              "")
        << "STD3 rules refuse '_'";
    // The name is 262 bytes long before conversion, above the limit for a domain name.
    EXPECT_EQ(convert("\xC3\xBC" + std::string(260, 'a')), "") << "longer than a name may be";
}

class TrackerTrie : public ::testing::Test {
  protected:
    std::string path() const { return root_.path() + "/tracker-info"; }
    // Writes a trie file from the entries. The figures 3 and 100 are fixed and not derived from
    // them. A failed assertion here ends this helper but not the test that called it.
    void build(const std::vector<px_tracker_entry>& entries, uint64_t stamp) {
        int fd = ::open(path().c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(px_tracker_build_trie(entries, 3, 100, fd, stamp));
        ::close(fd);
    }
    TempDeviceRoot root_;
};

TEST_F(TrackerTrie, LooksUpHostsAndTheirParentsInTheMappedFile) {
    build({{"tracker.example", "Tracker Co", kPXTrackerWebList | kPXTrackerCanBlockRequest},
           {"ads.other.test", "Ads", kPXTrackerAppList},
           {"xn--bcher-kva.example", "Books", kPXTrackerWebList}},
          1234);
    px_trie_t trie;
    ASSERT_TRUE(px_trie_init_from_file(&trie, path().c_str()));
    EXPECT_EQ(trie.timestamp, 1234u);
    EXPECT_EQ(trie.domainCount, 3u);
    // This is the 3 handed over by build(), stored in the header as given; the reversed names
    // themselves share just one prefix.
    EXPECT_EQ(trie.prefixCount, 3u);

    px_tracker_match m;
    // The lookup ignores case and drops leading labels until a stored name fits, and the match
    // reports the stored spelling.
    ASSERT_TRUE(px_tracker_lookup(&trie, "cdn.Tracker.Example", &m));
    EXPECT_EQ(m.domain, "tracker.example");
    EXPECT_EQ(m.owner, "Tracker Co");
    EXPECT_EQ(m.flags, kPXTrackerWebList | kPXTrackerCanBlockRequest);
    EXPECT_TRUE(px_tracker_lookup(&trie, "ads.other.test", &m));
    EXPECT_FALSE(px_tracker_lookup(&trie, "other.test", &m))
        << "a parent is no match for its child";
    // Matching works on whole labels, so a piece of the stored name's first label is not enough.
    EXPECT_FALSE(px_tracker_lookup(&trie, "racker.example", &m));
    EXPECT_TRUE(px_tracker_lookup(&trie, "xn--bcher-kva.example", &m));
    ASSERT_TRUE(px_trie_domain_at(&trie, 0, &m));
    // Three entries have the indexes 0 to 2, so 3 is just past the end.
    EXPECT_FALSE(px_trie_domain_at(&trie, 3, &m));
    px_trie_free(&trie);
}

TEST_F(TrackerTrie, RefusesFilesThatAreNoWellFormedTrie) {
    build({{"tracker.example", "Tracker Co", 0}}, 1);
    auto bytes = FKReadFile(path());
    ASSERT_TRUE(bytes);
    px_trie_t trie;
    // The untouched bytes have to be accepted first, or the refusals below would prove nothing.
    ASSERT_TRUE(px_trie_init_from_bytes(&trie, bytes->data(), bytes->size()));

    // Each case spoils one property of a good file. There is a single entry, so the positions
    // after kPXTrieHeaderSize belong to its record, with the length of the name in bytes 8 and 9.
    struct Case {
        const char* what;
        std::function<void(FKData&)> spoil;
    } cases[] = {
        {"truncated", [](FKData& d) { d.pop_back(); }},
        {"longer", [](FKData& d) { d.push_back(0); }},
        {"magic", [](FKData& d) { d[0] ^= 1; }},
        {"version", [](FKData& d) { d[4] = 2; }},
        {"count", [](FKData& d) { d[16] = 200; }},
        {"name offset", [](FKData& d) { d[kPXTrieHeaderSize + 1] = 0x7f; }},
        {"owner length", [](FKData& d) { d[kPXTrieHeaderSize + 11] = 0x7f; }},
        {"empty name", [](FKData& d) { d[kPXTrieHeaderSize + 8] = d[kPXTrieHeaderSize + 9] = 0; }},
        {"header only", [](FKData& d) { d.resize(8); }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that the damage does not add up.
        FKData spoilt = *bytes;
        c.spoil(spoilt);
        EXPECT_FALSE(px_trie_init_from_bytes(&trie, spoilt.data(), spoilt.size())) << c.what;
    }
    EXPECT_FALSE(px_trie_init_from_file(&trie, (root_.path() + "/missing").c_str()));
    // Checked straight after the failed open, because later calls may change errno.
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
