// Media-service records: adding, the default service, removing, listing, property updates,
// configuration queries, renewed authorisation and account switches, with their error tables.
#include "CRDatabase+MediaService.h"
#include "CloudTestSupport.h"
#include "fundra/FKFileManager.h"
#include "provisa/PVAuthTokenProviderTesting.h"
#include "system/LogTesting.h"
#include "system/TransactionTesting.h"

using namespace cloud_test;

namespace {

using BoolAnswer = std::pair<bool, FKErrorPtr>;

// Fixture for tests that call the media-service functions on privateDB_ and then check three
// things: the callback's answer, the records left in the zone and the journal of cloud requests.
// The token provider's test state lives outside the fixture object, so it is reset both before and
// after each test. Otherwise a failure injected with failCall could reach the next one.
class CloudMediaServices : public CloudFixture {
  protected:
    void SetUp() override {
        CloudFixture::SetUp();
        PVAuthTokenProviderTesting::reset();
    }
    void TearDown() override {
        PVAuthTokenProviderTesting::reset();
        // The reverse of SetUp: the provider is reset while the cloud fixture is still up, and the
        // base class goes last.
        CloudFixture::TearDown();
    }
    static std::shared_ptr<MediaService> service(const char* id,
                                                 const std::string& account = "ada") {
        // The object a caller would hand in. No service name is set here, so a name such as
        // "Spotify" in a later answer did not come from this object. The account defaults to
        // "ada", and tests that change accounts pass another.
        auto s = MediaService::initWithMediaServiceIdentifier(id);
        s->setAccountName(account);
        s->setConfigURL("https://config.example/" + std::string(id));
        s->setBundleIdentifier("com.example.app");
        return s;
    }
    static PVDAccessUserInfo user(const char* who) { return PVDMakeAccessUserInfo(kHome, who); }

    // Starts an add and blocks until its completion has run. A missing answer is recorded as a
    // failure and returned as {false, nullptr}, so the caller's own checks still run. With no
    // transaction given, a null one is passed on.
    BoolAnswer add(const std::shared_ptr<MediaService>& s,
                   const std::vector<PVDSetupTarget>& targets,
                   std::shared_ptr<PVDTransactionTask> transaction = nullptr) {
        Waiter<BoolAnswer> w;
        addMediaService(privateDB_, s, targets, transaction, [&](bool ok, FKErrorPtr e) {
            w.set({ok, e});
        });
        auto r = w.get();
        EXPECT_TRUE(r);
        // A completion must run once. This check comes after the first answer has been taken, so
        // it catches a second one sent for another target.
        EXPECT_EQ(w.extraCalls(), 0);
        return r ? *r : BoolAnswer{};
    }
    // Runs an operation whose completion takes (bool, FKErrorPtr) and waits for the answer. The
    // caller's lambda receives the completion and puts it into the argument list, which lets one
    // helper serve functions with different parameters.
    template <class F>
    BoolAnswer call(F f) {
        Waiter<BoolAnswer> w;
        f([&](bool ok, FKErrorPtr e) { w.set({ok, e}); });
        auto r = w.get();
        EXPECT_TRUE(r);
        return r ? *r : BoolAnswer{};
    }
    // The records saved into the zone.
    std::vector<std::string> savedRecordNames(const CRRecordZonePtr& zone) {
        std::vector<std::string> out;
        // Gives one string for each saving request that names the zone, not one for each record.
        // Requests with an empty record list are skipped, so an empty result means that no record
        // was written there.
        for (const auto& e : journalNaming(zone->zoneID().zoneName()))
            if (e.kind == "modifyRecords" && !e.records.empty()) out.push_back(e.records);
        return out;
    }
    // Reads a record straight from the database and not from the local cache. The error is
    // dropped: null stands for an absent record, a failed fetch and a missing answer alike.
    CRRecordPtr fetch(const CRRecordID& id) {
        Waiter<CRRecordPtr> w;
        privateDB_->fetchRecordWithID(id, [&](CRRecordPtr r, FKErrorPtr) { w.set(r); });
        auto r = w.get();
        return r ? *r : nullptr;
    }
    std::string analytics() {
        auto data = FKReadFile(Root::root().path() + "/var/log/analytics/events.log", 1 << 22);
        // A log that can't be read counts as empty, so a test can take its length before the first
        // event has been written.
        return data ? std::string(data->begin(), data->end()) : std::string();
    }
};

// Checks an error of the service's own domain. The text is compared with the userInfo entry and
// not with the localized description. An empty message skips that part. The ASSERT lines return
// from this function only, so the calling test carries on after a failure here.
void expectError(const FKErrorPtr& e, int64_t code, const std::string& message) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->domain(), PVErrorDomain);
    EXPECT_EQ(e->code(), code);
    if (message.empty()) return;
    auto it = e->userInfo().find(PVUserInfoErrorStringKey);
    ASSERT_NE(it, e->userInfo().end());
    EXPECT_EQ(*it->second.asString(), message);
}

}  // namespace

TEST_F(CloudMediaServices, ArgumentErrorsTable) {
    auto s = service(kSpotify);
    // Left as constructed, with neither a home nor a user: the "NIL HomeID and HomeUserID" case of
    // the rows below.
    PVDAccessUserInfo none;
    // One rejected call and its expected text. Operations that answer with a list, a map or a
    // service are adapted in their row: whether a value is present becomes the bool, so the loop
    // can treat the rows alike.
    struct Row {
        const char* message;
        std::function<void(std::function<void(bool, FKErrorPtr)>)> run;
    };
    std::vector<Row> rows = {
        {"Failed to update default service, NIL HomeID and HomeUserID",
         [&](auto c) { updateDefaultMediaService(privateDB_, s, none, c); }},
        {"Failed to remove service, NIL HomeID and HomeUserID",
         [&](auto c) { removeMediaService(privateDB_, s, none, c); }},
        {"ServiceIDs specified is nil",
         [&](auto c) {
             // An empty list gets the answer for a nil one. The user is valid here, so the list
             // alone causes the error. The next row turns this round, with a filled list and no
             // user.
             removeMediaServices(privateDB_, std::vector<std::string>{}, user(kAda), c);
         }},
        {"Failed to remove services, NIL identifiers passed",
         [&](auto c) {
             removeMediaServices(privateDB_, std::vector<std::string>{kSpotify}, none, c);
         }},
        {"Failed to updateProperty, NIL HomeID and HomeUserID",
         [&](auto c) {
             updateProperty(privateDB_, s, {{0, FKValue(true)}}, none, c);
         }},
        {"Failed to updateAuthRenewalInfo, NIL UserInfo",
         [&](auto c) { updateAuthRenewalForMediaService(privateDB_, s, none, c); }},
        {"Failed to updateAuthRenewalInfo, NIL MediaService",
         [&](auto c) { updateAuthRenewalForMediaService(privateDB_, nullptr, user(kAda), c); }},
        {"Failed to fetch available services, NIL HomeID and HomeUserID",
         [&](auto c) {
             getAvailableServices(privateDB_, none,
                                  [c](auto list, FKErrorPtr e) { c(list.has_value(), e); });
         }},
        {"Failed to fetch default media service, NIL HomeID and HomeUserID",
         [&](auto c) {
             getDefaultMediaService(privateDB_, none,
                                    [c](auto svc, FKErrorPtr e) { c(svc != nullptr, e); });
         }},
        {"Failed to fetch service config info, HomeUserIDS cannot be nil",
         [&](auto c) {
             // The user list is an optional. This row passes no list at all, which is a different
             // input from an empty one.
             getServiceConfigurationInfo(privateDB_, std::nullopt, kSpotify,
                                         [c](auto m, FKErrorPtr e) { c(m.has_value(), e); });
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        auto [ok, error] = call(row.run);
        EXPECT_FALSE(ok);
        expectError(error, 1, row.message);
    }
    Waiter<FKErrorPtr> switched;
    // Stands outside the table because its completion carries just an error, and because its text
    // is read from the localized description. The home ID is empty while the user ID is given, so
    // one missing attribute is enough to be refused.
    switchUserAccountInfo(privateDB_, s, "", kAda, [&](FKErrorPtr e) { switched.set(e); });
    auto e = *switched.get();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code(), 1);
    EXPECT_EQ(e->localizedDescription(),
              "Failed to switch User Account Info, NIL attributes provided");
    // No zone or record request of these kinds is found after the whole table: the arguments are
    // checked before the cloud is asked.
    EXPECT_TRUE(journalOfUnnamedCalls(
                    {"fetchRecordZones", "modifyRecordZones", "fetchRecords", "modifyRecords"})
                    .empty());
}

TEST_F(CloudMediaServices, AddingAServiceMissingFromTheCatalogueWritesNothing) {
    auto zone = zoneFor(kAda);
    ASSERT_TRUE(zone);
    // Cleared once the zone exists, so requests made to obtain it are not taken for writes of the
    // add.
    CirrakTesting::clearJournal();
    std::string before = analytics();
    auto [ok, error] = add(service(kUnlisted), {{U(kHome), U(kAda)}});
    EXPECT_FALSE(ok);
    expectError(error, 7, std::string("Failed to retrieve publicInfo for service ") + kUnlisted);
    EXPECT_TRUE(savedRecordNames(zone).empty());
    // The log grows across calls, so the part that was there before is cut off and the event found
    // must come from this add.
    std::string added = analytics().substr(before.size());
    EXPECT_NE(added.find(kPVServiceEventName), std::string::npos);
}

TEST_F(CloudMediaServices, AddingForTwoUsersWhereOneHasNoZoneKeepsTheOtherAndDoesNotRefresh) {
    auto ada = zoneFor(kAda);
    CirrakTesting::clearJournal();
    // The two targets are handled independently. Ada's zone exists and takes the record, Bob has
    // none and yields code 3. One failed target makes the whole answer NO, although the other's
    // record stays saved.
    auto [ok, error] = add(service(kSpotify), {{U(kHome), U(kAda)}, {U(kHome), U(kBob)}});
    EXPECT_FALSE(ok);
    expectError(error, 3, "No matching zone found and did not create a new one");
    EXPECT_NE(fetch(CRRecordID(kSpotify, ada->zoneID())), nullptr);
    // The refresh after an add would show up as a fetchDatabaseChanges request. With a partial
    // failure none is made, so the local cache does not yet hold Ada's new record.
    EXPECT_EQ(journalCount("fetchDatabaseChanges"), 0u);
}

TEST_F(CloudMediaServices, SuccessfulAddRefreshesTheCacheAndReleasesTheTransaction) {
    zoneFor(kAda);
    // The add keeps this transaction open until its refresh is over, so the name leaving the open
    // list is the sign that the cache can be read. The test still holds its own pointer while it
    // waits: the transaction is ended explicitly and not by the object's destruction.
    auto transaction = PVDTransactionTask::createTransactionWithIdentifier("cloud-test-add");
    auto [ok, error] = add(service(kSpotify), {{U(kHome), U(kAda)}}, transaction);
    EXPECT_TRUE(ok);
    EXPECT_EQ(error, nullptr);
    ASSERT_TRUE(eventually([] {
        auto open = TransactionTestingOpenNames();
        return std::find(open.begin(), open.end(), "cloud-test-add") == open.end();
    }));
    auto cache = PVDStoredRecordCache(*privateDB_);
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache[0]->service()->accountName(), "ada");

    // An add without bundles answers YES after the catalogue sync and refreshes too (its
    // transaction released when the refresh is over, so that no refresh outlives the test).
    CirrakTesting::clearJournal();
    auto second = PVDTransactionTask::createTransactionWithIdentifier("cloud-test-add-again");
    EXPECT_TRUE(add(service(kTidal), {}, second).first);
    // Exactly one refresh belongs to this second add. The first add's refresh ended before the
    // journal was cleared, so it can't be counted here.
    EXPECT_TRUE(eventually([&] { return journalCount("fetchDatabaseChanges") == 1; }));
    ASSERT_TRUE(eventually([] {
        auto open = TransactionTestingOpenNames();
        return std::find(open.begin(), open.end(), "cloud-test-add-again") == open.end();
    }));

    Waiter<std::pair<std::optional<PVDServiceList>, FKErrorPtr>> listed;
    getAvailableServices(privateDB_, user(kAda), [&](auto l, FKErrorPtr e) { listed.set({l, e}); });
    auto l = *listed.get();
    ASSERT_TRUE(l.first);
    // Tidal was added without targets and therefore went into no zone, which leaves Spotify alone
    // in the list.
    ASSERT_EQ(l.first->size(), 1u);
    EXPECT_EQ(l.first->front()->serviceName(), "Spotify");
    // The service was added with com.example.app, yet the list answers another bundle ID: the
    // caller's value is not the one reported.
    EXPECT_EQ(l.first->front()->bundleIdentifier(), "com.spotify.client");
}

TEST_F(CloudMediaServices, DefaultServiceIsCreatedFoundAndReportedMissing) {
    auto zone = zoneFor(kAda);
    // The service record is saved directly, because the later look-up of the default has to find
    // the service that the default names.
    ASSERT_EQ(save({serviceRecord(zone->zoneID(), kSpotify, kAda)}), nullptr);
    auto [ok, error] = call(
        [&](auto c) { updateDefaultMediaService(privateDB_, service(kSpotify), user(kAda), c); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(error, nullptr);
    // The default has a fixed record name, so a zone has one at most. Making another service the
    // default changes this same record, as the Tidal step below does.
    auto record = fetch(CRRecordID(PVDefaultServiceRecordName, zone->zoneID()));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->recordType(), PVDefaultServiceRecordType);
    EXPECT_EQ(*recordTextFieldForKey(*record, PVHomeParticipantHomeUserIdentifier), kAda);

    // A home ID in lower case is printed canonically before the lookup.
    std::string lower = kHome;
    // The stored home ID has upper-case letters where this copy has lower-case ones. The look-up
    // must still succeed, so callers need not agree on the case.
    for (auto& ch : lower) ch = static_cast<char>(::tolower(ch));
    Waiter<std::pair<std::shared_ptr<MediaService>, FKErrorPtr>> found;
    getDefaultMediaService(privateDB_, PVDMakeAccessUserInfo(lower, kAda),
                           [&](auto s, FKErrorPtr e) {
                               found.set({s, e});
                           });
    auto f = *found.get();
    ASSERT_NE(f.first, nullptr);
    EXPECT_EQ(f.first->serviceID().UUIDString(), kSpotify);
    EXPECT_EQ(f.first->serviceName(), "Spotify");

    // A default whose service record is gone.
    ASSERT_EQ(call([&](auto c) {
                  // Making Tidal the default succeeds although the zone has no Tidal record, so
                  // the update does not check for one. The gap shows only when the default is
                  // read, which then answers code 2.
                  updateDefaultMediaService(privateDB_, service(kTidal), user(kAda), c);
              }).first,
              true);
    Waiter<std::pair<std::shared_ptr<MediaService>, FKErrorPtr>> missing;
    getDefaultMediaService(privateDB_, user(kAda), [&](auto s, FKErrorPtr e) {
        missing.set({s, e});
    });
    auto m = *missing.get();
    EXPECT_EQ(m.first, nullptr);
    expectError(m.second, 2, std::string("Failed to find default service for user ") + kAda);
}

TEST_F(CloudMediaServices, ListingAZoneWithOnlyADefaultAnswersCode2) {
    auto zone = zoneFor(kAda);
    // Ada's zone holds a service record that names Bob as its user, and a default that is not a
    // service. Neither counts for Ada, and the answer is an error with no list, not an empty list.
    ASSERT_EQ(save({serviceRecord(zone->zoneID(), kSpotify, kBob),
                    defaultRecord(zone->zoneID(), kSpotify, kAda)}),
              nullptr);
    Waiter<std::pair<std::optional<PVDServiceList>, FKErrorPtr>> listed;
    getAvailableServices(privateDB_, user(kAda), [&](auto l, FKErrorPtr e) { listed.set({l, e}); });
    auto l = *listed.get();
    EXPECT_FALSE(l.first);
    expectError(l.second, 2, "Fetched records but couldn't create valid service objects");
}

TEST_F(CloudMediaServices, RemovingTheDefaultMovesItToTheFirstPartyServiceFirst) {
    // The default must move to the same first-party identifier whether the catalogue lists that
    // service or not. The second pass stores a catalogue with Spotify alone.
    for (bool musicListed : {true, false}) {
        SCOPED_TRACE(musicListed);
        if (!musicListed)
            storeCatalogue({catalogueEntry(kSpotify, "Spotify", "com.spotify.client")});
        // Drops what the previous pass left locally, so the second pass does not answer from the
        // first one's catalogue or cache.
        PVDDefaultsManager::sharedManager()->clearPrivateAndSharedLocalData();
        auto zone = zoneFor(kAda);
        // In the second pass this also sets the default back to Spotify, since the first pass left
        // it on the first-party service.
        ASSERT_EQ(save({serviceRecord(zone->zoneID(), kSpotify, kAda),
                        defaultRecord(zone->zoneID(), kSpotify, kAda)}),
                  nullptr);
        auto [ok, error] =
            call([&](auto c) { removeMediaService(privateDB_, service(kSpotify), user(kAda), c); });
        EXPECT_TRUE(ok);
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(fetch(CRRecordID(kSpotify, zone->zoneID())), nullptr);
        auto def = fetch(CRRecordID(PVDefaultServiceRecordName, zone->zoneID()));
        ASSERT_NE(def, nullptr);
        // The default record outlives the removal and names another service, so the zone is not
        // left with a default that points at the deleted record.
        EXPECT_EQ(*recordTextFieldForKey(*def, MediaServiceIdentifier),
                  kKorvaneMusicServiceIdentifier);
    }
}

TEST_F(CloudMediaServices, FailedDefaultMoveDeletesNothingAndUnknownServicesAnswerCode2) {
    auto zone = zoneFor(kAda);
    ASSERT_EQ(save({serviceRecord(zone->zoneID(), kSpotify, kAda),
                    defaultRecord(zone->zoneID(), kSpotify, kAda)}),
              nullptr);
    // The rule names the default record, so it refuses the save that would move the default. The
    // removal makes that move before it deletes the service. A refusal therefore ends the
    // operation with the Spotify record still there, as the fetch below shows.
    cirrak::FaultRule rule;
    rule.kind = "modifyRecords";
    rule.record = PVDefaultServiceRecordName;
    rule.code = CRErrorServerRejectedRequest;
    CirrakTesting::addFaultRule(rule);
    auto [ok, error] =
        call([&](auto c) { removeMediaService(privateDB_, service(kSpotify), user(kAda), c); });
    EXPECT_FALSE(ok);
    EXPECT_NE(error, nullptr);
    EXPECT_NE(fetch(CRRecordID(kSpotify, zone->zoneID())), nullptr);

    CirrakTesting::removeFaultRules();
    // Tidal was never saved into this zone, so there is nothing to delete and the answer is an
    // error, not a quiet success.
    auto [ok2, error2] =
        call([&](auto c) { removeMediaService(privateDB_, service(kTidal), user(kAda), c); });
    EXPECT_FALSE(ok2);
    expectError(error2, 2, "Failed to remove service, no record found");
}

TEST_F(CloudMediaServices, RemovingSeveralServicesLeavesTheDefault) {
    auto zone = zoneFor(kAda);
    ASSERT_EQ(save({serviceRecord(zone->zoneID(), kSpotify, kAda),
                    serviceRecord(zone->zoneID(), kTidal, kAda),
                    defaultRecord(zone->zoneID(), kSpotify, kAda)}),
              nullptr);
    auto [ok, error] = call([&](auto c) {
        removeMediaServices(privateDB_, std::vector<std::string>{kSpotify, kTidal}, user(kAda), c);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(fetch(CRRecordID(kSpotify, zone->zoneID())), nullptr);
    EXPECT_EQ(fetch(CRRecordID(kTidal, zone->zoneID())), nullptr);
    // Removing by a list of identifiers leaves the default record in place, although the service
    // it named is gone. This differs from removing a single service, which moves the default
    // first.
    EXPECT_NE(fetch(CRRecordID(PVDefaultServiceRecordName, zone->zoneID())), nullptr);
}

TEST_F(CloudMediaServices, PropertyUpdateWithAnUnsupportedTypeAnswersOnceAndSavesNothing) {
    auto zone = zoneFor(kAda);
    ASSERT_EQ(save({serviceRecord(zone->zoneID(), kSpotify, kAda)}), nullptr);
    auto [ok, error] = call([&](auto c) {
        // Property 0 is supported and property 1 is not. The good one comes first, so the check
        // below shows that the whole set is validated before anything is saved.
        updateProperty(privateDB_, service(kSpotify), {{0, FKValue(true)}, {1, FKValue(true)}},
                       user(kAda), c);
    });
    EXPECT_FALSE(ok);
    expectError(error, 1, "Unsupported property type passed");
    auto record = fetch(CRRecordID(kSpotify, zone->zoneID()));
    EXPECT_FALSE(recordFieldForKey(*record, MediaServiceUpdateListeningHistory).boolValue());

    auto [ok2, error2] = call([&](auto c) {
        updateProperty(privateDB_, service(kSpotify), {{0, FKValue(true)}}, user(kAda), c);
    });
    EXPECT_TRUE(ok2);
    EXPECT_EQ(error2, nullptr);
    // The same property 0 alone is accepted and lands in the listening-history field, which proves
    // that the first call failed because of property 1.
    EXPECT_TRUE(recordFieldForKey(*fetch(CRRecordID(kSpotify, zone->zoneID())),
                                  MediaServiceUpdateListeningHistory)
                    .boolValue());
}

TEST_F(CloudMediaServices, ConfigurationQueryAnswersWhatItFoundWithTheLastZoneError) {
    const char* kCy = "AAAAAAAA-0000-0000-0000-000000000003";
    auto ada = zoneFor(kAda);
    zoneFor(kBob);
    Waiter<std::pair<CRRecordZonePtr, FKErrorPtr>> cy;
    // The fixture's constants don't include this third user, so the zone is made through the
    // function itself.
    fetchRecordZoneFor(privateDB_, kHome, kCy, options(true, false), [&](auto z, auto e) {
        cy.set({z, e});
    });
    ASSERT_TRUE(cy.get());
    ASSERT_EQ(save({serviceRecord(ada->zoneID(), kSpotify, kAda)}), nullptr);
    Waiter<std::pair<std::optional<PVDConfigurationAnswer>, FKErrorPtr>> w;
    // Ada's zone has the Spotify record while Bob's and the third user's have none. The answer is
    // a map with one entry, for Ada, together with the unknown-item error from the zones without
    // it.
    getServiceConfigurationInfo(privateDB_, std::vector<std::string>{kAda, kBob, kCy}, kSpotify,
                                [&](auto m, FKErrorPtr e) {
                                    w.set({m, e});
                                });
    auto r = *w.get();
    // Both halves of the answer are set at once, so a caller must not read an error as "nothing
    // found".
    ASSERT_TRUE(r.first);
    ASSERT_EQ(r.first->size(), 1u);
    EXPECT_EQ(r.first->at(kAda)->serviceName(), "Spotify");
    EXPECT_TRUE(CRErrorHasErrorCode(r.second, CRErrorUnknownItem));
}

TEST_F(CloudMediaServices, RenewalWithOnlyACredentialReplacesOnlyItAndTheFatalFlag) {
    // Capturing starts before the call, so the message about the refresh can't be missed when it
    // is written early.
    LogCapture log;
    auto zone = zoneFor(kAda);
    auto original = serviceRecord(zone->zoneID(), kSpotify, kAda);
    auto c = std::make_shared<PLVAuthenticationConfiguration>();
    c->clientIdentifier = "kept";
    setRecordFieldForKey(*original, MediaServiceAuthConfiguration, FKValue(*c->archivedData()));
    ASSERT_EQ(save({original}), nullptr);
    // Carries a new credential and the fatal flag but no configuration. A part left unset must
    // keep its stored value: the token becomes "new" while the client identifier stays "kept".
    auto renewed = service(kSpotify);
    auto credential = std::make_shared<PLVAuthenticationCredential>();
    credential->accessToken = "new";
    renewed->setAuthCredential(credential);
    renewed->setAuthFatalError(true);
    auto [ok, error] = call(
        [&](auto cb) { updateAuthRenewalForMediaService(privateDB_, renewed, user(kAda), cb); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(error, nullptr);
    auto back = createMediaServiceObjectFromRecord(*fetch(CRRecordID(kSpotify, zone->zoneID())));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->authFatalError());
    EXPECT_EQ(back->authCredential()->accessToken, "new");
    EXPECT_EQ(back->authConfiguration()->clientIdentifier, "kept");
    // The refresh that follows the save is over before the next test.
    EXPECT_TRUE(eventually([&] {
        // Either outcome of the refresh will do. The point is that the background work has ended,
        // not that it succeeded.
        return log.contains("Successfully updated caches after saving authInfo") ||
               log.containsFragment("Error updating caches after saving authInfo");
    }));
}

TEST_F(CloudMediaServices, AccountSwitchStopsAtTheFirstFailureAndOtherwiseRewritesTheRecord) {
    LogCapture log;
    // Offers an access token for this service, so that the later runs can get past the token step
    // once the injected failure is gone.
    Root::root().write(
        "/etc/provisa/auth-tokens.json",
        std::string(R"({"services": {")") + kSpotify + R"(": {"accessToken": "T"}}})");
    auto zone = zoneFor(kAda);
    ASSERT_EQ(save({serviceRecord(zone->zoneID(), kSpotify, kAda, "old")}), nullptr);
    // Does one switch to the account "new" and returns its error. A missing answer becomes an
    // internal error, because null means success here and a timeout must not pass for it.
    auto run = [&] {
        Waiter<FKErrorPtr> w;
        switchUserAccountInfo(privateDB_, service(kSpotify, "new"), kHome, kAda,
                              [&](FKErrorPtr e) { w.set(e); });
        auto e = w.get();
        EXPECT_EQ(w.extraCalls(), 0);
        return e ? *e : CRMakeError(CRErrorInternalError);
    };
    auto accountName = [&] {
        return *recordTextFieldForKey(*fetch(CRRecordID(kSpotify, zone->zoneID())),
                                      MediaServiceAccountName);
    };
    // The token is fetched first. When that fails, its error is passed on unchanged and no request
    // names the zone.
    PVAuthTokenProviderTesting::failCall("fetchAuthTokens",
                                         FKError::errorWithDomain("TokenDomain", 4));
    CirrakTesting::clearJournal();
    EXPECT_EQ(run()->domain(), "TokenDomain");
    EXPECT_TRUE(journalNaming(zone->zoneID().zoneName()).empty());
    PVAuthTokenProviderTesting::reset();

    // With tokens available again, the next step is reading the record, and its failure also ends
    // the switch.
    addFault("fetchRecords", CRErrorServiceUnavailable);
    EXPECT_EQ(run()->code(), CRErrorServiceUnavailable);
    // The faults must go before accountName() is called, since that reads the record from the same
    // database.
    CirrakTesting::removeFaultRules();
    EXPECT_EQ(accountName(), "old");

    EXPECT_EQ(run(), nullptr);
    // The steps that failed left "old" in place, and the one complete run replaces it.
    EXPECT_EQ(accountName(), "new");
    // The refresh that follows the switch is over before the next test.
    EXPECT_TRUE(eventually([&] {
        return log.contains("Successfully updated local caches post user account switch") ||
               log.containsFragment("Error updating local caches post user account switch");
    }));
}

TEST_F(CloudMediaServices, SaveMeetingIdentityLossAnswersTheErrorAndRecoversOnce) {
    auto zone = zoneFor(kAda);
    addFault("modifyRecords", CRErrorMissingDugrelIdentity, "", 0, false, 1);
    auto [ok, error] = add(service(kSpotify), {{U(kHome), U(kAda)}});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(CRErrorHasErrorCode(error, CRErrorMissingDugrelIdentity));
    // The caller has its error already, and the recovery runs on its own after that, hence the
    // wait. One entry in the refresh list shows that the loss led to a single recovery.
    ASSERT_TRUE(eventually([&] { return environment_->refreshList().size() == 1; }));
    EXPECT_EQ(environment_->refreshList()[0].first, PVDDataRefreshReasonCirrakDugrelIdentityLoss);
}
