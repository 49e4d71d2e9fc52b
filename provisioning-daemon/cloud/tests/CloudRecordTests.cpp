// Fetch options, the record layout and its conversions, catalogue filling and the container's
// share calls.
#include "CloudTestSupport.h"
#include "MediaService+provisad.h"
#include "cirrak/CRShare.h"
#include "system/LogTesting.h"

using namespace cloud_test;

namespace {

// Converts media services to cloud records and back using records built in memory in one fixed
// zone, so the conversions can be checked without a save or a sync. The share and container tests
// at the end use the same base fixture, because they read its journal of server calls to prove
// that nothing was sent.
class CloudRecords : public CloudFixture {
  protected:
    CRRecordZoneID zone_{"Z1", CRCurrentUserDefaultName};
};

// Copies the characters without a closing zero byte. A literal passed here first becomes a
// std::string, which ends at the first zero byte, so test data with an embedded zero would arrive
// cut short.
FKData bytes(const std::string& s) {
    return FKData(s.begin(), s.end());
}

}  // namespace

TEST(FetchOptions, FreshOptionsDescribeBothFlagsAsNoAndCopiesKeepThem) {
    PVDFetchCRDataOptions fresh;
    EXPECT_EQ(fresh.description(),
              "<PVDFetchCRDataOptions: createNewZoneIfMissing: NO userInitiatedRequest: NO>");
    // Both flags are set to the opposite of their defaults, so a copy that merely built fresh
    // options would fail the checks below.
    auto set = PVDFetchCRDataOptions::make(true, true);
    auto copy = set->copy();
    EXPECT_TRUE(copy->createNewZoneIfMissing());
    EXPECT_TRUE(copy->userInitiatedRequest());
    EXPECT_EQ(copy->description(),
              "<PVDFetchCRDataOptions: createNewZoneIfMissing: YES userInitiatedRequest: YES>");
}

TEST_F(CloudRecords, ServiceRecordReadsBackWithItsAccountFactsAndAuthObjects) {
    // The second pass adds the auth objects and raises the fatal-error flag. The first proves that
    // a service without them reads back with null pointers rather than empty objects.
    for (bool withAuth : {false, true}) {
        SCOPED_TRACE(withAuth);
        auto service = MediaService::initWithMediaServiceIdentifier(kSpotify);
        service->setAccountName("ada@example");
        service->setConfigURL("https://config.example/spotify");
        service->setUpdateListeningHistoryEnabled(true);
        service->setAuthFatalError(withAuth);
        if (withAuth) {
            auto c = std::make_shared<PLVAuthenticationConfiguration>();
            c->clientIdentifier = "client";
            c->scopes = {"read", "play"};
            service->setAuthConfiguration(c);
            auto cr = std::make_shared<PLVAuthenticationCredential>();
            cr->accessToken = "secret-access";
            cr->refreshToken = "secret-refresh";
            service->setAuthCredential(cr);
        }
        auto record = createRecordWithName(kSpotify, PVServiceAccountRecordType, zone_);
        // The home and user identifiers are not part of the service. They reach the record only
        // through this access dictionary, which is why the participant field is checked separately
        // from the service read back.
        populateCRRecordInfo(*record, service, PVDMakeAccessUserInfo(kHome, kAda),
                             PVServiceAccountRecordType);
        // An empty key list here means no value was written as a plain field. The checks below
        // read through the record field helpers instead.
        EXPECT_TRUE(record->allKeys().empty()) << "fields go to the encrypted values only";
        EXPECT_EQ(*recordTextFieldForKey(*record, PVHomeParticipantHomeUserIdentifier), kAda);
        // A missing credential must leave its field out altogether: with withAuth false the field
        // is none, with true it holds data.
        EXPECT_EQ(recordFieldForKey(*record, MediaServiceAuthCredential).isNone(), !withAuth);

        // The way back also looks the service up in the catalogue and gives null for an unlisted
        // one, so the identifier used here has to be one the fixture lists.
        auto back = createMediaServiceObjectFromRecord(*record);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->serviceID().UUIDString(), kSpotify);
        EXPECT_EQ(back->accountName(), "ada@example");
        EXPECT_EQ(back->configURL(), "https://config.example/spotify");
        EXPECT_TRUE(back->updateListeningHistoryEnabled());
        EXPECT_EQ(back->authFatalError(), withAuth);
        EXPECT_EQ(back->authConfiguration() != nullptr, withAuth);
        EXPECT_EQ(back->authCredential() != nullptr, withAuth);
        if (withAuth) {
            EXPECT_EQ(back->authConfiguration()->scopes,
                      (std::vector<std::string>{"read", "play"}));
            EXPECT_EQ(back->authCredential()->accessToken, "secret-access");
        }
    }
}

TEST_F(CloudRecords, DefaultRecordCarriesOnlyItsIdentifierAndOtherTypesGiveNothing) {
    // A default record names the chosen service and the user but no home. Converting it still
    // gives a service object, with the right identifier and an empty account name.
    auto def = defaultRecord(zone_, kTidal, kAda);
    EXPECT_TRUE(recordFieldForKey(*def, PVHomeParticipantHomeIdentifier).isNone());
    auto service = createMediaServiceObjectFromRecord(*def);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->serviceID().UUIDString(), kTidal);
    EXPECT_TRUE(service->accountName().empty());

    auto placeholder =
        createRecordWithName(PVPlaceholderRecordName, PVPlaceholderRecordType, zone_);
    // The placeholder is given a home field so that it is not empty. The null result then comes
    // from the handling of its type and not from a record without content.
    setRecordFieldForKey(*placeholder, PVHomeParticipantHomeIdentifier, FKValue(kHome));
    EXPECT_EQ(createMediaServiceObjectFromRecord(*placeholder), nullptr);

    auto other = createRecordWithName("x", "SomethingElse", zone_);
    // The identifier is a valid, listed one, so the unknown record type is the only thing left
    // that can make the conversion refuse.
    setRecordFieldForKey(*other, MediaServiceIdentifier, FKValue(kSpotify));
    EXPECT_EQ(createMediaServiceObjectFromRecord(*other), nullptr);

    // Writing a placeholder type through the service writer writes nothing.
    auto untouched = createRecordWithName("y", PVPlaceholderRecordType, zone_);
    populateCRRecordInfo(*untouched, MediaService::initWithMediaServiceIdentifier(kSpotify),
                         PVDMakeAccessUserInfo(kHome, kAda), PVPlaceholderRecordType);
    EXPECT_TRUE(untouched->encryptedValues().allKeys().empty());
}

TEST_F(CloudRecords, ServiceMissingFromTheCatalogueReloadsItOnceAndConvertsToNothing) {
    // The capture has to exist before the conversion, since the messages it logs are the only sign
    // of how often the catalogue was consulted again.
    LogCapture log;
    auto record = serviceRecord(zone_, kUnlisted, kAda);
    EXPECT_EQ(createMediaServiceObjectFromRecord(*record), nullptr);
    // Each first miss logs one message with this prefix, so the count stands for the number of
    // reloads. A lookup that kept retrying would log it more than once; the separate re-try
    // message marks the point where the conversion gives up.
    size_t reloads = 0;
    for (const auto& m : log.messages())
        if (m.rfind("Failed to get publicDB info for", 0) == 0) ++reloads;
    EXPECT_EQ(reloads, 1u);
    EXPECT_TRUE(log.contains("Failed to get publicInfo after re-try"));
}

// Records of the shared database come from other accounts: every field is checked.
TEST_F(CloudRecords, FieldsOfTheWrongTypeNeverCrashAndDegradeAsDocumented) {
    // The converts flag says whether a service object still comes out. Where it does, the damaged
    // field is expected to fall back to its empty or false value.
    struct Case {
        const char* name;
        const char* key;
        FKValue value;
        bool converts;
    };
    // Only the identifier decides whether there is a service: 42 and "not-a-uuid" both give null.
    // In the other rows the bad field is dropped and the rest survives. The last row holds 65,536
    // bytes of the letter a, which is data of the right type but no readable credential. In the
    // garbage row the hex escape ends at the g; a following letter from a to f would be swallowed
    // into the byte.
    const Case cases[] = {
        {"identifier as a number", MediaServiceIdentifier, FKValue(42), false},
        {"identifier not UUID text", MediaServiceIdentifier, FKValue("not-a-uuid"), false},
        {"boolean as text", MediaServiceUpdateListeningHistory, FKValue("YES"), true},
        {"account name as data", MediaServiceAccountName, FKValue(bytes("x")), true},
        {"auth data as text", MediaServiceAuthCredential, FKValue("secret"), true},
        {"auth data garbage", MediaServiceAuthConfiguration, FKValue(bytes("\x01\x02garbage")),
         true},
        {"auth data huge", MediaServiceAuthCredential, FKValue(FKData(64 * 1024, 'a')), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = serviceRecord(zone_, kSpotify, kAda);
        // Each row starts from a fresh valid record and overwrites a single field, so a failure
        // points to that field alone.
        setRecordFieldForKey(*record, c.key, c.value);
        auto service = createMediaServiceObjectFromRecord(*record);
        ASSERT_EQ(service != nullptr, c.converts);
        // The assertion above has already matched the null against the row, so this is the
        // expected end of a row that does not convert.
        if (!service) continue;
        // These three hold for every converting row, because the base record carries no
        // listening-history flag and no auth data. Text "YES" must therefore not be read as true.
        EXPECT_FALSE(service->updateListeningHistoryEnabled());
        EXPECT_EQ(service->authConfiguration(), nullptr);
        EXPECT_EQ(service->authCredential(), nullptr);
    }
}

TEST_F(CloudRecords, AuthDataInTheClassesOwnFormIsReadWhenItIsNoArchive) {
    auto record = serviceRecord(zone_, kSpotify, kAda);
    // Plain JSON text stands in for the archive here. The reader has to fall back to the class's
    // own form when the data cannot be unarchived, and both auth classes need that path.
    setRecordFieldForKey(*record, MediaServiceAuthCredential,
                         FKValue(bytes(R"({"accessToken":"a","tokenType":"Bearer"})")));
    setRecordFieldForKey(*record, MediaServiceAuthConfiguration,
                         FKValue(bytes(R"({"clientIdentifier":"c","scopes":["s"]})")));
    auto service = createMediaServiceObjectFromRecord(*record);
    ASSERT_NE(service, nullptr);
    ASSERT_NE(service->authCredential(), nullptr);
    EXPECT_EQ(service->authCredential()->tokenType, "Bearer");
    ASSERT_NE(service->authConfiguration(), nullptr);
    EXPECT_EQ(service->authConfiguration()->clientIdentifier, "c");
}

TEST_F(CloudRecords, FillingFromTheCatalogueSetsPresentationFieldsAndNeverALocalIcon) {
    auto service = MediaService::initWithMediaServiceIdentifier(kSpotify);
    auto info = catalogueEntry(kSpotify, "Spotify", "com.spotify.client");
    populateMediaService(*service, info, U(kHome), U(kAda));
    EXPECT_EQ(service->serviceName(), "Spotify");
    EXPECT_EQ(service->serviceType(), "music");
    EXPECT_EQ(service->bundleIdentifier(), "com.spotify.client");
    EXPECT_EQ(service->alternateBundleIdentifiers().size(), 2u);
    EXPECT_EQ(service->configPublicKey(), "KEY-Spotify");
    EXPECT_EQ(service->remoteIconURL(), "https://icons.example/Spotify.png");
    // The catalogue supplies only the remote address of the icon. The local path has to stay empty
    // after filling.
    EXPECT_TRUE(service->iconImageURL().empty());

    auto bare = MediaService::initWithMediaServiceIdentifier(kTidal);
    // A null catalogue entry is allowed and leaves the presentation fields empty, so callers need
    // not check the lookup first.
    populateMediaService(*bare, nullptr, U(kHome), U(kAda));
    EXPECT_TRUE(bare->serviceName().empty());
    EXPECT_TRUE(bare->bundleIdentifier().empty());
}

TEST_F(CloudRecords, ShareCallsWithoutMetadataOrURLAnswerAtOnceWithoutAnOperation) {
    // The callbacks capture these waiters by reference, so both must outlive the calls; get()
    // below waits for the answer.
    Waiter<FKErrorPtr> accepted, fetched;
    acceptShareWithShareMetadata(PVDCirrakContainer(), nullptr, [&](CRSharePtr s, FKErrorPtr e) {
        EXPECT_EQ(s, nullptr);
        accepted.set(e);
    });
    fetchShareMetadataForShareURL(PVDCirrakContainer(), "", "token",
                                  [&](CRShareMetadataPtr m, FKErrorPtr e) {
                                      EXPECT_EQ(m, nullptr);
                                      fetched.set(e);
                                  });
    for (auto* w : {&accepted, &fetched}) {
        auto e = w->get();
        // The outer test says that the callback ran at all, the inner one that it carried an
        // error.
        ASSERT_TRUE(e && *e);
        EXPECT_EQ((*e)->domain(), PVErrorDomain);
        EXPECT_EQ((*e)->code(), 1);
    }
    EXPECT_EQ(*(*accepted.get())->userInfo().at(PVUserInfoErrorStringKey).asString(),
              "Failed to accept share for Nil ShareMetaData");
    EXPECT_EQ(*(*fetched.get())->userInfo().at(PVUserInfoErrorStringKey).asString(),
              "Failed to fetchShareMetadata for Nil Share URL");
    // The sum is zero only if neither call reached the server, which shows that the missing
    // argument is refused before an operation is made.
    EXPECT_EQ(journalCount("acceptShares") + journalCount("fetchShareMetadata"), 0u);
}

TEST_F(CloudRecords, ContainersAreMadeOnceWithTheirIdentifiers) {
    // Comparing two calls checks pointer identity: the container is created once and then shared,
    // so its options hold for all users of it.
    EXPECT_EQ(PVDCirrakContainer(), PVDCirrakContainer());
    EXPECT_EQ(PVDCirrakContainer()->containerIdentifier(), kProvisaCirrakContainerIdentifier);
    EXPECT_TRUE(PVDCirrakContainer()->options().useZoneWidePCS());
    EXPECT_EQ(PVDPublicCirrakContainer()->containerIdentifier(),
              kProvisaPublicCirrakContainerIdentifier);
    // The zone-wide option belongs to the private container alone, so the two must not be built
    // from one common set of options.
    EXPECT_FALSE(PVDPublicCirrakContainer()->options().useZoneWidePCS());
}
