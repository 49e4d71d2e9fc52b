/*
 * Drives the settings manager on a temporary device root and checks what it stores, what its
 * readers answer and what it logs. Input reaches it by two routes: direct calls to its home
 * manager delegate methods, and media service notifications posted through the testing functions.
 * The shared defaults store links the two sides, as the manager writes to it and the static
 * readers and the tests read from it. A switch in the features file, set before the manager is
 * created, stops the home-based storing and moves the per-user answers to a provider. The last
 * test covers the defaults manager alone.
 */
#include <gtest/gtest.h>

#include "fundra/DeviceRootTesting.h"
#include "fundra/FKUserDefaults.h"
#include "plavorainterfacekit/PlavoraConstants.h"
#include "provisa/MediaServiceConfigurationTesting.h"
#include "provisa/PVHomeSettingsProvider.h"
#include "provisa/ProvisaConstants.h"
#include "settings/PLVDefaultsManager.h"
#include "settings/PLVSettingsManager.h"
#include "system/LogTesting.h"

namespace {

const FKUUID kService = *FKUUID::initWithUUIDString("11111111-2222-3333-4444-555555555555");
const FKUUID kUser = *FKUUID::initWithUUIDString("AAAAAAAA-0000-0000-0000-000000000001");
const FKUUID kOtherUser = *FKUUID::initWithUUIDString("AAAAAAAA-0000-0000-0000-000000000002");
const FKUUID kEndpoint = *FKUUID::initWithUUIDString("EEEEEEEE-0000-0000-0000-000000000001");
const FKUUID kOtherEndpoint = *FKUUID::initWithUUIDString("EEEEEEEE-0000-0000-0000-000000000002");

// Answers with whatever the test puts in its public fields and sends no events by itself; the
// tests call the manager's delegate methods directly.
class FakeHomeManager : public PLVHomeManaging {
  public:
    void setDelegate(std::weak_ptr<PLVHomeManagerDelegate> delegate) override {
        // Held weakly, so that this object does not keep the manager alive while the manager may
        // be holding it.
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<DVAccessorySettings> currentAccessorySettings() override {
        return accessorySettings;
    }
    void fetchEndpointSettings(
        const std::optional<FKUUID>& accessoryID,
        std::function<void(std::optional<DVSettingList>)> completion) override {
        fetchedFor = accessoryID;
        // The completion is parked, not called, so the test decides when the fetch answers and
        // with what. There is one slot: a second fetch would replace the first completion.
        pendingFetch = std::move(completion);
    }
    std::vector<FKUUID> activeEndpointAccessoryIDs() override { return active; }

    std::shared_ptr<DVAccessorySettings> accessorySettings;
    std::vector<FKUUID> active;
    std::optional<FKUUID> fetchedFor;
    std::function<void(std::optional<DVSettingList>)> pendingFetch;
    std::weak_ptr<PLVHomeManagerDelegate> delegate_;
};

class RemovalRecorder : public PLVMediaServiceChangedDelegate {
  public:
    void settingsManagerUserDidRemoveService(
        PLVSettingsManager&, const std::shared_ptr<const MediaService>& s) override {
        removed.push_back(s);
    }
    std::vector<std::shared_ptr<const MediaService>> removed;
};

// An empty value leaves its element out of the list, which is how a test builds an update that
// says nothing about one of the two settings.
DVSettingList endpointSettings(FKValue explicitContent, FKValue history) {
    DVSettingList list;
    if (explicitContent)
        list.push_back(
            std::make_shared<DVSetting>(allowExplicitContentSettingsKeyPath, explicitContent));
    if (history)
        list.push_back(
            std::make_shared<DVSetting>(kKXSettingKeypathUpdateListeningHistory, history));
    return list;
}

// The identifier is the same on every call, so posts for different users land under the same
// stored key.
std::shared_ptr<MediaService> service(bool history) {
    auto s = std::make_shared<MediaService>(kService);
    s->setServiceName("Plaza");
    s->setBundleIdentifier("com.example.plaza");
    s->setUpdateListeningHistoryEnabled(history);
    return s;
}

class SettingsManagerTest : public ::testing::Test {
  protected:
    // Written for every test, so the manager starts with the switch off unless the test itself
    // turns it on before start().
    void SetUp() override { setHomeMediaSettings(false); }
    // The media service configuration is a shared instance that outlives the fixture; without the
    // reset, its state would carry over into the next test.
    void TearDown() override { MediaServiceConfigurationTestingReset(); }

    void setHomeMediaSettings(bool on) {
        root_.write("/etc/plavora/features.conf",
                    std::string("home_media_settings = ") + (on ? "1" : "0") + "\n");
    }
    // accessory_ and the features switch must be set before this call: the accessory settings are
    // handed over here, and the manager does its first storing while it is created.
    std::shared_ptr<PLVSettingsManager> start() {
        home_ = std::make_shared<FakeHomeManager>();
        home_->accessorySettings = accessory_;
        // A local copy lets the factory hold the home manager itself and not a pointer to the
        // fixture.
        auto home = home_;
        // Seeding inline matters because the tests read the stored values as soon as this returns.
        return PLVSettingsManager::create([home] { return home; }, /*seedInline=*/true);
    }
    static FKValue stored(const std::string& key) {
        return PLVDefaultsManager::sharedInstance()->objectForDefault(key);
    }
    // A missing key and undecodable data both come back as an empty map. Tests that need to know
    // whether the key is gone use stored() instead.
    static PLVServiceSetting::Map storedMap(const std::string& key) {
        return PLVServiceSetting::settingDictionaryFromData(stored(key).asData())
            .value_or(PLVServiceSetting::Map{});
    }

    // Declared first and so destroyed last, after the objects that were used on top of it.
    FKTemporaryDeviceRoot root_;
    std::shared_ptr<DVAccessorySettings> accessory_;
    std::shared_ptr<FakeHomeManager> home_;
};

TEST_F(SettingsManagerTest, WithoutCurrentAccessoryBothLegacyKeysDefaultOnButAStoredNoStays) {
    // Stored before the manager starts, to show that seeding fills in a missing key but does not
    // overwrite an existing no.
    PLVDefaultsManager::sharedInstance()->setObject(
        FKValue(false), kUpdateListeningHistoryDomvarSettingDefaultsKey);
    // Capturing has to begin before start(), since the line checked next is logged during
    // creation.
    LogCapture log;
    auto manager = start();
    EXPECT_TRUE(log.contains("Fetched CurrentAccessory (null)"));
    EXPECT_EQ(home_->delegate_.lock().get(), static_cast<PLVHomeManagerDelegate*>(manager.get()));
    // This key had no value and gets the default yes, while the one below keeps the no stored
    // above.
    EXPECT_EQ(stored(kAllowExplicitContentDomvarSettingDefaultsKey).asBool(), true);
    EXPECT_EQ(stored(kUpdateListeningHistoryDomvarSettingDefaultsKey).asBool(), false);
    EXPECT_TRUE(PLVSettingsManager::explicitContentSettingForAccessoryID(std::nullopt));
    EXPECT_FALSE(PLVSettingsManager::listeningHistorySettingForAccessory());
}

TEST_F(SettingsManagerTest, CurrentAccessorySettingsAreStoredInitialChangedAndUnchanged) {
    // The arguments are explicit content, then listening history, which gives the 0 and the 1 in
    // the two log lines.
    accessory_ = std::make_shared<DVAccessorySettings>(false, true);
    LogCapture log;
    auto manager = start();
    EXPECT_TRUE(log.contains("Updating initial value of Allow Explicit Content with 0"));
    EXPECT_TRUE(log.contains("Updating initial value of Update Listening History with 1"));
    EXPECT_EQ(stored(kAllowExplicitContentDomvarSettingDefaultsKey).asBool(), false);

    log.clear();
    // Only the first flag differs from what is stored, false to true, so one key is rewritten and
    // the other is skipped.
    manager->homeManagerDidUpdateHomeAccessorySetting(
        *home_, std::make_shared<DVAccessorySettings>(true, true));
    EXPECT_TRUE(log.contains("Updating cached value of Allow Explicit Content Setting with 1"));
    EXPECT_TRUE(log.contains("UpdateListeningHistory setting did not change, skipping update"));
    EXPECT_TRUE(PLVSettingsManager::explicitContentSettingForAccessoryID(std::nullopt));
    EXPECT_TRUE(PLVSettingsManager::listeningHistorySettingForAccessory());
}

TEST_F(SettingsManagerTest, ServiceUpdatesWriteOnlyChangesAndLastRemovalDropsTheKey) {
    auto manager = start();
    // The service's identifier is the defaults key, and the value under it is a map from user to
    // setting.
    const std::string key = kService.UUIDString();
    LogCapture log;
    MediaServiceConfigurationTestingPostServiceSettingUpdate(service(true), kUser);
    EXPECT_TRUE(log.containsFragment("Updating initial value of listening history"));
    EXPECT_TRUE(PLVSettingsManager::listeningHistorySettingForService(key, kUser.UUIDString()));

    // Kept so that the repeated update can be shown to leave the stored value as it was.
    FKValue before = stored(key);
    MediaServiceConfigurationTestingPostServiceSettingUpdate(service(true), kUser);
    EXPECT_TRUE(log.contains("ULH value did not change, skipping update"));
    EXPECT_EQ(stored(key).description(), before.description());

    MediaServiceConfigurationTestingPostServiceSettingUpdate(service(false), kUser);
    EXPECT_TRUE(log.containsFragment("Updating cached value for "));
    EXPECT_FALSE(PLVSettingsManager::listeningHistorySettingForService(key, kUser.UUIDString()));

    // A user not yet in the map is added next to the first one, so the map grows from one entry to
    // two.
    MediaServiceConfigurationTestingPostServiceSettingUpdate(service(true), kOtherUser);
    EXPECT_TRUE(log.containsFragment("ULH value not cached for user ("));
    EXPECT_EQ(storedMap(key).size(), 2u);

    auto recorder = std::make_shared<RemovalRecorder>();
    manager->setServiceChangedDelegate(recorder);
    // A removal takes out one user's entry, two down to one. The next one empties the map, and
    // then the key itself is removed instead of an empty map being stored.
    MediaServiceConfigurationTestingPostServiceRemoved(service(true), kUser);
    EXPECT_EQ(storedMap(key).size(), 1u);
    MediaServiceConfigurationTestingPostServiceRemoved(service(true), kOtherUser);
    EXPECT_FALSE(stored(key));
    // The delegate hears of both removals, not just the one that drops the key.
    ASSERT_EQ(recorder->removed.size(), 2u);
    EXPECT_EQ(recorder->removed[0]->bundleIdentifier(), "com.example.plaza");
}

TEST_F(SettingsManagerTest, ServiceUpdateWithoutServiceOrUserIsRefused) {
    auto manager = start();
    LogCapture log;
    MediaServiceConfigurationTestingPostServiceSettingUpdate(service(true), std::nullopt);
    MediaServiceConfigurationTestingPostServiceSettingUpdate(nullptr, kUser);
    auto lines = log.messages();
    // Both posts log the same line, so a plain search would be satisfied by one of them; the count
    // shows that each was refused.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Failed to process service setting update, NIL service or homeUserID"),
              2);
    EXPECT_FALSE(stored(kService.UUIDString()));
}

TEST_F(SettingsManagerTest, ListeningHistoryReaderAnswersNoForMissingInput) {
    auto manager = start();
    // With a yes stored for this user, the answers of no below come from the identifiers asked for
    // and not from an empty store.
    MediaServiceConfigurationTestingPostServiceSettingUpdate(service(true), kUser);
    LogCapture log;
    EXPECT_FALSE(PLVSettingsManager::listeningHistorySettingForService(kService.UUIDString(),
                                                                       kOtherUser.UUIDString()));
    EXPECT_TRUE(log.containsFragment("Missing listening history preference for service: "));
    // An empty identifier is reported with its own line, different from the one for a user without
    // an entry.
    EXPECT_FALSE(PLVSettingsManager::listeningHistorySettingForService("", kUser.UUIDString()));
    EXPECT_TRUE(
        log.contains("Error retrieving update listening history setting, "
                     "serviceID/homeUserID cannot be nil"));
    // Keys are used exactly as received: a lower-case ID is another key.
    std::string lower = kUser.UUIDString();
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_TRUE(PLVSettingsManager::listeningHistorySettingForService(kService.UUIDString(),
                                                                      kUser.UUIDString()));
    EXPECT_FALSE(
        PLVSettingsManager::listeningHistorySettingForService(kService.UUIDString(), lower));
}

TEST_F(SettingsManagerTest, EndpointSettingsAddUnchangedRemoveAndForeignClass) {
    auto manager = start();
    LogCapture log;
    manager->homeManagerDidAddVeskEndpoint(*home_, kEndpoint,
                                           endpointSettings(FKValue(true), FKValue(false)));
    EXPECT_TRUE(PLVSettingsManager::explicitContentSettingForAccessoryID(kEndpoint));
    // An endpoint that was never added reads as no.
    EXPECT_FALSE(PLVSettingsManager::explicitContentSettingForAccessoryID(kOtherEndpoint));

    manager->homeManagerDidAddVeskEndpoint(*home_, kEndpoint,
                                           endpointSettings(FKValue(true), FKValue(false)));
    EXPECT_TRUE(log.containsFragment("setting did not change, skipping update"));

    // An element of the right key path but not a boolean setting leaves its flag off.
    manager->homeManagerDidAddVeskEndpoint(*home_, kOtherEndpoint,
                                           endpointSettings(FKValue("yes"), FKValue(true)));
    EXPECT_TRUE(
        log.contains("Error fetching explicit content setting, unexpected class, "
                     "Expected DVBooleanSetting"));
    auto map = storedMap(kPLVVeskEndpointSettingsKey);
    ASSERT_TRUE(map.count(kOtherEndpoint.UUIDString()));
    // The string "yes" is not converted, so explicit content stays off. The element is skipped,
    // not the whole endpoint: its entry is stored with the valid listening history value.
    EXPECT_FALSE(map[kOtherEndpoint.UUIDString()]->allowExplicitContent());
    EXPECT_TRUE(map[kOtherEndpoint.UUIDString()]->updateListeningHistory());

    log.clear();
    // A missing identifier and an empty list are refused separately, each with its own line, and
    // neither call changes the stored map.
    manager->homeManagerDidAddVeskEndpoint(*home_, std::nullopt,
                                           endpointSettings(FKValue(true), {}));
    manager->homeManagerDidAddVeskEndpoint(*home_, kEndpoint, DVSettingList{});
    EXPECT_TRUE(log.contains("homeManagerDidAddVeskEndpoint, nil accessoryID provided"));
    EXPECT_TRUE(log.contains("homeManagerDidAddVeskEndpoint, nil Accessory settings"));

    manager->homeManagerDidRemoveVeskEndpoint(*home_, kEndpoint);
    EXPECT_FALSE(PLVSettingsManager::explicitContentSettingForAccessoryID(kEndpoint));
    // Two endpoints were stored and one was removed, so the other must still be there.
    EXPECT_EQ(storedMap(kPLVVeskEndpointSettingsKey).size(), 1u);
}

TEST_F(SettingsManagerTest, UpdateOfUncachedEndpointUsesFetchedSettingsAndKeepsConcurrentUpdates) {
    auto manager = start();
    LogCapture log;
    // Nothing is stored for this endpoint yet, and an update may cover just some settings, so the
    // manager asks for the full list before it stores an entry.
    manager->homeManagerDidUpdateSettings(*home_, endpointSettings(FKValue(true), FKValue(true)),
                                          kEndpoint);
    EXPECT_TRUE(log.contains("Missing initial cached settings, fetching from Domvar"));
    ASSERT_TRUE(home_->pendingFetch);
    EXPECT_EQ(home_->fetchedFor, kEndpoint);
    // Another endpoint is added while the fetch is out.
    manager->homeManagerDidAddVeskEndpoint(*home_, kOtherEndpoint,
                                           endpointSettings(FKValue(true), FKValue(false)));
    // The completion has to add to the map as it is now. Had the manager kept a copy from before
    // the fetch, writing it back would lose the endpoint added in between and leave one entry, not
    // two.
    home_->pendingFetch(endpointSettings(FKValue(false), FKValue(true)));

    auto map = storedMap(kPLVVeskEndpointSettingsKey);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_FALSE(map[kEndpoint.UUIDString()]->allowExplicitContent());  // fetched, not the update's
    EXPECT_TRUE(map[kEndpoint.UUIDString()]->updateListeningHistory());
    EXPECT_TRUE(map[kOtherEndpoint.UUIDString()]->allowExplicitContent());

    // With a cached entry the update is applied in place.
    manager->homeManagerDidUpdateSettings(*home_, endpointSettings(FKValue(true), {}), kEndpoint);
    map = storedMap(kPLVVeskEndpointSettingsKey);
    EXPECT_TRUE(map[kEndpoint.UUIDString()]->allowExplicitContent());
    // The update carried no listening history element, so the fetched yes is kept.
    EXPECT_TRUE(map[kEndpoint.UUIDString()]->updateListeningHistory());
}

TEST_F(SettingsManagerTest, LoadedHomesDropEndpointsThatAreNoLongerActive) {
    auto manager = start();
    manager->homeManagerDidAddVeskEndpoint(*home_, kEndpoint, endpointSettings(FKValue(true), {}));
    manager->homeManagerDidAddVeskEndpoint(*home_, kOtherEndpoint,
                                           endpointSettings(FKValue(true), {}));
    // Two endpoints are stored but one is active, so loading the homes must drop the other.
    home_->active = {kEndpoint};
    LogCapture log;
    manager->homeManagerDidLoadHomes(*home_);
    EXPECT_TRUE(log.containsFragment("Updating value of vesk endpoint settings"));
    EXPECT_EQ(storedMap(kPLVVeskEndpointSettingsKey).size(), 1u);
    // The map already matches the active endpoints, so the second load writes nothing.
    manager->homeManagerDidLoadHomes(*home_);
    EXPECT_TRUE(log.contains("Vesk endpoint settings did not change, skipping update"));
}

TEST_F(SettingsManagerTest, HomeMediaSettingsOnRemoveLegacyKeysAndAnswerFromTheProvider) {
    auto defaults = PLVDefaultsManager::sharedInstance();
    // Values as they would be left from a run with the switch off; the manager has to clear them
    // when it starts with the switch on.
    defaults->setObject(FKValue(true), kAllowExplicitContentDomvarSettingDefaultsKey);
    defaults->setObject(FKValue(true), kUpdateListeningHistoryDomvarSettingDefaultsKey);
    // These bytes are not a real archive. That is enough here, because the test looks at whether
    // the keys exist and never decodes them.
    defaults->setObject(FKValue(FKData{1, 2}), kPLVVeskEndpointSettingsKey);
    defaults->setObject(FKValue(FKData{3}), kService.UUIDString());
    setHomeMediaSettings(true);
    auto fixture = FKUserDefaults::initWithSuiteName(kPVHomeSettingsFixtureDomain);
    fixture->setBool(true, "allowExplicitContent." + kUser.UUIDString());
    fixture->setBool(true, "updateListeningHistory." + kUser.UUIDString());
    // A key that also names an endpoint is more specific than the user's own: the user is on in
    // general, but off for this endpoint.
    fixture->setBool(false,
                     "updateListeningHistory." + kUser.UUIDString() + "." + kEndpoint.UUIDString());

    auto manager = start();
    // With the switch on, no home manager is kept, so home_ is passed to the delegate methods by
    // hand below.
    EXPECT_FALSE(manager->homeManager());
    EXPECT_FALSE(stored(kAllowExplicitContentDomvarSettingDefaultsKey));
    EXPECT_FALSE(stored(kUpdateListeningHistoryDomvarSettingDefaultsKey));
    EXPECT_FALSE(stored(kPLVVeskEndpointSettingsKey));
    EXPECT_TRUE(stored(kService.UUIDString()));  // per-service maps stay

    EXPECT_TRUE(manager->explicitContentSettingForUser(kUser));
    EXPECT_FALSE(manager->explicitContentSettingForUser(kOtherUser));
    EXPECT_TRUE(manager->updateListeningHistorySettingForUser(kUser, std::nullopt));
    // The endpoint's no wins over the user's yes, which the line above gets by naming no endpoint.
    EXPECT_FALSE(manager->updateListeningHistorySettingForUser(kUser, kEndpoint));
    EXPECT_FALSE(manager->updateListeningHistorySettingForUser(std::nullopt, std::nullopt));

    LogCapture log;
    MediaServiceConfigurationTestingPostServiceSettingUpdate(service(true), kUser);
    manager->homeManagerDidAddVeskEndpoint(*home_, kEndpoint, endpointSettings(FKValue(true), {}));
    manager->homeManagerDidRemoveVeskEndpoint(*home_, kEndpoint);
    EXPECT_TRUE(log.contains("HearthmateSettings feature enabled, skipping settings update"));
    EXPECT_TRUE(log.contains("HearthmateSettings feature enabled, skipping endpoint update"));
    // The add was skipped as well as logged: the key removed at start has not come back.
    EXPECT_FALSE(stored(kPLVVeskEndpointSettingsKey));

    // A removal still reaches the player manager.
    auto recorder = std::make_shared<RemovalRecorder>();
    manager->setServiceChangedDelegate(recorder);
    MediaServiceConfigurationTestingPostServiceRemoved(service(true), kUser);
    EXPECT_EQ(recorder->removed.size(), 1u);
    // The delegate is told, but the stored map is left alone while the switch is on.
    EXPECT_TRUE(stored(kService.UUIDString()));
}

TEST_F(SettingsManagerTest, LostConnectionMakesTheManagerTheClientsDelegateAgain) {
    auto manager = start();
    auto config = MediaServiceConfiguration::sharedInstance();
    LogCapture log;
    MediaServiceConfigurationTestingPostConnectionInterrupted();
    EXPECT_TRUE(log.contains("Connection provisad interrupted"));
    // The delegate is cleared first, so the comparison below can hold only if the invalidation
    // sets it again.
    config->setDelegate({});
    manager->connectionInvalidated();
    EXPECT_TRUE(log.contains("Connection provisad invalidated"));
    EXPECT_EQ(config->delegate().get(), static_cast<MediaServiceUpdatedDelegate*>(manager.get()));
}

TEST(PLVDefaultsManagerTest, MissingKeysAndValuesAreRefusedWithTheirLines) {
    // This test does not use the fixture, so it needs its own temporary root to keep its writes
    // apart.
    FKTemporaryDeviceRoot root;
    auto defaults = PLVDefaultsManager::sharedInstance();
    LogCapture log;
    // A missing value and an empty key are refused with the same line, which is why it is counted
    // twice below.
    EXPECT_FALSE(defaults->setObject(FKValue(), "k"));
    EXPECT_FALSE(defaults->setObject(FKValue(1), "", true));
    EXPECT_FALSE(defaults->objectForDefault(""));
    EXPECT_FALSE(defaults->removeDefaultForKey(""));
    auto lines = log.messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Key/value for defaults cannot be nil"), 2);
    EXPECT_TRUE(log.contains("Cannot retrieve value of nil key"));
    EXPECT_TRUE(log.contains("Cannot remove default for nil key"));

    EXPECT_TRUE(defaults->setObject(FKValue("x"), "coded", true));
    // The third argument stores the value in archived form: the string goes in as "x" and is read
    // back as data, which the caller has to decode.
    EXPECT_TRUE(defaults->objectForDefault("coded").isData());
    EXPECT_TRUE(defaults->removeDefaultForKey("coded"));
    EXPECT_FALSE(defaults->objectForDefault("coded"));
}

}  // namespace
