// The set-up framework's client as the playback daemon sees it: one delegate told when a home
// user's service settings change or a user removes a service, and when the connection to the
// provisioning daemon is interrupted or invalidated. The events come from the testing face
// (MediaServiceConfigurationTesting.h); no connection to provisad is made here.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "fundra/FKUUID.h"
#include "provisa/MediaService.h"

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

  private:
    mutable std::mutex mu_;
    std::weak_ptr<MediaServiceUpdatedDelegate> delegate_;
    std::weak_ptr<MediaServiceConnectionDelegate> connectionDelegate_;
};
