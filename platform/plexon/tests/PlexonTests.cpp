/*
 * Tests configuration archiving, the on-disk store with its signatures and keychain passwords, and
 * the executable UUID cache. The fixture gives each test a temporary device root and a private
 * store, and its save and load helpers turn the store's asynchronous calls into blocking ones.
 * Several steps build on the state left by the previous one, above all the chain of saves in the
 * store test, so their order matters.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>

#include "fundra/DeviceRoot.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKPropertyListSerialization.h"
#include "guardra/GuardraTesting.h"
#include "plexon/PXConfigurationManager.h"
#include "plexon/PXConfigurationTesting.h"
#include "plexon/PXProcessInfo.h"
#include "plexon/PXSession.h"
#include "system/Dispatch.h"

namespace {

// Builds a configuration with both a VPN and a relay part. The password is a recognisable string,
// so that the tests can search raw bytes for it.
PXConfigurationPtr vpnConfiguration(const std::string& name, const std::string& app) {
    auto c = std::make_shared<PXConfiguration>();
    c->identifier = FKUUID::UUID();
    c->name = name;
    c->application = app;
    c->VPN = PXVPN{};
    c->VPN->enabled = true;
    c->VPN->protocol.type = 1;
    c->VPN->protocol.username = "user";
    c->VPN->protocol.password = "hunter2-secret";
    c->relay = PXRelayPart{true, {PXRelay{FKData{1, 2}, {FKData{3}}}}, PXPerApp{{{"com.a"}}}};
    return c;
}

class Plexon : public ::testing::Test {
  protected:
    FKTemporaryDeviceRoot root{"plexon"};
    dispatch_queue_t queue = dispatch_queue_create("plexon test", nullptr);
    PXConfigurationManager store;  // a private store on the temporary root

    // Blocks until the callback has delivered the error, null on success. Capturing the local
    // promise by reference works because get() does not return before the value is set. The
    // callback is given its own queue, so waiting here does not hold it up.
    FKErrorPtr save(const PXConfigurationPtr& c, std::optional<FKData> signature) {
        std::promise<FKErrorPtr> done;
        store.saveConfigurationToDisk(c, signature, std::nullopt, false, queue,
                                      [&](FKErrorPtr e) { done.set_value(e); });
        return done.get_future().get();
    }
    // Waits like save() but drops the error, so a failed load shows up only through the returned
    // configurations and index.
    std::pair<PXConfigurations, FKValue> load(const FKDictionary& filter = {}) {
        std::promise<std::pair<PXConfigurations, FKValue>> done;
        store.loadConfigurations(nullptr, filter, queue,
                                 [&](PXConfigurations c, FKErrorPtr, FKValue index) {
                                     done.set_value({c, index});
                                 });
        return done.get_future().get();
    }
};

TEST_F(Plexon, ConfigurationsArchiveWithoutTheirSecretsAndCopyDeeply) {
    auto c = vpnConfiguration("Work", "com.a");
    EXPECT_EQ(c->description().find("hunter2"), std::string::npos);
    auto archive = c->archive();
    ASSERT_TRUE(archive);
    std::string bytes(archive->begin(), archive->end());
    EXPECT_EQ(bytes.find("hunter2"), std::string::npos);
    auto back = PXConfiguration::unarchive(*archive);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->VPN->protocol.password.empty());
    // The password is the one field the archive leaves out; once it is put back, equality proves
    // that everything else compared survived the round trip.
    back->VPN->protocol.password = c->VPN->protocol.password;
    EXPECT_EQ(*back, *c);

    auto copy = c->copy();
    // Changing the copy's relay must leave the original at {1, 2}, which a copy sharing its relays
    // would not.
    copy->relay->relays[0].identityReference = {9};
    EXPECT_EQ(c->relay->relays[0].identityReference, (FKData{1, 2}));
    // Seven bytes that merely begin like an archive must be refused, not half decoded.
    EXPECT_FALSE(PXConfiguration::unarchive(FKData{'F', 'K', 'K', 'A', '1', 0, 1}));
}

TEST_F(Plexon, TheStoreSavesWithSignaturesAndKeepsPasswordsInTheKeychain) {
    auto c = vpnConfiguration("Work", "com.a");
    // Nothing is stored under this identifier yet, so the first save needs no signature.
    ASSERT_EQ(save(c, std::nullopt), nullptr);
    auto [loaded, index] = load();
    ASSERT_EQ(loaded.size(), 1u);
    // The loaded configuration comes without its password, which has to be fetched from the
    // keychain in a separate step.
    EXPECT_TRUE(loaded[0]->VPN->protocol.password.empty());
    loaded[0]->copyPasswordsFromSystemKeychain();
    EXPECT_EQ(loaded[0]->VPN->protocol.password, "hunter2-secret");
    auto file = FKReadFile(FKDevicePath("/Library/Preferences/com.korvane.plexon.plist"));
    ASSERT_TRUE(file);
    EXPECT_EQ(std::string(file->begin(), file->end()).find("hunter2"), std::string::npos);

    // The index maps each configuration's UUID string to its properties, the signature among them;
    // a later save must present that signature.
    FKValue signature = index.objectForKey(PXConfigurationIndexPropertiesKey)
                            .objectForKey(c->identifier.UUIDString())
                            .objectForKey(PXConfigurationIndexSignatureKey);
    ASSERT_TRUE(signature.isData());
    EXPECT_EQ(signature.count(), 32u);
    // The same archive again is unchanged; a stale or missing signature fails.
    EXPECT_EQ(save(c, *signature.asData())->code(), PXConfigurationErrorUnchanged);
    // The rename makes the archive differ, so the next three saves test the signature alone: none
    // and a wrong one are stale, while the one from the index is accepted.
    c->name = "Work 2";
    EXPECT_EQ(save(c, std::nullopt)->code(), PXConfigurationErrorStale);
    EXPECT_EQ(save(c, FKData(32, 0))->code(), PXConfigurationErrorStale);
    EXPECT_EQ(save(c, *signature.asData()), nullptr);

    EXPECT_EQ(load({{"application-id", FKValue("com.b")}}).first.size(), 0u);
    EXPECT_EQ(load({{"application-id", FKValue("com.a")}}).first.size(), 1u);

    std::promise<FKErrorPtr> removed;
    // Removing the application must delete its configurations and also the passwords kept for
    // them.
    store.handleApplicationsRemoved({"com.a"}, queue, [&](FKErrorPtr e) { removed.set_value(e); });
    EXPECT_EQ(removed.get_future().get(), nullptr);
    EXPECT_TRUE(PXTestingReadConfigurations().empty());
    auto fresh = vpnConfiguration("Work", "com.a");
    fresh->identifier = c->identifier;
    // The local password is cleared first, so a non-empty one after the lookup could only have
    // come from the keychain under the reused identifier.
    fresh->VPN->protocol.password.clear();
    fresh->copyPasswordsFromSystemKeychain();
    EXPECT_TRUE(fresh->VPN->protocol.password.empty());
}

TEST_F(Plexon, ExecutableUUIDsAreBuildIdsAndTheUUIDCacheIsReadUntilReset) {
    // The path names the running test binary itself, which is expected to carry exactly one build
    // id.
    auto uuids = PXProcessInfo::copyUUIDsForExecutable("/proc/self/exe");
    ASSERT_EQ(uuids.size(), 1u);
    EXPECT_FALSE(uuids[0].isNil());
    EXPECT_TRUE(PXProcessInfo::copyUUIDsForExecutable("/nonexistent").empty());

    px_force_reset_uuid_cache();
    EXPECT_TRUE(px_copy_uuid_cache().isNone());
    // Writes the cache file behind the reader's back: the empty result cached above must persist,
    // and only the reset makes the new contents visible.
    FKPropertyListWriteFile(FKDevicePath("/Library/Preferences/com.korvane.plexon.uuidcache.plist"),
                            FKValue(FKDictionary{{"os-version", FKValue("x")}}),
                            FKPropertyListFormat::Binary);
    EXPECT_TRUE(px_copy_uuid_cache().isNone()) << "the in-process copy stays until reset";
    px_force_reset_uuid_cache();
    EXPECT_EQ(px_copy_uuid_cache().objectForKey("os-version"), FKValue("x"));
    // Drops the copy read from this test's temporary root, so that it does not linger in the
    // process for later tests.
    px_force_reset_uuid_cache();
    EXPECT_STREQ(px_session_type_to_string(1), "VPN");
}

}  // namespace
