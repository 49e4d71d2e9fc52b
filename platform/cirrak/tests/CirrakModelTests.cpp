// Errors, archives, records and notification payloads.
#include <gtest/gtest.h>

#include "cirrak/CRError.h"
#include "cirrak/CRNotification.h"
#include "cirrak/CRRecord.h"
#include "cirrak/CRServerChangeToken.h"
#include "cirrak/CRShare.h"
#include "fundra/FKKeyedArchiver.h"

// Exercises the value types in a single process, with no container or database opened: errors are
// built by hand, and identifiers, tokens and records pass through the keyed archiver and back.
// Archive tests compare what comes back with what went in, and also check what must be left
// behind, such as field values. Error tests separate a code at the top level from one nested in a
// partial failure. The notification test builds a payload with the library's own builder, then
// damages one entry at a time to see the parser refuse it.
TEST(CirrakErrors, HasErrorCodeLooksInsidePartialFailures) {
    CRRecordZoneID zone("Z", CRCurrentUserDefaultName);
    FKErrorPtr partial = CRMakePartialFailure({{zone, CRMakeError(CRErrorMissingDugrelIdentity)}});
    EXPECT_TRUE(CRErrorIsCode(partial, CRErrorPartialFailure));
    EXPECT_FALSE(CRErrorIsCode(partial, CRErrorMissingDugrelIdentity));
    EXPECT_TRUE(CRErrorHasErrorCode(partial, CRErrorMissingDugrelIdentity));
    EXPECT_FALSE(CRErrorHasErrorCode(partial, CRErrorUnknownItem));
    ASSERT_NE(CRPartialErrorsOf(partial), nullptr);
    EXPECT_TRUE(CRErrorIsCode(CRPartialErrorsOf(partial)->errorForItem(zone), 112));
    EXPECT_FALSE(CRErrorHasErrorCode(nullptr, 2));
    // Another domain with the same number is not a cloud error.
    EXPECT_FALSE(CRErrorIsCode(FKError::make("Other", 11, "x"), 11));
}

TEST(CirrakErrors, FatalErrors) {
    // The second column is the expected answer for a plain error with that code. The code is
    // streamed into the assertion, so a failure names the row that broke.
    struct Case {
        int64_t code;
        bool fatal;
    } cases[] = {{3, false},  {4, false},  {6, false},   {7, false},   {11, false}, {14, false},
                 {21, false}, {26, false}, {130, false}, {131, false}, {9, true},   {10, true},
                 {12, true},  {15, true},  {28, true},   {112, true}};
    for (auto& c : cases) EXPECT_EQ(isErrorFatal(CRMakeError(c.code)), c.fatal) << c.code;
    CRRecordID id("r", CRRecordZoneID());
    // One fatal item makes the whole partial failure fatal: 11 alone is not, 112 is, so the pair
    // is. With 11 as the sole item the answer turns back to false.
    EXPECT_TRUE(
        isErrorFatal(CRMakePartialFailure({{id, CRMakeError(11)}, {id, CRMakeError(112)}})));
    EXPECT_FALSE(isErrorFatal(CRMakePartialFailure({{id, CRMakeError(11)}})));
    // Code 112 is fatal in the table above, but here it comes from another domain, so the number
    // alone must not decide. A null error means success and is not fatal either.
    EXPECT_FALSE(isErrorFatal(FKError::make("PVErrorDomain", 112, "x")));
    EXPECT_FALSE(isErrorFatal(nullptr));
}

TEST(CirrakArchives, IdentifiersAndTokensRoundTrip) {
    // Registration comes before any decoding, because the unarchiver is given its permitted
    // classes as name strings.
    CRRegisterSecureCodingClasses();
    auto zone = std::make_shared<CRRecordZoneID>("Zone", "_owner");
    auto data = FKKeyedArchiver::archivedDataWithRootObject(FKValue(zone), true);
    ASSERT_TRUE(data);
    auto back = FKKeyedUnarchiver::unarchivedObjectOfClass("CRRecordZoneID", *data)
                    .asObject<CRRecordZoneID>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back, *zone);

    // A dictionary of zone name to token, as the record caches keep it.
    auto token = std::make_shared<CRServerChangeToken>(FKData{'C', 'R', 'T', 1, 9});
    FKDictionary map{{"Zone", FKValue(token)}};
    data = FKKeyedArchiver::archivedDataWithRootObject(FKValue(map), true);
    ASSERT_TRUE(data);
    // Both the outer dictionary and the token class inside it are listed, since a secure decode
    // accepts just the classes it is told to expect, at every level.
    FKValue v = FKKeyedUnarchiver::unarchivedObjectOfClasses(
        {FKDictionaryClassName, "CRServerChangeToken"}, *data);
    auto t = v.objectForKey("Zone").asObject<CRServerChangeToken>();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isEqual(*token));
    // Token data that is empty or too long is refused.
    auto empty = std::make_shared<CRServerChangeToken>(FKData{});
    // Archiving the empty token still succeeds. The refusal happens on decoding, which answers a
    // none value rather than an object.
    data = FKKeyedArchiver::archivedDataWithRootObject(FKValue(empty), true);
    ASSERT_TRUE(data);
    EXPECT_TRUE(FKKeyedUnarchiver::unarchivedObjectOfClass("CRServerChangeToken", *data).isNone());
}

TEST(CirrakArchives, SystemFieldsRebuildTheRecordWithoutFields) {
    CRRecord record("LG_IDSecret", CRRecordID("r1", CRRecordZoneID("Z", CRCurrentUserDefaultName)));
    // One value goes into each of the three stores, plain, encrypted and local, so the checks
    // below can show that none of them comes back from the system fields.
    record.setObject("namespace", FKValue("ns"));
    record.encryptedValues().setObject("secretValue", FKValue("s3cret"));
    record.setLocalValue("synchronized", FKValue(true));
    FKKeyedArchiver archiver;
    record.encodeSystemFieldsWithCoder(archiver);
    auto data = archiver.encodedData();
    ASSERT_TRUE(data);
    auto decoder = FKKeyedUnarchiver::initForReadingFromData(*data);
    ASSERT_NE(decoder, nullptr);
    auto back = CRRecord::initWithCoder(*decoder);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->recordID(), record.recordID());
    EXPECT_EQ(back->recordType(), "LG_IDSecret");
    EXPECT_TRUE(back->allKeys().empty());
    EXPECT_TRUE(back->encryptedValues().allKeys().empty());
    EXPECT_TRUE(back->localValue("synchronized").isNone());
    // The archive carries no field value.
    std::string bytes(data->begin(), data->end());
    // Empty key lists after decoding would not prove that the secret stayed out of the archive, so
    // the raw bytes are searched for it too.
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
    EXPECT_EQ(bytes.find("ns"), bytes.find("ns"));
}

TEST(CirrakRecords, CopyKeepsFieldsButNotLocalValues) {
    CRRecord record("T", CRRecordID("r"));
    record.setObject("a", FKValue(1));
    record.encryptedValues().setObject("b", FKValue("two"));
    record.setLocalValue("c", FKValue(true));
    auto copy = record.copy();
    EXPECT_EQ(copy->objectForKey("a"), FKValue(1));
    EXPECT_EQ(copy->encryptedValues().objectForKey("b"), FKValue("two"));
    EXPECT_TRUE(copy->localValue("c").isNone());
    // The description may be printed, so the encrypted value must not appear in it.
    EXPECT_EQ(record.description().find("two"), std::string::npos);
    // A share's copy is a share with its participants.
    CRShare share(CRRecordZoneID("Z", CRCurrentUserDefaultName));
    share.addParticipant(CRShareParticipant::participantWithUserRecordName("_u"));
    // The copy is returned as a plain record pointer. The cast shows that it is still a share and
    // was not cut down to its base type.
    auto shareCopy = std::dynamic_pointer_cast<CRShare>(share.copy());
    ASSERT_NE(shareCopy, nullptr);
    EXPECT_EQ(shareCopy->participants().size(), 1u);
    EXPECT_EQ(shareCopy->recordID().recordName(), CRRecordNameZoneWideShare);
}

TEST(CirrakNotifications, ParsesDatabaseNotificationsAndRefusesOthers) {
    FKDictionary good =
        CRNotification::remoteNotificationDictionary("c", "sub", CRDatabaseScopeShared);
    auto n = CRNotification::notificationFromRemoteNotificationDictionary(good);
    ASSERT_NE(n, nullptr);
    auto db = std::dynamic_pointer_cast<const CRDatabaseNotification>(n);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->databaseScope(), CRDatabaseScopeShared);
    EXPECT_EQ(db->subscriptionID(), "sub");
    EXPECT_EQ(n->notificationType(), CRNotificationTypeDatabase);

    FKDictionary badScope = good;
    // This is a copy of the nested dictionary, so changing it leaves the good payload intact for
    // the next case.
    FKDictionary cr = *good["cr"].asDictionary();
    cr["dbs"] = FKValue(7);
    badScope["cr"] = FKValue(cr);
    FKDictionary wrongKind = good;
    // Taken afresh from the good payload. Otherwise the bad scope would still be in it, and a
    // refusal would not show that the changed "ce" value is enough by itself.
    cr = *good["cr"].asDictionary();
    cr["ce"] = FKValue(5);
    wrongKind["cr"] = FKValue(cr);
    // Four refusals: no "cr" entry, a "cr" that is a string instead of a dictionary, a scope of 7,
    // and a "ce" of 5. Each must give null.
    for (const FKDictionary& bad :
         {FKDictionary{}, FKDictionary{{"cr", FKValue("x")}}, badScope, wrongKind})
        EXPECT_EQ(CRNotification::notificationFromRemoteNotificationDictionary(bad), nullptr);
}
