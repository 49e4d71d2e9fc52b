// The set-up framework's client as the playback daemon sees it: one delegate told when a home
// user's service settings change or a user removes a service, and when the connection to the
// provisioning daemon is interrupted or invalidated. The events come from the testing face
// (MediaServiceConfigurationTesting.h); no connection to provisad is made here.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "fundra/FKUUID.h"
#include "provisa/MediaService.h"
#include "provisa/MediaServiceAuthRenewal.h"

class MediaServiceUpdatedDelegate {
  public:
    virtual ~MediaServiceUpdatedDelegate() = default;
    // serviceSettingDidUpdate:homeUserID:
    virtual void serviceSettingDidUpdate(const std::shared_ptr<const MediaService>& service,
                                         const std::optional<FKUUID>& homeUserID) = 0;
    // userDidRemoveService:homeUserID:
    virtual void userDidRemoveService(const std::shared_ptr<const MediaService>& service,
                                      const std::optional<FKUUID>& homeUserID) = 0;
};

class MediaServiceConnectionDelegate {
  public:
    virtual ~MediaServiceConnectionDelegate() = default;
    virtual void connectionInterrupted() = 0;
    virtual void connectionInvalidated() = 0;
};

class MediaServiceConfiguration {
  public:
    static std::shared_ptr<MediaServiceConfiguration> sharedInstance();

    // Held weakly; one of each.
    void setDelegate(std::weak_ptr<MediaServiceUpdatedDelegate> delegate);
    void setConnectionDelegate(std::weak_ptr<MediaServiceConnectionDelegate> delegate);
    std::shared_ptr<MediaServiceUpdatedDelegate> delegate() const;
    std::shared_ptr<MediaServiceConnectionDelegate> connectionDelegate() const;

    // getCachedServiceInfo:homeUserID:endpointID:completion: the cached record of the service
    // whose app is `serviceIdentifier`, the home user whose account serves it, or an error; once,
    // on a global queue. Answered from the fixture suite kMediaServiceInfoFixtureDomain (see
    // MediaServiceAuthRenewal.h).
    using ServiceInfoCompletion =
        std::function<void(std::shared_ptr<const MediaService>,
                           std::optional<std::string> homeUserID, FKErrorPtr error)>;
    void getCachedServiceInfo(const std::optional<std::string>& serviceIdentifier,
                              const std::optional<std::string>& homeUserID,
                              const std::optional<std::string>& endpointID,
                              ServiceInfoCompletion completion);
    // requestAuthRenewalForMediaService:homeUserID:parentNetworkActivity:completion: a renewed
    // credential, or an error; once, on a global queue.
    using RenewalCompletion =
        std::function<void(std::optional<MediaServiceAuthRenewalResult>, FKErrorPtr error)>;
    void requestAuthRenewalForMediaService(const std::shared_ptr<const MediaService>& service,
                                           const std::optional<std::string>& homeUserID,
                                           const std::shared_ptr<void>& parentNetworkActivity,
                                           RenewalCompletion completion);

  private:
    mutable std::mutex mu_;
    std::weak_ptr<MediaServiceUpdatedDelegate> delegate_;
    std::weak_ptr<MediaServiceConnectionDelegate> connectionDelegate_;
};
