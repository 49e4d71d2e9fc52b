#include "PVDAuthTokenSource.h"

#include <mutex>

#include "provisa/ProvisaConstants.h"

namespace {

FKErrorPtr notAvailable() {
    return FKError::errorWithDomain(
        PVErrorDomain, 1, {{FKLocalizedDescriptionKey, FKValue("Authorisation is not available")}});
}

class PVDUnavailableAuthTokenSource final : public PVDAuthTokenSource {
  public:
    void fetchAuthTokensForMediaService(
        std::shared_ptr<const MediaService> service, std::optional<std::string>,
        std::function<void(std::shared_ptr<const MediaService>, FKErrorPtr)> c) override {
        if (c) c(std::move(service), notAvailable());
    }
    void validateConfigurationResourceForMediaService(std::shared_ptr<const MediaService>,
                                                      std::optional<std::string>,
                                                      std::function<void(FKErrorPtr)> c) override {
        if (c) c(notAvailable());
    }
};

std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::shared_ptr<PVDAuthTokenSource>& slot() {
    static std::shared_ptr<PVDAuthTokenSource> source =
        std::make_shared<PVDUnavailableAuthTokenSource>();
    return source;
}

}  // namespace

std::shared_ptr<PVDAuthTokenSource> PVDAuthTokenSource::shared() {
    std::lock_guard<std::mutex> guard(lock());
    return slot();
}

void PVDAuthTokenSource::setShared(std::shared_ptr<PVDAuthTokenSource> source) {
    std::lock_guard<std::mutex> guard(lock());
    slot() = source ? std::move(source) : std::make_shared<PVDUnavailableAuthTokenSource>();
}
