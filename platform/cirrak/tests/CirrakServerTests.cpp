// The server's semantics, called directly: records and conflicts, partial failures, change
// tokens, encryption, shares and permissions, pushes and fault rules.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "CirrakTestSupport.h"
#include "cirrak/CRConstants.h"
#include "cirrak/CRNotification.h"
#include "cirrak/operations/CRModifyRecordsOperation.h"
#include "fundra/DeviceRootTesting.h"
#include "korvanepushservice/KPNSpool.h"

using namespace cirrak;

namespace {

// Scans the list in order and answers the first error stored for the item. Null means the item is
// not in the list, so it had no error of its own.
FKErrorPtr itemError(const ItemErrors& items, const CRItemID& item) {
    for (auto& [id, e] : items)
        if (id == item) return e;
    return nullptr;
}

// The owner is the current-user placeholder, so the same id means a different zone for each
// account that passes it: with caller("alice") it is alice's "Z", with caller("writer1") it is
// writer1's. A participant has to name a shared zone by the id from the share's metadata instead.
CRRecordZoneID myZone(const std::string& name) {
    return CRRecordZoneID(name, CRCurrentUserDefaultName);
}

// Puts one value on both paths: "one" becomes the plain field "p-one" and the encrypted field
// "one", so a test can tell which of the two was lost or mixed up. The record is newly made and
// carries no change tag, which matters to the save policies.
CRRecordPtr makeRecord(const CRRecordZoneID& zone, const std::string& name,
                       const std::string& value) {
    // The type "Service" is relied on elsewhere: the sync test expects it back with a deletion,
    // and the hand-written tombstone row uses it.
    auto r = std::make_shared<CRRecord>("Service", CRRecordID(name, zone));
    r->setObject("plain", FKValue("p-" + value));
    r->encryptedValues().setObject("secret", FKValue(value));
    return r;
}

}  // namespace

// Wraps single server calls for the tests below. The helpers keep two kinds of failure apart: an
// error of the call as a whole fails the test inside save and remove, while an error of one record
// is handed back for the test to judge.
class CirrakServer : public CirrakFixture {
  protected:
    // A failed ASSERT here leaves just this helper, not the test that called it, so the test would
    // go on without the zone and report further failures.
    void makeZone(const Caller& c, const std::string& name) {
        std::vector<CRRecordZoneID> saved, deleted;
        ItemErrors items;
        ASSERT_EQ(server_->modifyZones(c, CRDatabaseScopePrivate, {myZone(name)}, {}, &saved,
                                       &deleted, &items),
                  nullptr);
        // A call can answer null and still have refused a single zone, so the item errors are
        // checked apart from the call's error.
        ASSERT_TRUE(items.empty());
    }
    // Saves records; answers the per-record errors (nullptr for saved ones).
    std::vector<FKErrorPtr> save(const Caller& c, int64_t scope, std::vector<CRRecordPtr> records,
                                 std::optional<int64_t> policy = std::nullopt, bool atomic = false,
                                 std::vector<CRRecordPtr>* saved = nullptr) {
        // The call's own error is checked with EXPECT, since ASSERT returns without a value and so
        // cannot be used in a function that returns one.
        ModifyRequest request;
        request.save = std::move(records);
        // An absent policy is passed on as absent and is not the same as policy 0: over a stored
        // record, a newly made one is refused under policy 0 but replaces it when no policy is
        // given.
        request.policy = policy;
        request.atomic = atomic;
        ModifyResult result;
        ItemErrors items;
        EXPECT_EQ(server_->modifyRecords(c, scope, request, &result, &items), nullptr);
        std::vector<FKErrorPtr> errors;
        // The atomic test reads errors[0] and errors[1] as the outcome of its first and second
        // record, so the results have to come in the order of the request.
        for (auto& [r, e] : result.perRecord) {
            errors.push_back(e);
            // Failed records are left out, so positions in saved match those in the returned
            // errors just when nothing failed.
            if (saved && !e) saved->push_back(r);
        }
        return errors;
    }
    // The request deletes a single id, so the first item error, if there is one, belongs to it.
    // Null means the deletion went through.
    FKErrorPtr remove(const Caller& c, int64_t scope, const CRRecordID& id, bool mark = false) {
        ModifyRequest request;
        request.del = {id};
        // Matters when a participant deletes the share record to leave: it asks that the
        // participant be marked as needing a new invitation token.
        request.markNeedsNewToken = mark;
        ModifyResult result;
        ItemErrors items;
        EXPECT_EQ(server_->modifyRecords(c, scope, request, &result, &items), nullptr);
        return items.empty() ? nullptr : items.front().second;
    }
    // Folds the call's error and the record's own error into one. The call's error comes first,
    // and the item error is looked at just when the call itself succeeded.
    CRRecordPtr fetch(const Caller& c, int64_t scope, const CRRecordID& id,
                      FKErrorPtr* error = nullptr) {
        std::map<CRRecordID, CRRecordPtr> found;
        ItemErrors items;
        FKErrorPtr e = server_->fetchRecords(c, scope, {id}, &found, &items);
        if (!e && !items.empty()) e = items.front().second;
        // Written on success too, so a test that reuses one error variable for several fetches
        // doesn't read the error of an earlier one.
        if (error) *error = e;
        return found.count(id) ? found[id] : nullptr;
    }
    // Shares alice's zone with bob at `permission` and lets bob accept; answers bob's view.
    CRRecordZoneID shareWithBob(const std::string& zone, int64_t permission) {
        // Goes through the whole invitation: alice makes the zone, saves a share that names bob,
        // bob looks up the metadata with his token, then accepts. The order is fixed, as each step
        // uses what the one before it answered.
        makeZone(caller("alice"), zone);
        std::string bob = CirrakTesting::userRecordName("bob");
        // The share covers the zone as a whole, so records that alice saves after this are within
        // bob's reach as well.
        auto share = CRShare::initWithRecordZoneID(myZone(zone));
        auto p = CRShareParticipant::participantWithUserRecordName(bob);
        p->setPermission(permission);
        share->addParticipant(p);
        std::vector<CRRecordPtr> saved;
        auto errors =
            save(caller("alice"), CRDatabaseScopePrivate, {share}, std::nullopt, false, &saved);
        EXPECT_EQ(errors.front(), nullptr);
        auto savedShare = std::dynamic_pointer_cast<CRShare>(saved.front());
        EXPECT_NE(savedShare, nullptr);
        // Bob's token is read from the share the server answered and not from the local one built
        // above. The owner may be listed too, so bob is found by his user record name and not by
        // position.
        std::string token;
        for (auto& part : savedShare->participants())
            if (part->userRecordName() == bob) token = part->invitationToken();
        EXPECT_FALSE(token.empty());
        CRShareMetadataPtr md;
        EXPECT_EQ(server_->shareMetadata(caller("bob"), savedShare->URL(), token, &md), nullptr);
        CRSharePtr accepted;
        EXPECT_EQ(server_->acceptShare(caller("bob"), *md, &accepted), nullptr);
        // Bob has to use this id. myZone(zone) in a call of his would name a zone of his own.
        return md->zoneID;
    }
};

// Compares what the save answered with what a later fetch reads, so a caller can go on with the
// saved copy without fetching it again.
TEST_F(CirrakServer, SavedRecordsComeBackWithServerFields) {
    makeZone(caller("alice"), "Z");
    std::vector<CRRecordPtr> saved;
    auto errors = save(caller("alice"), CRDatabaseScopePrivate,
                       {makeRecord(myZone("Z"), "r1", "one")}, std::nullopt, false, &saved);
    ASSERT_EQ(errors.front(), nullptr);
    ASSERT_TRUE(saved.front()->creationDate());
    EXPECT_FALSE(saved.front()->recordChangeTag().empty());
    auto back = fetch(caller("alice"), CRDatabaseScopePrivate, CRRecordID("r1", myZone("Z")));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->encryptedValues().objectForKey("secret"), FKValue("one"));
    EXPECT_EQ(back->objectForKey("plain"), FKValue("p-one"));
    // If the two tags differed, the next save of the copy the server had just answered would be
    // taken for a conflict.
    EXPECT_EQ(back->recordChangeTag(), saved.front()->recordChangeTag());
    // Compared as exact doubles: the date must come through storage without rounding.
    EXPECT_EQ(back->creationDate()->timeIntervalSinceReferenceDate(),
              saved.front()->creationDate()->timeIntervalSinceReferenceDate());
}

// A write of records keeps what it found (account, zone and its key, the change position,
// tombstones, subscriptions) for the next write of the same caller only while the cloud file is
// as it left it: whatever changed in between, through another connection or another kind of
// call of this one, the next write sees.
TEST_F(CirrakServer, AWriteSeesWhatChangedSinceTheLastOne) {
    // Changes the cloud file through a connection of its own, as another process would, so the
    // server gets no word of it through its own calls. The busy timeout waits up to 10000 ms for a
    // lock held by the server.
    auto raw = [&](const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(server_->path().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10000);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    };
    // Answers -1 if opening, preparing or stepping fails or there is no row, so a wrong query
    // shows up as a failed comparison. Finalizing a null statement does nothing in SQLite, which
    // lets both cleanup calls run on every path.
    auto rawNumber = [&](const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_stmt* st = nullptr;
        int64_t v = -1;
        if (sqlite3_open(server_->path().c_str(), &db) == SQLITE_OK &&
            sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return v;
    };
    const std::string container = kContainer;
    // Written by one case's change and read by its check, which both capture it by reference. It
    // therefore has to outlive the table of cases.
    int64_t positionBefore = 0;
    // The change runs between two saves of the same account. The code is what the second save must
    // answer, and the check, where there is one, looks at the rows that save left in the file.
    struct Case {
        const char* what;
        std::function<void(const std::string& account)> change;
        int64_t code;  // of the second save; 0: saved
        std::function<void(const std::string& account)> check;
    };
    const std::vector<Case> cases = {
        {"zone deleted by another connection",
         [&](const std::string& a) { raw("DELETE FROM zones WHERE owner='" + a + "'"); },
         CRErrorZoneNotFound, nullptr},
        {"zone deleted through this server",
         [&](const std::string& a) {
             // The same caller deletes the zone through the same server object. Here it is another
             // kind of call, and not another connection, that makes the remembered zone out of
             // date.
             std::vector<CRRecordZoneID> saved, deleted;
             ItemErrors items;
             ASSERT_EQ(server_->modifyZones(caller(a), CRDatabaseScopePrivate, {}, {myZone("Z")},
                                            &saved, &deleted, &items),
                       nullptr);
         },
         CRErrorZoneNotFound, nullptr},
        {"account signed out of by another connection",
         [&](const std::string& a) {
             // The zone and its records stay in place. The second save has to fail on the account
             // alone.
             raw("UPDATE accounts SET credentials=0 WHERE name='" + a + "'");
         },
         CRErrorNotAuthenticated, nullptr},
        {"account's identity lost", [&](const std::string& a) { server_->loseIdentity(a); },
         CRErrorMissingDugrelIdentity, nullptr},
        {"change position moved by another connection",
         [&](const std::string&) {
             // Moves the stored position far past the newest record: if the largest seq is 5, the
             // position becomes 1005. A write that counted on from a remembered position would
             // number its record near 6 and fail the check.
             raw("UPDATE meta SET v=(SELECT max(seq) FROM records)+1000 WHERE k='seq'");
             // Read back and not calculated, so the check compares with what the file really held
             // before the second save.
             positionBefore = rawNumber("SELECT v FROM meta WHERE k='seq'");
         },
         0,
         [&](const std::string& a) {
             // Strictly greater: the new record may not share the position that was already in the
             // file.
             EXPECT_GT(
                 rawNumber("SELECT seq FROM records WHERE owner='" + a + "' AND name='second'"),
                 positionBefore);
         }},
        {"tombstone left by another connection",
         [&](const std::string& a) {
             // The row carries the key of the record about to be saved, that is its container,
             // owner, zone and name. The first save met no tombstone for this account, so a write
             // that trusted that memory would leave this row behind.
             raw("INSERT INTO tombstones(container, env, owner, zone, name, type, seq) VALUES('" +
                 container + "', 1, '" + a + "', 'Z', 'second', 'Service', 1)");
         },
         0,
         [&](const std::string& a) {
             // Saving a record under a deleted name has to clear its tombstone. Otherwise the file
             // would hold the name as both stored and deleted.
             EXPECT_EQ(rawNumber("SELECT count(*) FROM tombstones WHERE owner='" + a + "'"), 0);
         }},
    };
    int n = 0;
    // Each case gets an account of its own, writer1 to writer6, because most of the changes ruin
    // the account or its zone for later saves.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string account = "writer" + std::to_string(++n);
        makeZone(caller(account), "Z");
        // This save gives the server something to remember. Without it the second save would read
        // everything anew and the case would prove nothing.
        ASSERT_EQ(
            save(caller(account), CRDatabaseScopePrivate, {makeRecord(myZone("Z"), "first", "1")})
                .front(),
            nullptr);
        c.change(account);
        // The name differs from the first record's, so no conflict over a stored record can hide
        // the error the case is after.
        FKErrorPtr e =
            save(caller(account), CRDatabaseScopePrivate, {makeRecord(myZone("Z"), "second", "2")})
                .front();
        if (c.code == 0)
            EXPECT_EQ(e, nullptr);
        else
            EXPECT_TRUE(CRErrorIsCode(e, c.code)) << (e ? e->description() : "saved");
        if (c.check) c.check(account);
    }
}

// The record "two" is made anew and has neither a creation date nor a tag. Whatever creation the
// second save answers has to come from the stored record.
TEST_F(CirrakServer, ASaveOfAllKeysOverAStoredRecordKeepsItsCreation) {
    makeZone(caller("alice"), "Z");
    std::vector<CRRecordPtr> first, second;
    save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("Z"), "r", "one")},
         std::nullopt, false, &first);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("Z"), "r", "two")},
                   CRRecordSaveAllKeys, false, &second)
                  .front(),
              nullptr);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second.front()->creationDate()->timeIntervalSinceReferenceDate(),
              first.front()->creationDate()->timeIntervalSinceReferenceDate());
    EXPECT_EQ(second.front()->creatorUserRecordName(), first.front()->creatorUserRecordName());
    // Creation stays, but the tag has to change, or holders of the first version could not be told
    // that theirs is stale.
    EXPECT_NE(second.front()->recordChangeTag(), first.front()->recordChangeTag());
    EXPECT_EQ(second.front()->encryptedValues().objectForKey("secret"), FKValue("two"));
    auto back = fetch(caller("alice"), CRDatabaseScopePrivate, CRRecordID("r", myZone("Z")));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->recordChangeTag(), second.front()->recordChangeTag());
    EXPECT_EQ(back->objectForKey("plain"), FKValue("p-two"));
}

// Records from the server read their fields when first asked; a copy changed afterwards leaves
// the record it came from as it was, and the other way round.
TEST_F(CirrakServer, RecordsFromTheServerAndTheirCopiesChangeApart) {
    makeZone(caller("alice"), "Z");
    std::vector<CRRecordPtr> saved;
    save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("Z"), "r", "one")},
         std::nullopt, false, &saved);
    auto fetched = fetch(caller("alice"), CRDatabaseScopePrivate, CRRecordID("r", myZone("Z")));
    ASSERT_NE(fetched, nullptr);
    // Runs over both ways a record leaves the server, as the answer to a save and as the answer to
    // a fetch, since either may still have unread fields when it is copied.
    for (const CRRecordPtr& original : {saved.front(), fetched}) {
        auto copy = original->copy();
        copy->setObject("plain", FKValue("changed"));
        copy->encryptedValues().setObject("secret", FKValue("changed"));
        EXPECT_EQ(original->objectForKey("plain"), FKValue("p-one"));
        EXPECT_EQ(original->encryptedValues().objectForKey("secret"), FKValue("one"));
        // Reading fields for the first time, or changing the copy, must not count as a change of
        // the original. This has to be checked before "extra" is set on it below.
        EXPECT_TRUE(original->changedKeys().empty());
        original->setObject("extra", FKValue(1));
        // A field that isn't there reads as a value equal to a default FKValue.
        EXPECT_EQ(copy->objectForKey("extra"), FKValue());
        EXPECT_EQ(copy->objectForKey("plain"), FKValue("changed"));
        // The plain keys come sorted by name, as "extra" stands before "plain" although it was set
        // later. The encrypted "secret" is not among them.
        EXPECT_EQ(original->allKeys(), (std::vector<std::string>{"extra", "plain"}));
    }
}

TEST_F(CirrakServer, MissingRecordsAndZonesArePartialItems) {
    makeZone(caller("alice"), "Z");
    save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("Z"), "r1", "one")});
    std::map<CRRecordID, CRRecordPtr> found;
    ItemErrors items;
    CRRecordID present("r1", myZone("Z")), missing("r2", myZone("Z")), noZone("r3", myZone("Gone"));
    // The call answers null although two of the three ids fail. Success here means that the
    // request was handled, and the failures are in the items.
    ASSERT_EQ(server_->fetchRecords(caller("alice"), CRDatabaseScopePrivate,
                                    {present, missing, noZone}, &found, &items),
              nullptr);
    EXPECT_EQ(found.size(), 1u);
    ASSERT_EQ(items.size(), 2u);
    // A record missing from an existing zone and a record in a missing zone get different codes,
    // so a caller can tell when the zone has to be made first.
    EXPECT_TRUE(CRErrorIsCode(itemError(items, missing), CRErrorUnknownItem));
    EXPECT_TRUE(CRErrorIsCode(itemError(items, noZone), CRErrorZoneNotFound));
}

// Builds three versions of one record: a stale copy with the tag of v1, the stored v2, and a new
// record with no tag. It then saves them under the different policies.
TEST_F(CirrakServer, SavePolicies) {
    makeZone(caller("alice"), "Z");
    std::vector<CRRecordPtr> first;
    save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("Z"), "r", "v1")},
         std::nullopt, false, &first);
    // Taken before v2 is saved, so it keeps the tag of v1 and becomes stale with the next save.
    CRRecordPtr stale = first.front()->copy();
    std::vector<CRRecordPtr> second;
    auto updated = first.front()->copy();
    updated->encryptedValues().setObject("secret", FKValue("v2"));
    // The tag of this copy is still the stored one, so policy 0 lets it through. That in turn
    // changes the stored tag.
    ASSERT_EQ(save(caller("alice"), CRDatabaseScopePrivate, {updated},
                   CRRecordSaveIfServerRecordUnchanged, false, &second)
                  .front(),
              nullptr);

    struct Case {
        const char* what;
        CRRecordPtr record;
        std::optional<int64_t> policy;
        int64_t code;  // 0: saved
    };
    auto fresh = makeRecord(myZone("Z"), "r", "new");
    auto ghost = second.front()->copy();
    ghost = std::make_shared<CRRecord>(*ghost);
    // The order counts: the three refused saves leave v2 in place, so each of them meets the same
    // stored record. The save that goes through and replaces it comes last.
    Case cases[] = {
        {"stale tag, policy 0", stale, CRRecordSaveIfServerRecordUnchanged,
         CRErrorServerRecordChanged},
        {"new record over a stored one, policy 0", fresh, CRRecordSaveIfServerRecordUnchanged,
         CRErrorServerRecordChanged},
        {"stale tag, no policy", stale, std::nullopt, CRErrorServerRecordChanged},
        {"stale tag, all keys", stale, CRRecordSaveAllKeys, 0},
    };
    for (auto& c : cases) {
        auto errors = save(caller("alice"), CRDatabaseScopePrivate, {c.record}, c.policy);
        if (c.code == 0) {
            EXPECT_EQ(errors.front(), nullptr) << c.what;
            continue;
        }
        ASSERT_TRUE(CRErrorIsCode(errors.front(), c.code)) << c.what;
        // A conflict hands over the server's record in the error itself, so the caller can merge
        // and save again without another fetch.
        auto serverRecord = errors.front()->userInfo().find(CRRecordChangedErrorServerRecordKey);
        ASSERT_NE(serverRecord, errors.front()->userInfo().end()) << c.what;
        EXPECT_NE(serverRecord->second.asObject<CRRecord>(), nullptr) << c.what;
    }
    // A newly made record with no policy replaces the stored one (the one-record save's rule).
    ASSERT_EQ(save(caller("alice"), CRDatabaseScopePrivate, {fresh}).front(), nullptr);
    EXPECT_EQ(fetch(caller("alice"), CRDatabaseScopePrivate, fresh->recordID())
                  ->encryptedValues()
                  .objectForKey("secret"),
              FKValue("new"));
    // A tagged record the server lacks answers 11.
    ASSERT_EQ(remove(caller("alice"), CRDatabaseScopePrivate, fresh->recordID()), nullptr);
    EXPECT_TRUE(
        CRErrorIsCode(save(caller("alice"), CRDatabaseScopePrivate, {second.front()}).front(),
                      CRErrorUnknownItem));
}

// Two copies start from the same version and change different fields. The second save is stale,
// yet with the changed-keys policy it goes through and keeps the first one's change.
TEST_F(CirrakServer, ChangedKeysMergeOverTheServerCopy) {
    makeZone(caller("alice"), "Z");
    std::vector<CRRecordPtr> saved;
    auto r = makeRecord(myZone("Z"), "r", "v1");
    r->setObject("other", FKValue(1));
    save(caller("alice"), CRDatabaseScopePrivate, {r}, std::nullopt, false, &saved);
    auto a = saved.front()->copy();
    auto b = saved.front()->copy();
    a->setObject("other", FKValue(2));
    // Moves the stored tag on, which leaves b with an old one. Without a policy b would now be
    // refused as changed on the server.
    ASSERT_EQ(save(caller("alice"), CRDatabaseScopePrivate, {a}).front(), nullptr);
    b->encryptedValues().setObject("secret", FKValue("v2"));
    ASSERT_EQ(save(caller("alice"), CRDatabaseScopePrivate, {b}, CRRecordSaveChangedKeys).front(),
              nullptr);
    auto back = fetch(caller("alice"), CRDatabaseScopePrivate, r->recordID());
    // b still holds 1 for "other", as it was copied before a was saved. Had all its fields been
    // written, the 2 would be lost, so this shows that just the changed "secret" was sent over the
    // stored copy.
    EXPECT_EQ(back->objectForKey("other"), FKValue(2));
    EXPECT_EQ(back->encryptedValues().objectForKey("secret"), FKValue("v2"));
}

// Sends the same two records twice, first atomic and then not, so the flag is what makes the
// difference.
TEST_F(CirrakServer, AtomicBatchSavesAllOrNothing) {
    makeZone(caller("alice"), "Z");
    auto good = makeRecord(myZone("Z"), "good", "g");
    auto bad = makeRecord(myZone("Missing"), "bad", "b");
    auto errors = save(caller("alice"), CRDatabaseScopePrivate, {good, bad}, std::nullopt, true);
    // The record with nothing wrong is told that the batch failed, while the one at fault keeps
    // its real reason. A caller can thus find the culprit among the errors.
    EXPECT_TRUE(CRErrorIsCode(errors[0], CRErrorBatchRequestFailed));
    EXPECT_TRUE(CRErrorIsCode(errors[1], CRErrorZoneNotFound));
    // The good record comes first in the request, so this also shows that what was accepted before
    // the failure doesn't stay.
    EXPECT_EQ(fetch(caller("alice"), CRDatabaseScopePrivate, good->recordID()), nullptr);
    errors = save(caller("alice"), CRDatabaseScopePrivate, {good, bad}, std::nullopt, false);
    EXPECT_EQ(errors[0], nullptr);
    EXPECT_NE(fetch(caller("alice"), CRDatabaseScopePrivate, good->recordID()), nullptr);
}

// Follows a chain of tokens: no token brings the whole zone, t1 brings nothing new, and t2 brings
// one save and one deletion.
TEST_F(CirrakServer, ZoneChangesSinceTokens) {
    makeZone(caller("alice"), "Z");
    save(caller("alice"), CRDatabaseScopePrivate,
         {makeRecord(myZone("Z"), "a", "1"), makeRecord(myZone("Z"), "b", "2")});
    std::vector<CRRecordPtr> changed;
    std::vector<std::pair<CRRecordID, std::string>> deleted;
    CRServerChangeTokenPtr t1;
    ASSERT_EQ(server_->zoneChanges(caller("alice"), CRDatabaseScopePrivate, myZone("Z"), nullptr,
                                   &changed, &deleted, &t1),
              nullptr);
    EXPECT_EQ(changed.size(), 2u);
    EXPECT_TRUE(deleted.empty());
    // Nothing new since the token.
    changed.clear();
    // The first sync's token already covers the records that it brought. If it pointed earlier,
    // "a" and "b" would come a second time.
    CRServerChangeTokenPtr t2;
    ASSERT_EQ(server_->zoneChanges(caller("alice"), CRDatabaseScopePrivate, myZone("Z"), t1,
                                   &changed, &deleted, &t2),
              nullptr);
    EXPECT_TRUE(changed.empty());
    // A change and a deletion.
    save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("Z"), "c", "3")});
    // "a" was there when t2 was taken, so whoever syncs from t2 may hold it and has to be told
    // that it is gone.
    remove(caller("alice"), CRDatabaseScopePrivate, CRRecordID("a", myZone("Z")));
    CRServerChangeTokenPtr t3;
    ASSERT_EQ(server_->zoneChanges(caller("alice"), CRDatabaseScopePrivate, myZone("Z"), t2,
                                   &changed, &deleted, &t3),
              nullptr);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]->recordID().recordName(), "c");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].first.recordName(), "a");
    // The type comes along with the deletion because the record can no longer be fetched to find
    // it out.
    EXPECT_EQ(deleted[0].second, "Service");
}

// The file's change position moves forward with every write, whatever the write's last change
// was (the newest record deleted among them), and a sync from a token taken before a change
// brings that change and nothing older.
TEST_F(CirrakServer, EveryWriteMovesTheChangePositionForward) {
    makeZone(caller("alice"), "Z");
    // Syncs from a token, writes the outcome as short text and answers the next token. Changed
    // records come first with a plus, then deleted ones with a minus: a saved and b deleted reads
    // "+a-b".
    auto syncSince = [&](const CRServerChangeTokenPtr& since, std::string* names) {
        std::vector<CRRecordPtr> changed;
        std::vector<std::pair<CRRecordID, std::string>> deleted;
        CRServerChangeTokenPtr next;
        EXPECT_EQ(server_->zoneChanges(caller("alice"), CRDatabaseScopePrivate, myZone("Z"), since,
                                       &changed, &deleted, &next),
                  nullptr);
        names->clear();
        for (auto& r : changed) *names += "+" + r->recordID().recordName();
        for (auto& [id, type] : deleted) *names += "-" + id.recordName();
        return next;
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* synced;  // what a sync from just before the change brings
    };
    // The cases build on each other and have to run in this order. For example, "a" is the newest
    // record when it is deleted only because it was saved again after "b".
    Case cases[] = {
        {"a new record saved",
         [&] {
             save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("Z"), "a", "1")});
         },
         "+a"},
        {"a second one saved",
         [&] {
             save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("Z"), "b", "2")});
         },
         "+b"},
        {"the older one saved again",
         [&] {
             // Saving "a" again moves it past "b". A sync from the token before it therefore
             // brings "a" alone.
             save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("Z"), "a", "3")});
         },
         "+a"},
        {"the newest record deleted",
         [&] {
             // Deleting the newest record takes the highest numbered row away. With b at 2 and a
             // at 3, a position worked out from the remaining records would fall back to 2, and a
             // later change could be numbered below tokens already given out.
             EXPECT_EQ(
                 remove(caller("alice"), CRDatabaseScopePrivate, CRRecordID("a", myZone("Z"))),
                 nullptr);
         },
         "-a"},
        {"a record saved after the deletion",
         [&] {
             save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("Z"), "c", "4")});
         },
         "+c"},
        {"the last two deleted",
         [&] {
             // Both deletions go in one request and empty the zone, so no record of "Z" is left to
             // take a position from.
             ModifyRequest request;
             request.del = {CRRecordID("b", myZone("Z")), CRRecordID("c", myZone("Z"))};
             ModifyResult result;
             ItemErrors items;
             EXPECT_EQ(server_->modifyRecords(caller("alice"), CRDatabaseScopePrivate, request,
                                              &result, &items),
                       nullptr);
         },
         "-b-c"},
        {"another zone made", [&] { makeZone(caller("alice"), "Other"); }, ""},
        {"a record saved in it",
         [&] {
             // The position belongs to the whole file, so it moves here too although nothing in
             // "Z" was touched.
             save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("Other"), "d", "5")});
         },
         ""},
        {"that zone deleted",
         [&] {
             std::vector<CRRecordZoneID> saved, deleted;
             ItemErrors items;
             EXPECT_EQ(server_->modifyZones(caller("alice"), CRDatabaseScopePrivate, {},
                                            {myZone("Other")}, &saved, &deleted, &items),
                       nullptr);
         },
         ""},
        {"a record saved once more",
         [&] {
             save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("Z"), "e", "6")});
         },
         "+e"},
    };
    std::string names;
    // A first sync of the still empty zone gives the token that the first case starts from.
    CRServerChangeTokenPtr token = syncSince(nullptr, &names);
    for (auto& c : cases) {
        int64_t before = server_->currentSequence();
        c.change();
        EXPECT_GT(server_->currentSequence(), before) << c.what;
        // The token is carried from case to case, so each sync covers just the change made since
        // the last one.
        token = syncSince(token, &names);
        EXPECT_EQ(names, c.synced) << c.what;
    }
}

// A cloud file made while records were keyed by name keeps its change position in its meta row
// and goes on working.
TEST_F(CirrakServer, AFileOfTheEarlierRecordLayoutKeepsItsPosition) {
    // A second cloud file next to the fixture's own, so the old layout is made from nothing and
    // server_ isn't disturbed.
    std::string path = root_->path() + "/earlier.db";
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // Makes just the records table, keyed by container, env, owner, zone and name. The server then
    // has to open a file in which this table already exists in the old form and the others don't.
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE records(container TEXT NOT NULL, env INTEGER NOT NULL, "
                           "owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, type TEXT "
                           "NOT NULL, tag TEXT NOT NULL, created REAL NOT NULL, modified REAL NOT "
                           "NULL, creator TEXT NOT NULL, plain BLOB, enc BLOB, seq INTEGER NOT "
                           "NULL, PRIMARY KEY(container, env, owner, zone, name))",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    FKErrorPtr error;
    auto earlier = Server::open(path, &error);
    ASSERT_NE(earlier, nullptr);
    std::vector<CRRecordZoneID> saved, deleted;
    ItemErrors items;
    ASSERT_EQ(earlier->modifyZones(caller("alice"), CRDatabaseScopePrivate, {myZone("Z")}, {},
                                   &saved, &deleted, &items),
              nullptr);
    // Read after the zone was made, so the loop measures the steps made by the record writes
    // alone.
    int64_t position = earlier->currentSequence();
    // Two writes in two requests: the second shows that the position also goes on from a value
    // which the first one left in this file.
    for (const char* name : {"a", "b"}) {
        ModifyRequest request;
        request.save = {makeRecord(myZone("Z"), name, "1")};
        ModifyResult result;
        ASSERT_EQ(earlier->modifyRecords(caller("alice"), CRDatabaseScopePrivate, request, &result,
                                         &items),
                  nullptr);
        ASSERT_TRUE(items.empty());
        EXPECT_GT(earlier->currentSequence(), position);
        position = earlier->currentSequence();
    }
    std::map<CRRecordID, CRRecordPtr> found;
    ASSERT_EQ(earlier->fetchRecords(caller("alice"), CRDatabaseScopePrivate,
                                    {CRRecordID("a", myZone("Z")), CRRecordID("b", myZone("Z"))},
                                    &found, &items),
              nullptr);
    EXPECT_EQ(found.size(), 2u);
}

// Gathers the ways a token can be of no use: wrong bytes, another zone, a compacted history,
// another account. One code for all of them leaves the caller one way out, a sync without a token.
TEST_F(CirrakServer, UnusableTokensAnswerChangeTokenExpired) {
    makeZone(caller("alice"), "Z");
    makeZone(caller("alice"), "Y");
    std::vector<CRRecordPtr> changed;
    std::vector<std::pair<CRRecordID, std::string>> deleted;
    CRServerChangeTokenPtr zToken, yToken;
    server_->zoneChanges(caller("alice"), CRDatabaseScopePrivate, myZone("Z"), nullptr, &changed,
                         &deleted, &zToken);
    server_->zoneChanges(caller("alice"), CRDatabaseScopePrivate, myZone("Y"), nullptr, &changed,
                         &deleted, &yToken);
    // One byte short, so the content that is there is genuine and just the length is wrong.
    FKData truncated(zToken->data().begin(), zToken->data().end() - 1);
    FKData future = zToken->data();
    // Changes one byte and keeps the length, so this token can't be turned down for its size as
    // the truncated one can.
    future[12] = 0xff;
    struct Case {
        const char* what;
        CRServerChangeTokenPtr token;
    } cases[] = {
        {"garbage", std::make_shared<CRServerChangeToken>(FKData{1, 2, 3})},
        {"truncated", std::make_shared<CRServerChangeToken>(truncated)},
        {"another zone's", yToken},
        {"from the future", std::make_shared<CRServerChangeToken>(future)},
    };
    for (auto& c : cases) {
        CRServerChangeTokenPtr out;
        FKErrorPtr e = server_->zoneChanges(caller("alice"), CRDatabaseScopePrivate, myZone("Z"),
                                            c.token, &changed, &deleted, &out);
        EXPECT_TRUE(CRErrorIsCode(e, CRErrorChangeTokenExpired)) << c.what;
    }
    // Compaction makes older tokens useless; fresh ones work.
    save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("Z"), "a", "1")});
    // zToken was good before this call. The save above makes sure there is a change after zToken,
    // so the compacted history is one that it would have needed.
    ASSERT_TRUE(server_->compactHistory());
    CRServerChangeTokenPtr out;
    EXPECT_TRUE(CRErrorIsCode(server_->zoneChanges(caller("alice"), CRDatabaseScopePrivate,
                                                   myZone("Z"), zToken, &changed, &deleted, &out),
                              CRErrorChangeTokenExpired));
    // The way back after an expired token: a sync from nothing succeeds and gives a token that the
    // next call accepts.
    EXPECT_EQ(server_->zoneChanges(caller("alice"), CRDatabaseScopePrivate, myZone("Z"), nullptr,
                                   &changed, &deleted, &out),
              nullptr);
    EXPECT_EQ(server_->zoneChanges(caller("alice"), CRDatabaseScopePrivate, myZone("Z"), out,
                                   &changed, &deleted, &out),
              nullptr);
    // Another account's token of the same database is foreign.
    std::vector<CRRecordZoneID> zc, zd;
    CRServerChangeTokenPtr bobToken, t;
    // Bob has no zones of his own here, but still gets a token for his private database. Alice
    // presents it below for hers, with the same scope, so the account is what differs.
    server_->databaseChanges(caller("bob"), CRDatabaseScopePrivate, nullptr, &zc, &zd, &bobToken);
    EXPECT_TRUE(CRErrorIsCode(
        server_->databaseChanges(caller("alice"), CRDatabaseScopePrivate, bobToken, &zc, &zd, &t),
        CRErrorChangeTokenExpired));
}

TEST_F(CirrakServer, DatabaseChangesReportChangedAndDeletedZones) {
    makeZone(caller("alice"), "A");
    makeZone(caller("alice"), "B");
    std::vector<CRRecordZoneID> changed, deleted;
    CRServerChangeTokenPtr t1, t2;
    ASSERT_EQ(server_->databaseChanges(caller("alice"), CRDatabaseScopePrivate, nullptr, &changed,
                                       &deleted, &t1),
              nullptr);
    // Just the two zones made here are counted. The default zone, which a listing of zones does
    // show, isn't reported as a change.
    EXPECT_EQ(changed.size(), 2u);
    changed.clear();
    // A record saved in a zone makes the zone itself count as changed, which is how a device
    // learns which zones to sync.
    save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("A"), "r", "1")});
    std::vector<CRRecordZoneID> saved, gone;
    ItemErrors items;
    server_->modifyZones(caller("alice"), CRDatabaseScopePrivate, {}, {myZone("B")}, &saved, &gone,
                         &items);
    ASSERT_EQ(server_->databaseChanges(caller("alice"), CRDatabaseScopePrivate, t1, &changed,
                                       &deleted, &t2),
              nullptr);
    ASSERT_EQ(changed.size(), 1u);
    // "B" was made before t1, so the caller may know it and is told of its deletion. It must not
    // turn up among the changed zones as well.
    EXPECT_EQ(changed[0].zoneName(), "A");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].zoneName(), "B");
    // A deleted zone answers 26 to a zone fetch; bob sees none of alice's zones.
    std::vector<CRRecordPtr> rc;
    std::vector<std::pair<CRRecordID, std::string>> rd;
    CRServerChangeTokenPtr t;
    EXPECT_TRUE(CRErrorIsCode(server_->zoneChanges(caller("alice"), CRDatabaseScopePrivate,
                                                   myZone("B"), nullptr, &rc, &rd, &t),
                              CRErrorZoneNotFound));
    changed.clear();
    server_->databaseChanges(caller("bob"), CRDatabaseScopePrivate, nullptr, &changed, &deleted,
                             &t);
    EXPECT_TRUE(changed.empty());
}

// Each kind of change in a zone lists it, and only it, in the owner's database changes and in
// the database of a participant the zone is shared to.
TEST_F(CirrakServer, EachKindOfChangeListsItsZoneInDatabaseChanges) {
    CRRecordZoneID bobsView = shareWithBob("Shared", CRShareParticipantPermissionReadWrite);
    // Nothing happens in this zone after the tokens are taken. It is there to show that the lists
    // leave out zones without changes.
    makeZone(caller("alice"), "Quiet");
    // Saved before the cases run, so the deletion case has a record to delete.
    save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("Shared"), "kept", "1")});
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    Case cases[] = {
        {"a record saved",
         [&] {
             save(caller("alice"), CRDatabaseScopePrivate,
                  {makeRecord(myZone("Shared"), "new", "2")});
         }},
        {"a record deleted",
         [&] {
             EXPECT_EQ(remove(caller("alice"), CRDatabaseScopePrivate,
                              CRRecordID("kept", myZone("Shared"))),
                       nullptr);
         }},
        {"the share changed",
         [&] {
             // The share is fetched afresh and saved as it is: it carries the current tag, so
             // there is no conflict, and the save counts as a change without any field being
             // altered.
             auto share = std::dynamic_pointer_cast<CRShare>(
                 fetch(caller("alice"), CRDatabaseScopePrivate,
                       CRRecordID(CRRecordNameZoneWideShare, myZone("Shared"))));
             ASSERT_NE(share, nullptr);
             EXPECT_EQ(save(caller("alice"), CRDatabaseScopePrivate, {share}).front(), nullptr);
         }},
        {"a participant's record saved",
         [&] { save(caller("bob"), CRDatabaseScopeShared, {makeRecord(bobsView, "bobs", "3")}); }},
    };
    for (auto& c : cases) {
        // Both tokens are taken right before the change, one for alice's private database and one
        // for bob's shared one, so that earlier cases don't show up in the answer.
        CRServerChangeTokenPtr mine, theirs, next;
        std::vector<CRRecordZoneID> changed, deleted;
        ASSERT_EQ(server_->databaseChanges(caller("alice"), CRDatabaseScopePrivate, nullptr,
                                           &changed, &deleted, &mine),
                  nullptr);
        ASSERT_EQ(server_->databaseChanges(caller("bob"), CRDatabaseScopeShared, nullptr, &changed,
                                           &deleted, &theirs),
                  nullptr);
        c.change();
        changed.clear();
        ASSERT_EQ(server_->databaseChanges(caller("alice"), CRDatabaseScopePrivate, mine, &changed,
                                           &deleted, &next),
                  nullptr);
        // The same zone goes by two ids: alice sees it under the current-user owner, while bob
        // below has to get the id from his metadata.
        EXPECT_EQ(changed, std::vector<CRRecordZoneID>{myZone("Shared")}) << c.what;
        changed.clear();
        ASSERT_EQ(server_->databaseChanges(caller("bob"), CRDatabaseScopeShared, theirs, &changed,
                                           &deleted, &next),
                  nullptr);
        EXPECT_EQ(changed, std::vector<CRRecordZoneID>{bobsView}) << c.what;
        EXPECT_TRUE(deleted.empty()) << c.what;
    }
}

// Looks for the value as raw bytes in the files on disk and in the server's dump, so the test
// doesn't depend on the server's own reading of its tables.
TEST_F(CirrakServer, EncryptedValuesNeverReachTheFileInTheClear) {
    makeZone(caller("alice"), "Z");
    const std::string marker = "CLEAR-SECRET-7f3a9c";
    auto r = std::make_shared<CRRecord>("Secret", CRRecordID("r", myZone("Z")));
    r->encryptedValues().setObject("secretValue", FKValue(marker));
    r->setObject("visible", FKValue("VISIBLE-FIELD-1b2c"));
    ASSERT_EQ(save(caller("alice"), CRDatabaseScopePrivate, {r}).front(), nullptr);
    std::string all;
    // The write-ahead log is read along with the database, because in SQLite's WAL mode a fresh
    // commit stays there until a checkpoint. If there is no such file, the stream fails to open
    // and adds nothing.
    for (const char* suffix : {"", "-wal"}) {
        std::ifstream in(server_->path() + suffix, std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Proves that the search can work at all: the plain field of the same record is found in these
    // bytes. Without it, a file read too early or at a wrong path would make the next check pass.
    EXPECT_NE(all.find("VISIBLE-FIELD-1b2c"), std::string::npos);
    EXPECT_EQ(all.find(marker), std::string::npos);
    EXPECT_EQ(server_->dump().find(marker), std::string::npos);
    // The dump shows a digest in place of the encrypted value, so it still tells that there is one
    // without giving it away.
    EXPECT_NE(server_->dump().find("encrypted=sha256:"), std::string::npos);
}

// Losing the identity cuts off what was encrypted before it, but not the account: old zones answer
// the error, and new ones can be made and used.
TEST_F(CirrakServer, LostIdentityAnswers112) {
    makeZone(caller("alice"), "Z");
    save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("Z"), "r", "1")});
    ASSERT_TRUE(server_->loseIdentity("alice"));
    FKErrorPtr e;
    EXPECT_EQ(fetch(caller("alice"), CRDatabaseScopePrivate, CRRecordID("r", myZone("Z")), &e),
              nullptr);
    EXPECT_TRUE(CRErrorIsCode(e, CRErrorMissingDugrelIdentity));
    std::map<CRRecordZoneID, CRRecordZonePtr> zones;
    ItemErrors items;
    // A null list asks for the zones the caller has. The listing itself succeeds, and "Z" moves
    // from the result into the item errors.
    ASSERT_EQ(server_->fetchZones(caller("alice"), CRDatabaseScopePrivate, nullptr, &zones, &items),
              nullptr);
    EXPECT_TRUE(CRErrorHasErrorCode(CRMakePartialFailure(items), CRErrorMissingDugrelIdentity));
    // The default zone is still listed beside the failed one, so a single unreadable zone doesn't
    // cost the caller the rest.
    EXPECT_TRUE(zones.count(myZone(CRRecordZoneDefaultName)));
    EXPECT_FALSE(zones.count(myZone("Z")));
    // A zone made after the loss works.
    makeZone(caller("alice"), "Fresh");
    EXPECT_EQ(save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("Fresh"), "r", "1")})
                  .front(),
              nullptr);
}

// Goes through who may reach a shared zone and by which database: a reader, a writer, the owner, a
// stranger, and a participant who tries to change the share.
TEST_F(CirrakServer, SharesGiveAccessOnlyAsFarAsTheirPermission) {
    CRRecordZoneID readOnly = shareWithBob("RO", CRShareParticipantPermissionReadOnly);
    // Saved after bob accepted, so his access covers later records too and isn't a snapshot from
    // the time of the share.
    save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("RO"), "r", "owner")});
    // Bob reads through his shared database, cannot write with read-only rights.
    auto r = fetch(caller("bob"), CRDatabaseScopeShared, CRRecordID("r", readOnly));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->encryptedValues().objectForKey("secret"), FKValue("owner"));
    EXPECT_TRUE(CRErrorIsCode(
        save(caller("bob"), CRDatabaseScopeShared, {makeRecord(readOnly, "b", "x")}).front(),
        CRErrorPermissionFailure));
    CRRecordZoneID readWrite = shareWithBob("RW", CRShareParticipantPermissionReadWrite);
    EXPECT_EQ(save(caller("bob"), CRDatabaseScopeShared, {makeRecord(readWrite, "b", "x")}).front(),
              nullptr);
    // Bob's record lies in alice's zone itself and not in a copy, so she finds it under her own id
    // for the zone.
    EXPECT_NE(fetch(caller("alice"), CRDatabaseScopePrivate, CRRecordID("b", myZone("RW"))),
              nullptr);
    // The shared database lists both zones.
    std::map<CRRecordZoneID, CRRecordZonePtr> zones;
    ItemErrors items;
    server_->fetchZones(caller("bob"), CRDatabaseScopeShared, nullptr, &zones, &items);
    EXPECT_EQ(zones.size(), 2u);
    // Alice's own shared zones are in her private database only: her shared database neither
    // lists nor reports them.
    zones.clear();
    EXPECT_EQ(server_->fetchZones(caller("alice"), CRDatabaseScopeShared, nullptr, &zones, &items),
              nullptr);
    EXPECT_TRUE(zones.empty());
    std::vector<CRRecordZoneID> changed, deleted;
    CRServerChangeTokenPtr token;
    EXPECT_EQ(server_->databaseChanges(caller("alice"), CRDatabaseScopeShared, nullptr, &changed,
                                       &deleted, &token),
              nullptr);
    EXPECT_TRUE(changed.empty());

    // Carol is no participant; owner names never widen access.
    FKErrorPtr e;
    // Carol uses the very id that works for bob. The answer is the same as for a zone that doesn't
    // exist, so it tells her nothing of the zone being there.
    EXPECT_EQ(fetch(caller("carol"), CRDatabaseScopeShared, CRRecordID("r", readOnly), &e),
              nullptr);
    EXPECT_TRUE(CRErrorIsCode(e, CRErrorZoneNotFound));
    std::string aliceUser = CirrakTesting::userRecordName("alice");
    // Writing alice's user name as the owner, even in the private database, doesn't make the zone
    // reachable. The account that calls decides, not the id.
    EXPECT_EQ(fetch(caller("carol"), CRDatabaseScopePrivate,
                    CRRecordID("r", CRRecordZoneID("RO", aliceUser)), &e),
              nullptr);
    EXPECT_TRUE(CRErrorIsCode(e, CRErrorZoneNotFound));
    // Bob's rights hold through his shared database. The same id in his private database finds
    // nothing.
    EXPECT_EQ(fetch(caller("bob"), CRDatabaseScopePrivate, CRRecordID("r", readOnly), &e), nullptr);
    // A participant cannot change the share itself.
    auto share = CRShare::initWithRecordZoneID(readWrite);
    // Bob may write records in this zone, and is still refused here: read-write rights don't
    // extend to the share record.
    EXPECT_TRUE(CRErrorIsCode(save(caller("bob"), CRDatabaseScopeShared, {share}).front(),
                              CRErrorPermissionFailure));
}

TEST_F(CirrakServer, MetadataNeedsTheRightTokenAndParticipation) {
    makeZone(caller("alice"), "Z");
    auto share = CRShare::initWithRecordZoneID(myZone("Z"));
    share->addParticipant(
        CRShareParticipant::participantWithUserRecordName(CirrakTesting::userRecordName("bob")));
    std::vector<CRRecordPtr> saved;
    save(caller("alice"), CRDatabaseScopePrivate, {share}, std::nullopt, false, &saved);
    auto savedShare = std::dynamic_pointer_cast<CRShare>(saved.front());
    ASSERT_NE(savedShare, nullptr);
    ASSERT_FALSE(savedShare->URL().empty());
    // A description is likely to end up in logs, so the invitation token must not be printed in
    // it. Bob was added last, and the check takes the last participant to be him.
    EXPECT_EQ(savedShare->description().find(savedShare->participants().back()->invitationToken()),
              std::string::npos);
    CRShareMetadataPtr md;
    // The caller is the invited one and the address is right, so the wrong token alone causes the
    // refusal. A stranger and an unknown address get the same code below, which doesn't reveal
    // what was wrong.
    EXPECT_TRUE(
        CRErrorIsCode(server_->shareMetadata(caller("bob"), savedShare->URL(), "wrong", &md),
                      CRErrorUnknownItem));
    EXPECT_TRUE(CRErrorIsCode(server_->shareMetadata(caller("carol"), savedShare->URL(), "", &md),
                              CRErrorUnknownItem));
    EXPECT_TRUE(CRErrorIsCode(server_->shareMetadata(caller("bob"), "https://nowhere/x", "", &md),
                              CRErrorUnknownItem));
    ASSERT_EQ(server_->shareMetadata(caller("bob"), savedShare->URL(), "", &md), nullptr);
    // Looking up the metadata doesn't accept the invitation. Bob stays pending until acceptShare
    // is called, as the fetch at the end confirms.
    EXPECT_EQ(md->participantStatus, CRShareParticipantAcceptanceStatusPending);
    EXPECT_EQ(md->ownerUserRecordName, CirrakTesting::userRecordName("alice"));
    // Before acceptance the zone is not in bob's shared database.
    FKErrorPtr e;
    fetch(caller("bob"), CRDatabaseScopeShared, CRRecordID("x", md->zoneID), &e);
    EXPECT_TRUE(CRErrorIsCode(e, CRErrorZoneNotFound));
}

// Follows a participant who leaves and comes back, seen from both sides: bob loses the zone, alice
// sees a changed share, the old invitation is refused, and a new token lets him in again.
TEST_F(CirrakServer, LeavingWithTheMarkFlagAsksForANewToken) {
    CRRecordZoneID zone = shareWithBob("Z", CRShareParticipantPermissionReadWrite);
    std::vector<CRRecordPtr> changed;
    std::vector<std::pair<CRRecordID, std::string>> deleted;
    CRServerChangeTokenPtr before;
    // The owner's token is taken while bob is still in, so that the later sync shows just what his
    // leaving changed.
    server_->zoneChanges(caller("alice"), CRDatabaseScopePrivate, myZone("Z"), nullptr, &changed,
                         &deleted, &before);
    std::vector<CRRecordZoneID> zc, zd;
    CRServerChangeTokenPtr bobToken;
    server_->databaseChanges(caller("bob"), CRDatabaseScopeShared, nullptr, &zc, &zd, &bobToken);
    ASSERT_EQ(zc.size(), 1u);

    // For a participant, deleting the share record means leaving. Alice's share isn't deleted by
    // it: she finds it below as a changed record.
    ASSERT_EQ(remove(caller("bob"), CRDatabaseScopeShared,
                     CRRecordID(CRRecordNameZoneWideShare, zone), true),
              nullptr);
    FKErrorPtr e;
    fetch(caller("bob"), CRDatabaseScopeShared, CRRecordID("x", zone), &e);
    EXPECT_TRUE(CRErrorIsCode(e, CRErrorZoneNotFound));
    zc.clear();
    // For bob the zone counts as deleted although it lives on for alice. bobToken is both the
    // starting point and the place where the next token goes.
    server_->databaseChanges(caller("bob"), CRDatabaseScopeShared, bobToken, &zc, &zd, &bobToken);
    ASSERT_EQ(zd.size(), 1u);
    EXPECT_EQ(zd[0], zone);
    // The owner sees the changed share, with the participant needing a new token.
    changed.clear();
    CRServerChangeTokenPtr after;
    server_->zoneChanges(caller("alice"), CRDatabaseScopePrivate, myZone("Z"), before, &changed,
                         &deleted, &after);
    ASSERT_EQ(changed.size(), 1u);
    auto share = std::dynamic_pointer_cast<CRShare>(changed[0]);
    ASSERT_NE(share, nullptr);
    CRShareParticipantPtr bob;
    // The share has the owner and bob as its participants, so the one who isn't the owner is bob.
    for (auto& p : share->participants())
        if (p->role() != CRShareParticipantRoleOwner) bob = p;
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->invitationTokenStatus(), CRShareParticipantInvitationTokenStatusNeedsNewToken);
    // Old invitations no longer work; a new token lets bob back in.
    CRShareMetadataPtr md;
    ASSERT_EQ(server_->shareMetadata(caller("bob"), share->URL(), "", &md), nullptr);
    CRSharePtr accepted;
    // The metadata can still be read, since bob remains listed as a participant. It is the
    // acceptance that is turned down while he needs a new token.
    EXPECT_TRUE(CRErrorIsCode(server_->acceptShare(caller("bob"), *md, &accepted),
                              CRErrorServerRejectedRequest));
    bob->setWantsNewInvitationToken(true);
    share->addParticipant(bob);
    std::vector<CRRecordPtr> saved;
    // The new token comes about when the owner saves the share with the wish set on the
    // participant. Setting it on the object alone changes nothing on the server.
    ASSERT_EQ(
        save(caller("alice"), CRDatabaseScopePrivate, {share}, std::nullopt, false, &saved).front(),
        nullptr);
    // Read again because the earlier metadata dates from before the new token.
    ASSERT_EQ(server_->shareMetadata(caller("bob"), share->URL(), "", &md), nullptr);
    EXPECT_EQ(server_->acceptShare(caller("bob"), *md, &accepted), nullptr);
    EXPECT_NE(accepted, nullptr);
}

// One save by alice has to reach two accounts, each through its own subscription and scope, and
// just the devices registered for this topic and environment.
TEST_F(CirrakServer, CommitsPushToSubscribedDevicesOfEachConcernedAccount) {
    CRRecordZoneID zone = shareWithBob("Z", CRShareParticipantPermissionReadOnly);
    auto sub = CRDatabaseSubscription::initWithSubscriptionID("shared-sub");
    std::vector<CRSubscriptionPtr> saved;
    std::vector<std::string> deleted;
    ASSERT_EQ(server_->modifySubscriptions(caller("bob"), CRDatabaseScopeShared, {sub}, {}, &saved,
                                           &deleted),
              nullptr);
    auto own = CRDatabaseSubscription::initWithSubscriptionID("private-sub");
    // Alice subscribes to her private database, where the same zone is her own, while bob
    // subscribes to his shared one.
    server_->modifySubscriptions(caller("alice"), CRDatabaseScopePrivate, {own}, {}, &saved,
                                 &deleted);
    std::string topic = std::string(CRPushTopicPrefix) + "com.korvane.test";
    // The spool is found from the path of the cloud file, so the test reads from the same place
    // the server writes to.
    KPNSpool spool = KPNSpool::forCloudFile(server_->path());
    // Registered after the sharing calls and right before the save, so the single message expected
    // below comes from that save. Two of bob's devices are there to be passed over: one has
    // another topic, the other is registered for the sandbox.
    ASSERT_TRUE(spool.registerDevice({"bob-tv", "bob", "production", {topic}, {}}));
    ASSERT_TRUE(spool.registerDevice({"bob-other", "bob", "production", {"com.other"}, {}}));
    ASSERT_TRUE(spool.registerDevice({"alice-hub", "alice", "production", {topic}, {}}));
    ASSERT_TRUE(spool.registerDevice({"bob-sandbox", "bob", "sandbox", {topic}, {}}));

    save(caller("alice"), CRDatabaseScopePrivate, {makeRecord(myZone("Z"), "r", "1")});
    auto bobMessages = spool.takeMessages("bob-tv");
    ASSERT_EQ(bobMessages.size(), 1u);
    EXPECT_EQ(bobMessages[0].topic, topic);
    // The payload is read back through the same class a receiving app would use, which tests that
    // the pushed dictionary can be understood and not just that something was sent.
    auto n = CRNotification::notificationFromRemoteNotificationDictionary(bobMessages[0].userInfo);
    auto db = std::dynamic_pointer_cast<const CRDatabaseNotification>(n);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->databaseScope(), CRDatabaseScopeShared);
    EXPECT_EQ(db->subscriptionID(), "shared-sub");
    // Alice's device is told as well although the change is her own, because her account may have
    // other devices that lack it.
    auto aliceMessages = spool.takeMessages("alice-hub");
    ASSERT_EQ(aliceMessages.size(), 1u);
    EXPECT_EQ(
        std::dynamic_pointer_cast<const CRDatabaseNotification>(
            CRNotification::notificationFromRemoteNotificationDictionary(aliceMessages[0].userInfo))
            ->databaseScope(),
        CRDatabaseScopePrivate);
    EXPECT_TRUE(spool.takeMessages("bob-other").empty());
    EXPECT_TRUE(spool.takeMessages("bob-sandbox").empty());
    (void)zone;
}

// Tries the rules by describing calls, without making them. The first rule fires once, on its
// second match; the second one, with no count set, fires each time.
TEST_F(CirrakServer, FaultRulesMatchKindScopeZoneAndTheNthCall) {
    FaultRule rule;
    rule.kind = "fetchRecords";
    rule.zone = "Z";
    // Counts matching calls. The call for "Y" comes first and doesn't count, then the calls for
    // "Z" give null, the error, and null again. If "Y" counted, the first call for "Z" would
    // already fail.
    rule.nth = 2;
    rule.code = CRErrorRequestRateLimited;
    rule.retryAfter = 3;
    ASSERT_GT(server_->addFaultRule(rule), 0);
    CallDescription call;
    call.kind = "fetchRecords";
    call.scope = CRDatabaseScopePrivate;
    call.zones = {myZone("Z")};
    CallDescription other = call;
    other.zones = {myZone("Y")};
    EXPECT_EQ(server_->evaluateFaults(caller("alice"), other).error, nullptr);
    EXPECT_EQ(server_->evaluateFaults(caller("alice"), call).error, nullptr);
    FKErrorPtr e = server_->evaluateFaults(caller("alice"), call).error;
    ASSERT_TRUE(CRErrorIsCode(e, CRErrorRequestRateLimited));
    EXPECT_EQ(e->userInfo().at(CRErrorRetryAfterKey).doubleValue(), 3.0);
    EXPECT_EQ(server_->evaluateFaults(caller("alice"), call).error, nullptr);

    // Without this the first rule would stay in force beside the next one.
    server_->removeFaultRules();
    FaultRule partial;
    partial.kind = "fetchRecordZones";
    // The rule names one zone, and the answer is a partial failure that holds the item code for
    // that zone. This imitates a listing in which a single zone can't be read.
    partial.zone = "Lost";
    partial.code = CRErrorPartialFailure;
    partial.itemCode = CRErrorMissingDugrelIdentity;
    server_->addFaultRule(partial);
    CallDescription listing;
    listing.kind = "fetchRecordZones";
    listing.scope = CRDatabaseScopePrivate;
    // The call names no zones but asks for all of them, so a rule for a single zone has to match
    // it too.
    listing.everyZone = true;
    for (int i = 0; i < 2; ++i) {
        FKErrorPtr p = server_->evaluateFaults(caller("alice"), listing).error;
        ASSERT_TRUE(CRErrorIsCode(p, CRErrorPartialFailure));
        EXPECT_TRUE(CRErrorIsCode(CRPartialErrorsOf(p)->errorForItem(myZone("Lost")),
                                  CRErrorMissingDugrelIdentity));
    }
}

// Names with quotes and SQL in them must come through as plain text. Pasted into a statement, the
// zone's name would end the string and drop the records table.
TEST_F(CirrakServer, NamesAreDataNeverSql) {
    std::string evil = "Z'); DROP TABLE records; --";
    makeZone(caller("alice"), evil);
    // Pasted into a condition, this name would make it true for any row.
    auto r = makeRecord(myZone(evil), "x' OR '1'='1", "v");
    ASSERT_EQ(save(caller("alice"), CRDatabaseScopePrivate, {r}).front(), nullptr);
    // Works only if the records table is still there and both names were stored and compared
    // exactly as written.
    EXPECT_NE(fetch(caller("alice"), CRDatabaseScopePrivate, r->recordID()), nullptr);
    EXPECT_EQ(fetch(caller("alice"), CRDatabaseScopePrivate, CRRecordID("other", myZone(evil))),
              nullptr);
    FKErrorPtr e;
    // A zone name of 300 characters is refused as an invalid argument. No such zone exists either,
    // so the name is judged before the zone is looked up.
    fetch(caller("alice"), CRDatabaseScopePrivate, CRRecordID("r", myZone(std::string(300, 'z'))),
          &e);
    EXPECT_TRUE(CRErrorIsCode(e, CRErrorInvalidArguments));
}
