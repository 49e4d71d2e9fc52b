/*
 * Asks the shared auth token provider for tokens and for configuration checks, and turns its
 * answers into the simpler form that callers of the source expect. Both operations do nothing when
 * there is no completion. Otherwise they start the provider's request and adapt its reply in a
 * lambda that owns the completion. A process-wide slot supplies the source and lets it be
 * replaced.
 */
#include "PVDAuthTokenSource.h"

#include "fundra/FKProcessShared.h"
#include "provisa/PVAuthTokenProvider.h"
#include "provisa/ProvisaConstants.h"

namespace {

// The set-up framework's auth token provider.
class PVDProviderAuthTokenSource final : public PVDAuthTokenSource {
  public:
    void fetchAuthTokensForMediaService(
        std::shared_ptr<const MediaService> service, std::optional<std::string> activity,
        std::function<void(std::shared_ptr<const MediaService>, FKErrorPtr)> c) override {
        // With nobody to receive the answer the provider is not asked at all, so a fetch cannot be
        // started just for its side effects.
        if (!c) return;
        // The lambda keeps its own share of the service, which must still exist when the reply
        // comes so it can stand in for a missing result.
        PVAuthTokenProvider::sharedProvider()->fetchAuthTokensForMediaService(
            service, activity,
            [service, c = std::move(c)](std::shared_ptr<MediaService> filled, FKErrorPtr error) {
                // Without new tokens the service stays as it was.
                c(filled ? std::shared_ptr<const MediaService>(std::move(filled)) : service,
                  std::move(error));
            });
    }
    void validateConfigurationResourceForMediaService(std::shared_ptr<const MediaService> service,
                                                      std::optional<std::string> activity,
                                                      std::function<void(FKErrorPtr)> c) override {
        if (!c) return;
        PVAuthTokenProvider::sharedProvider()->validateConfigurationResourceForMediaService(
            service, activity, [c = std::move(c)](bool valid, FKErrorPtr error) {
                // The caller sees only an error, so a null error has to mean valid. A reply of
                // false with no error would read as success, and code 1 is made up for it. A reply
                // of false with error E passes E on unchanged, and true with no error gives null.
                if (!valid && !error)
                    error = FKError::errorWithDomain(
                        PVErrorDomain, 1,
                        {{FKLocalizedDescriptionKey,
                          FKValue("The service's configuration resource is not valid")}});
                c(std::move(error));
            });
    }
};

FKReplaceableShared<PVDAuthTokenSource, PVDProviderAuthTokenSource>& slot() {
    static FKNoDestroy<FKReplaceableShared<PVDAuthTokenSource, PVDProviderAuthTokenSource>> slot;
    return slot.get();
}

}  // namespace

std::shared_ptr<PVDAuthTokenSource> PVDAuthTokenSource::shared() {
    return slot().get();
}

void PVDAuthTokenSource::setShared(std::shared_ptr<PVDAuthTokenSource> source) {
    slot().set(std::move(source));
}
