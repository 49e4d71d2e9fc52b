#include "PVDAccountStore.h"

#include <mutex>

namespace {

class PVDNoAccountStore final : public PVDAccountStore {
  public:
    std::optional<PVDStoreAccount> accountWithHomeUserIdentifier(const FKUUID&) override {
        return std::nullopt;
    }
    std::optional<PVDStoreAccount> activeAccount() override { return std::nullopt; }
    void performSubscriptionStatusRequest(
        const std::string&, std::function<void(std::optional<uint64_t>, FKErrorPtr)> h) override {
        h(std::nullopt, FKError::make("MWErrorDomain", 1, "No store account"));
    }
    bool accountHasLocalPlayableContent(const std::string&) override { return false; }
};

std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::shared_ptr<PVDAccountStore>& slot() {
    static std::shared_ptr<PVDAccountStore> store = std::make_shared<PVDNoAccountStore>();
    return store;
}

}  // namespace

std::shared_ptr<PVDAccountStore> PVDAccountStore::shared() {
    std::lock_guard<std::mutex> guard(lock());
    return slot();
}

void PVDAccountStore::setShared(std::shared_ptr<PVDAccountStore> store) {
    std::lock_guard<std::mutex> guard(lock());
    slot() = store ? std::move(store) : std::make_shared<PVDNoAccountStore>();
}
