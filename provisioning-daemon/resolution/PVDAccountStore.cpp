/*
 * Implements the account store on top of the platform frameworks and holds the process's current
 * instance. Account lookups are reduced to plain PVDStoreAccount values, so callers never handle
 * framework account objects. Status and library queries start from a QXID, from which a user
 * identity is built for each call. shared() and setShared() work on one common slot.
 */
#include "PVDAccountStore.h"

#include "fundra/FKProcessShared.h"
#include "korvanemediaservices/AQAccountStore+KorvaneMediaServices.h"
#include "melvracloud/MWMusicSubscriptionStatusController.h"
#include "sonvaro/SNMediaQuery.h"

namespace {

// The store-account, music-subscription and media-library frameworks of the platform.
class PVDPlatformAccountStore final : public PVDAccountStore {
  public:
    std::optional<PVDStoreAccount> accountWithHomeUserIdentifier(const FKUUID& user) override {
        return storeAccount(
            qsv_MelvraAccountWithHomeUserIdentifier(qsv_sharedAccountStore(), user));
    }
    std::optional<PVDStoreAccount> activeAccount() override {
        return storeAccount(qsv_activeMelvraAccount(qsv_sharedAccountStore()));
    }
    void performSubscriptionStatusRequest(
        const std::string& QXID,
        std::function<void(std::optional<uint64_t>, FKErrorPtr)> handler) override {
        auto identity = MWUserIdentity::specificAccountWithQXID(QXID);
        auto request = MWMusicSubscriptionStatusRequest::initWithStoreRequestContext(
            MWStoreRequestContext::initWithIdentity(identity));
        // Asks for the last known status only, so the answer reflects what was recorded earlier.
        request->setShouldReturnLastKnownStatusOnly(true);
        MWMusicSubscriptionStatusController::sharedStatusController()
            ->performSubscriptionStatusRequest(
                request, [handler = std::move(handler)](
                             std::shared_ptr<const MWMusicSubscriptionStatusResponse> response,
                             FKErrorPtr error) {
                    // A missing response without an error reaches the handler as no capabilities
                    // and a null error, so a handler has to check both arguments.
                    if (error || !response) return handler(std::nullopt, std::move(error));
                    handler(response->subscriptionStatus.capabilities, nullptr);
                });
    }
    bool accountHasLocalPlayableContent(const std::string& QXID) override {
        auto query = SNMediaQuery::songsQuery();
        query->setMediaLibrary(SNMediaLibrary::deviceMediaLibraryWithUserIdentity(
            MWUserIdentity::specificAccountWithQXID(QXID)));
        query->setIgnoreSystemFilterPredicates(true);
        // Narrows the songs to those with a non-purgeable asset; one match is enough for true.
        query->addFilterPredicate(SNMediaPropertyPredicate::predicateWithValue(
            FKValue(true), SNMediaItemPropertyHasNonPurgeableAsset));
        return query->_hasItems();
    }

  private:
    // A null framework account becomes an absent value, so both lookups report "no account" in the
    // same way.
    static std::optional<PVDStoreAccount> storeAccount(const std::shared_ptr<const AQAccount>& a) {
        if (!a) return std::nullopt;
        return PVDStoreAccount{a->username(), qsv_QXID(*a), qsv_homeUserIdentifiers(*a)};
    }
};

FKReplaceableShared<PVDAccountStore, PVDPlatformAccountStore>& slot() {
    static FKNoDestroy<FKReplaceableShared<PVDAccountStore, PVDPlatformAccountStore>> slot;
    return slot.get();
}

}  // namespace

std::shared_ptr<PVDAccountStore> PVDAccountStore::shared() {
    return slot().get();
}

// Affects later shared() calls only. A caller that already holds the previous store's shared_ptr
// keeps using that store.
void PVDAccountStore::setShared(std::shared_ptr<PVDAccountStore> store) {
    slot().set(std::move(store));
}
