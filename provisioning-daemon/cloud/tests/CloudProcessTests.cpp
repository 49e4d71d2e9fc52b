// Several devices, each a driver process on its own device root, on one cloud file: a member
// shares its zone with the home owner, the owner syncs its shared database, later syncs bring
// only later changes, two devices of one account make duplicate zones, and injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "fundra/DeviceRootTesting.h"
#include "fundra/RapidJson.h"
#include "system/ProgramRunTesting.h"

namespace {

constexpr const char* kHome = "11111111-2222-3333-4444-555555555555";
constexpr const char* kOwnerUser = "AAAAAAAA-0000-0000-0000-0000000000A0";
constexpr const char* kMia = "AAAAAAAA-0000-0000-0000-0000000000B0";
// The service IDs are 36 characters long, a length that PrivateZoneFaults relies on when it cuts
// an ID out of a cache entry.
constexpr const char* kSpotify = "5E1A0000-0000-4000-8000-000000000001";
constexpr const char* kTidal = "5E1A0000-0000-4000-8000-000000000002";
constexpr const char* kDeezer = "5E1A0000-0000-4000-8000-000000000003";

// One line of a driver's output. Answers carry `op` and events carry `event`, and the other stays
// empty. Fields missing from the output keep these defaults: `ok` is false, so an absent answer
// reads as a failure, and `reason` is -1.
struct Line {
    std::string op, event, domain, result;
    bool ok = false;
    int64_t code = 0;
    int64_t reason = -1;
};

// Turns text into a JSON string with its quotes and escapes. It puts paths into operations, and it
// also builds the expected value for a `result`, which keeps its quotes.
std::string quote(const std::string& s) {
    FKJsonStringBuffer b;
    FKJsonWriter<FKJsonStringBuffer> w(b);
    w.String(s.c_str());
    return b.GetString();
}

// Each device is a directory under one temporary root, and each run() starts a new driver process
// on it. What a device knows from an earlier run therefore comes from the files under its root and
// from the shared cloud file.
class CloudDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = std::make_unique<FKTemporaryDeviceRoot>("cloud-devices");
        invitations_ = base_->path() + "/invitations";
        std::filesystem::create_directories(invitations_);
    }
    void TearDown() override { base_.reset(); }

    // A device root of `account` on the shared cloud file.
    std::string device(const std::string& name, const std::string& account) {
        std::string root = base_->path() + "/" + name;
        // The devices name the same cloud file but have their own root and name. Two names with
        // the same account, such as "hub" and "tv", are two devices of one account.
        base_->write(name + "/etc/cirrak.conf", "cloud_file = " + base_->path() +
                                                    "/cloud/cloud.db\naccount = " + account +
                                                    "\ndevice = " + name + "\n");
        base_->write(name + "/etc/log.conf", "stderr = 0\n");
        return root;
    }
    // Common first operations: the home, the catalogue and the journal.
    std::string prologue(bool owner) {
        // Goes at the front of each run, since a new process has to be told the home, the
        // catalogue and the journal setting again. The text ends with a comma, so at least one
        // operation must follow it.
        return R"({"op":"home","home":")" + std::string(kHome) + R"(","owner":)" +
               (owner ? "true" : "false") + R"(,"users":[")" + kOwnerUser + R"(",")" + kMia +
               R"("],"invitations":)" + quote(invitations_) + R"(},
            {"op":"catalogue","entries":[{"id":")" +
               kSpotify + R"(","name":"Spotify","bundle":"com.spotify"},{"id":")" + kTidal +
               R"(","name":"Tidal","bundle":"com.tidal"},{"id":")" + kDeezer +
               R"(","name":"Deezer","bundle":"com.deezer"}]},
            {"op":"journal","enable":true},)";
    }
    // Writes the operations as one JSON array, runs the driver to its end and parses its output
    // line by line. A bad exit status or an unreadable line is recorded as a failure, but the
    // remaining lines are still returned.
    std::vector<Line> run(const std::string& root, const std::string& ops) {
        // Tests run drivers from several threads at once: each run needs a file of its own.
        static std::atomic<int> n{0};
        std::string file = base_->path() + "/ops-" + std::to_string(++n) + ".json";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the driver opens it.
        std::ofstream(file) << "[" << ops << "]";
        ProgramRun r = RunProgram(CLOUD_DRIVER_PROGRAM, {CLOUD_DRIVER_PROGRAM, root, file});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<Line> lines;
        for (const auto& text : r.outLines()) {
            FKJsonDocument d;
            d.Parse(text.c_str());
            if (d.HasParseError() || !d.IsObject()) {
                ADD_FAILURE() << "not a JSON line: " << text;
                continue;
            }
            Line l;
            // Each member is tested first because lines differ in what they carry, and reading an
            // absent member is an error in RapidJSON.
            if (d.HasMember("op")) l.op = d["op"].GetString();
            if (d.HasMember("event")) l.event = d["event"].GetString();
            if (d.HasMember("ok")) l.ok = d["ok"].GetBool();
            if (d.HasMember("domain")) l.domain = d["domain"].GetString();
            if (d.HasMember("code")) l.code = d["code"].GetInt64();
            if (d.HasMember("reason")) l.reason = d["reason"].GetInt64();
            if (d.HasMember("result")) {
                // A result may be a string, a number, an object or an array, so it is kept as JSON
                // text. A string keeps its quotes: a zone named Z is stored as three characters.
                FKJsonStringBuffer b;
                FKJsonWriter<FKJsonStringBuffer> w(b);
                d["result"].Accept(w);
                l.result = b.GetString();
            }
            lines.push_back(l);
        }
        return lines;
    }
    // Gives the newest answer of an operation. If there is none, it returns an empty Line with
    // `ok` false and no result, so the caller's check fails and nothing crashes. The reference
    // points into `lines`, which must outlive it.
    static const Line& last(const std::vector<Line>& lines, const std::string& op) {
        static const Line none;
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->op == op) return *it;
        return none;
    }
    // The k-th answer (from 0) of the operation.
    static const Line& nth(const std::vector<Line>& lines, const std::string& op, size_t k) {
        static const Line none;
        // `k` is lowered at matching lines only, because && stops before it at the others. With k
        // = 1 the first match compares 1 and leaves 0, and the second compares 0 and is returned.
        for (const auto& l : lines)
            if (l.op == op && k-- == 0) return l;
        return none;
    }
    // Splits a JSON array into texts: strings lose their quotes and other values stay JSON. Text
    // that is not an array gives an empty list.
    static std::vector<std::string> array(const std::string& json) {
        FKJsonDocument d;
        d.Parse(json.c_str());
        std::vector<std::string> out;
        if (d.IsArray())
            for (const auto& v : d.GetArray()) {
                FKJsonStringBuffer b;
                FKJsonWriter<FKJsonStringBuffer> w(b);
                v.Accept(w);
                out.push_back(v.IsString() ? v.GetString() : b.GetString());
            }
        return out;
    }
    // Checks the answers and passes over events, which have no `op`.
    static void expectAllOk(const std::vector<Line>& lines) {
        for (const auto& l : lines)
            if (!l.op.empty()) {
                EXPECT_TRUE(l.ok) << l.op << " " << l.domain << " " << l.code;
            }
    }
    // Builds one operation without a comma at the end, so callers place the commas between
    // operations themselves.
    static std::string addOp(const char* service, const std::string& account) {
        return R"({"op":"add","home":")" + std::string(kHome) + R"(","user":")" + kMia +
               R"(","service":")" + service + R"(","account":")" + account + R"("})";
    }
    // The member's zone with two services and a default, shared with the owner; the owner
    // accepts and syncs its shared database.
    void shareMemberZone(const std::string& member, const std::string& owner) {
        // The invitation travels as a file. The member's driver has ended before the owner's
        // starts, so the file is complete when it is accepted.
        std::string invitation = base_->path() + "/first.invitation";
        auto m =
            run(member, prologue(false) + R"({"op":"zone","create":true,"home":")" + kHome +
                            R"(","user":")" + kMia + R"("},)" + addOp(kSpotify, "mia-s") + "," +
                            addOp(kTidal, "mia-t") + R"(,{"op":"setDefault","home":")" + kHome +
                            R"(","user":")" + kMia + R"(","service":")" + kSpotify +
                            R"("},{"op":"share","home":")" + kHome + R"(","user":")" + kMia +
                            R"(","participant":"owner","invitation":)" + quote(invitation) + "}");
        expectAllOk(m);
        auto o = run(owner, prologue(true) + R"({"op":"accept","invitation":)" + quote(invitation) +
                                R"(},{"op":"refresh","db":"shared"},{"op":"cache","db":"shared"})");
        expectAllOk(o);
        auto cache = array(last(o, "cache").result);
        // Two services and the default make three entries. A failed ASSERT leaves this helper
        // only, and the test goes on.
        ASSERT_EQ(cache.size(), 3u) << last(o, "cache").result;
    }

    std::unique_ptr<FKTemporaryDeviceRoot> base_;
    std::string invitations_;
};

}  // namespace

TEST_F(CloudDevices, OwnerSyncsAMembersSharedZoneAndLaterOnlyItsLaterChanges) {
    auto member = device("member", "member");
    auto owner = device("owner", "owner");
    shareMemberZone(member, owner);

    // Later: one new service and one changed account name.
    expectAllOk(
        run(member, prologue(false) + addOp(kDeezer, "mia-d") + "," + addOp(kSpotify, "mia-s2")));
    auto o = run(owner, prologue(true) + R"({"op":"journal","clear":true},
        {"op":"refresh","db":"shared"},{"op":"cache","db":"shared"},
        {"op":"journal","kind":"fetchRecordZoneChanges"})");
    expectAllOk(o);
    // The first sync left Spotify, Tidal and the default. Changing Spotify takes its entry out and
    // puts it back at the end after the new Deezer one, which gives Tidal, default, Deezer,
    // Spotify: four entries.
    auto cache = array(last(o, "cache").result);
    ASSERT_EQ(cache.size(), 4u);
    // Unchanged entries keep their order; the changed and the new one come last.
    EXPECT_EQ(cache[0].rfind("ServiceAccount " + std::string(kTidal), 0), 0u) << cache[0];
    // rfind with position 0 matches at the start of the entry only, so this tests the kind of
    // entry and its ID together.
    EXPECT_EQ(cache[1].rfind("DefaultService " + std::string(kSpotify), 0), 0u) << cache[1];
    EXPECT_NE(cache[2].find(kDeezer), std::string::npos);
    EXPECT_NE(cache[3].find("mia-s2"), std::string::npos);
    EXPECT_EQ(array(last(o, "journal").result).size(), 1u)
        << "one zone fetch from the stored token";

    // Nothing new: nothing moves.
    auto again = run(
        owner, prologue(true) + R"({"op":"refresh","db":"shared"},{"op":"cache","db":"shared"})");
    // The whole list is compared, so an entry that merely changed its place would fail too.
    EXPECT_EQ(array(last(again, "cache").result), cache);
}

TEST_F(CloudDevices, TwoDevicesOfOneAccountMakeZonesAtOnceAndTheYoungerGoes) {
    auto a = device("hub", "mia");
    auto b = device("tv", "mia");
    // `held` is the directory prefix for two marker files, "a" and "b", by which each driver tells
    // the other that its request is being held.
    std::string held = base_->path() + "/", cleared = base_->path() + "/cleared";
    // Both devices have talked to the cloud once before the race.
    expectAllOk(run(b, prologue(false) + R"({"op":"zones"})"));
    // One driver sets the hold, yet both devices later wait for a held request of their own. The
    // rule thus outlasts the process that made it and applies to both devices.
    expectAllOk(
        run(a, prologue(false) +
                   R"({"op":"zones"},{"op":"fault","kind":"modifyRecordZones","hold":true})"));
    // Each driver starts making a zone, waits until its request is held, leaves its marker and
    // waits for the other's. Without this meeting one device could find the other's finished zone
    // and make none. The first driver then clears the fault and says so with a file, the second
    // waits for that file, and both release their requests.
    auto make = [&](const std::string& root, const std::string& me, const std::string& other,
                    bool clears) {
        std::string ops =
            prologue(false) + R"({"op":"zoneAsync","home":")" + kHome + R"(","user":")" + kMia +
            R"("},{"op":"awaitHeld","count":1},{"op":"touch","path":)" + quote(held + me) +
            R"(},{"op":"waitFile","path":)" + quote(held + other) + "},";
        if (clears)
            ops += R"({"op":"clearFaults"},{"op":"touch","path":)" + quote(cleared) + "},";
        else
            ops += R"({"op":"waitFile","path":)" + quote(cleared) + "},";
        ops += R"({"op":"releaseHeld"},{"op":"awaitZone"})";
        return run(root, ops);
    };
    // std::launch::async is required. A deferred call would start at get(), and the first driver
    // would then wait for the marker of a second one that had not begun.
    auto first = std::async(std::launch::async, [&] { return make(a, "a", "b", true); });
    auto second = std::async(std::launch::async, [&] { return make(b, "b", "a", false); });
    auto la = first.get(), lb = second.get();
    expectAllOk(la);
    expectAllOk(lb);
    // The result is a single value, so brackets turn it into an array whose string loses its
    // quotes. A missing answer becomes "[]", which the size check reports.
    auto zonesA = array("[" + last(la, "awaitZone").result + "]");
    auto zonesB = array("[" + last(lb, "awaitZone").result + "]");
    ASSERT_EQ(zonesA.size(), 1u);
    ASSERT_EQ(zonesB.size(), 1u);
    ASSERT_NE(zonesA[0], zonesB[0]);

    // The younger duplicate is deleted in the background of the look-up: the same driver lists
    // the zones until one is left.
    auto found = run(a, prologue(false) + R"({"op":"zones"},{"op":"zone","home":")" + kHome +
                            R"(","user":")" + kMia + R"("},{"op":"zones","count":1})");
    FKJsonDocument before;
    before.Parse(nth(found, "zones", 0).result.c_str());
    // The first listing is made before the look-up and must still show both zones, or the test
    // would not prove that the look-up removed one.
    ASSERT_TRUE(before.IsArray() && before.Size() == 2) << nth(found, "zones", 0).result;
    // The smaller creation time wins, and the first entry is taken if they are equal.
    std::string older = before[0]["created"].GetDouble() <= before[1]["created"].GetDouble()
                            ? before[0]["zone"].GetString()
                            : before[1]["zone"].GetString();
    // The look-up must already answer with the older zone, without waiting for the younger to be
    // deleted. The result still has its JSON quotes, hence quote().
    EXPECT_EQ(last(found, "zone").result, quote(older));
    auto remaining = array(last(found, "zones").result);
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_NE(remaining[0].find(older), std::string::npos);
}

TEST_F(CloudDevices, PrivateZoneFaults) {
    auto member = device("member", "member");
    std::string zoneOp =
        R"({"op":"zone","home":")" + std::string(kHome) + R"(","user":")" + kMia + R"("})";
    // Setting the default changes the zone without a refresh of its own.
    auto setDefault = [&](const char* service) {
        return R"({"op":"setDefault","home":")" + std::string(kHome) + R"(","user":")" + kMia +
               R"(","service":")" + service + R"("})";
    };
    expectAllOk(run(member, prologue(false) + R"({"op":"zone","create":true,"home":")" + kHome +
                                R"(","user":")" + kMia + R"("},)" + addOp(kSpotify, "s") + "," +
                                addOp(kTidal, "t") + "," + addOp(kDeezer, "d") + "," +
                                setDefault(kSpotify)));
    // A refresh in a run of its own brings the cache up to date, so each fault below meets just
    // the one change made before it. Three services and the default make four entries.
    auto settled = run(member, prologue(false) + R"({"op":"refresh"},{"op":"cache"})");
    ASSERT_EQ(array(last(settled, "cache").result).size(), 4u);
    auto defaultOf = [&](const std::string& cacheJson) {
        // "DefaultService " is 15 characters long, so the ID starts at position 15 and takes 36.
        // Without a default the answer is empty.
        for (const auto& e : array(cacheJson))
            if (e.rfind("DefaultService ", 0) == 0) return e.substr(15, 36);
        return std::string();
    };

    // 21: the zone is purged and fetched again from the beginning; the next refresh is whole.
    auto expired =
        run(member, prologue(false) + setDefault(kTidal) +
                        R"(,{"op":"fault","kind":"fetchRecordZoneChanges","code":21,"nth":1},
        {"op":"refresh"},{"op":"clearFaults"},{"op":"refresh"},{"op":"cache"})");
    // The default was moved to Tidal before the failing refresh. That refresh reports the code,
    // and the second one brings back all four entries with the change among them.
    EXPECT_EQ(nth(expired, "refresh", 0).code, 21);
    EXPECT_EQ(array(last(expired, "cache").result).size(), 4u);
    EXPECT_EQ(defaultOf(last(expired, "cache").result), kTidal);

    // 3 and 4: the stored cache and no error; the database token stays, so the change comes with
    // the next refresh.
    const char* next[] = {kDeezer, kSpotify};
    for (int i = 0; i < 2; ++i) {
        int code = 3 + i;
        SCOPED_TRACE(code);
        auto network = run(member, prologue(false) + setDefault(next[i]) +
                                       R"(,{"op":"fault","kind":"fetchRecordZoneChanges","code":)" +
                                       std::to_string(code) + R"(},{"op":"refresh"},{"op":"cache"},
            {"op":"clearFaults"},{"op":"refresh"},{"op":"cache"})");
        // The first refresh reports success although its zone fetch failed. The cache still shows
        // the old default after it, and the new one after the second refresh.
        EXPECT_TRUE(nth(network, "refresh", 0).ok);
        EXPECT_NE(defaultOf(nth(network, "cache", 0).result), next[i]);
        EXPECT_EQ(defaultOf(nth(network, "cache", 1).result), next[i]);
    }

    // 26: the zone's entries go; the next refresh from the kept database token restores them.
    auto missing =
        run(member, prologue(false) + setDefault(kTidal) +
                        R"(,{"op":"fault","kind":"fetchRecordZoneChanges","code":26,"nth":1},
        {"op":"refresh"},{"op":"cache"},{"op":"clearFaults"},{"op":"refresh"},{"op":"cache"})");
    // Unlike codes 3 and 4, this one reaches the caller, and the cache read straight after it is
    // empty.
    EXPECT_EQ(nth(missing, "refresh", 0).code, 26);
    EXPECT_TRUE(array(nth(missing, "cache", 0).result).empty());
    EXPECT_EQ(array(last(missing, "cache").result).size(), 4u);

    // 112: a request meets the lost identity and is answered with it; the zone is rebuilt under
    // a new UUID in one save and a refresh is asked for.
    auto lost = run(member, prologue(false) + zoneOp + R"(,
        {"op":"loseIdentity","account":"member"},{"op":"journal","clear":true},)" +
                                setDefault(kDeezer) + R"(,{"op":"awaitRecovery"},{"op":"zones"},
        {"op":"journal","kind":"modifyRecords"})");
    // This run is not passed to expectAllOk, because setting the default is meant to fail: it is
    // the request that meets the loss. The driver waits for the recovery before it lists the
    // zones.
    EXPECT_EQ(last(lost, "setDefault").code, 112);
    // The zone was looked up before the identity was lost, so this is the old name, and the entry
    // of the one remaining zone must not contain it.
    std::string oldZone = array("[" + last(lost, "zone").result + "]")[0];
    ASSERT_FALSE(oldZone.empty());
    auto zones = array(last(lost, "zones").result);
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0].find(oldZone), std::string::npos);
    // Counts the refresh events with this reason, so a recovery that ran twice would be noticed.
    EXPECT_EQ(std::count_if(lost.begin(), lost.end(),
                            [](const Line& l) { return l.event == "refresh" && l.reason == 7; }),
              1);
    // The journal was cleared after the loss, so this one save is the rebuild, with its records in
    // a single request.
    auto saves = array(last(lost, "journal").result);
    ASSERT_EQ(saves.size(), 1u);
    FKJsonDocument save;
    save.Parse(saves[0].c_str());
    std::string records = save["records"].GetString();
    // The placeholder, three services and the default.
    EXPECT_EQ(std::count(records.begin(), records.end(), ',') + 1, 5) << records;
}

TEST_F(CloudDevices, SharedZoneIdentityLossIsRepairedByTheMembersDevice) {
    auto member = device("member", "member");
    auto owner = device("owner", "owner");
    shareMemberZone(member, owner);
    // Gives the zone a change that the owner has not seen, so that the owner's next refresh has to
    // fetch the zone and meets the fault.
    expectAllOk(run(member, prologue(false) + addOp(kDeezer, "d")));
    auto lost = run(owner, prologue(true) + R"({"op":"journal","clear":true},
        {"op":"fault","kind":"fetchRecordZoneChanges","code":112,"scope":3,"nth":1},
        {"op":"refresh","db":"shared"},{"op":"awaitRecovery"},{"op":"clearFaults"},
        {"op":"journal","kind":"modifyRecords"})");
    // The owner's refresh answers with the error, and the recovery is awaited as a separate step
    // in the same run.
    EXPECT_EQ(last(lost, "refresh").code, 112);
    EXPECT_EQ(last(lost, "awaitRecovery").result, "1") << "the repeated request is dropped";
    auto deletes = array(last(lost, "journal").result);
    ASSERT_EQ(deletes.size(), 1u) << "one recovery, the repeated request dropped";
    // The owner's device doesn't rebuild a zone that belongs to another account. It sends a single
    // request that carries this mark, and the member's device acts on it in the next run.
    EXPECT_NE(deletes[0].find("markAsParticipantNeedsNewInvitationToken"), std::string::npos);
    // A loss in a private zone asks for a refresh. Here none is asked for, since the zone can be
    // read again only after a new invitation.
    EXPECT_EQ(
        std::count_if(lost.begin(), lost.end(), [](const Line& l) { return l.event == "refresh"; }),
        0);

    // The member's device sees the share change, asks for a new token and invites again (in the
    // background of its refresh: the driver waits for the invitation before it ends).
    auto repaired = run(member, prologue(false) + R"({"op":"refresh"},
        {"op":"awaitEvents","event":"invitation","count":1})");
    expectAllOk(repaired);
    // Counts successful invitations, so a second one for the same mark would fail the test.
    EXPECT_EQ(std::count_if(repaired.begin(), repaired.end(),
                            [](const Line& l) { return l.event == "invitation" && l.ok; }),
              1);
    // The owner takes the invitation from the directory that each prologue names, and refreshes
    // after that. The order matters, because the refresh needs the renewed access.
    auto accepted = run(
        owner, prologue(true) + R"({"op":"serve","dir":)" + quote(invitations_) +
                   R"(,"count":1},{"op":"refresh","db":"shared"},{"op":"cache","db":"shared"})");
    expectAllOk(accepted);
    // Spotify, Tidal, Deezer and the default: the service added before the loss has arrived as
    // well.
    EXPECT_EQ(array(last(accepted, "cache").result).size(), 4u);
}
