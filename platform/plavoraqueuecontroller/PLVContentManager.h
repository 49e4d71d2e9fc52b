// The owner of a loaded queue: its cloud-extension session, queue controller, executor and
// now-playing information. When its queue first starts playing it asks its delegate to become
// the route's now-playing player and names the service's app as the route's now-playing
// application; closing its session asks the delegate to resign.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audisa/VDAudioSession.h"
#include "fundra/FKValue.h"
#include "plavorainterfacekit/PLVCloudExtensionSession.h"
#include "plavorainterfacekit/PLVNetworkActivity.h"
#include "plavorainterfacekit/PLVPlayerPointer.h"
#include "plavoraqueuecontroller/PLVQueueController.h"
#include "plavoraqueuecontroller/PLVVXVaxtraCommandHandler.h"
#include "plavoraqueuecontroller/PLVVaxtraController.h"
#include "vaxtra/VXPlayerPath.h"

class PLVContentManager;

// Told by the content manager without its lock held, so an implementation may call the manager's
// accessors from either method. The manager holds it weakly and skips the calls once it is gone.
class PLVContentManagerDelegate {
  public:
    virtual ~PLVContentManagerDelegate() = default;
    // Comes on the thread that called play, before the route's now-playing entry is set.
    virtual void didRequestToBecomeNowPlayingPlayer(PLVContentManager& manager) = 0;
    // Comes after the cloud-extension session has been told to close, and again for each further
    // closeSession call.
    virtual void didRequestNowPlayingPlayerResignation(PLVContentManager& manager) = 0;
};

// The now-playing information of a content manager's queue.
class SNInfoManager {
  public:
    // The bundle identifier is fixed here; a content manager without a player pointer or app
    // identifier passes an empty string.
    explicit SNInfoManager(std::string bundleID) : bundleID_(std::move(bundleID)) {}
    const std::string& bundleID() const { return bundleID_; }

  private:
    std::string bundleID_;
};

class PLVContentManager : public std::enable_shared_from_this<PLVContentManager> {
  public:
    // initWithSession:initialQueueSegment:forUserActivityDictionary:withInitialNetworkActivity:
    // andParentNetworkActivity:playerPointer:playerPath:audioSession:commandHandler:
    // none without a session.
    static std::shared_ptr<PLVContentManager> initWithSession(
        std::shared_ptr<PLVCloudExtensionSession> session, const FKDictionary& segment,
        const FKDictionary& userActivityDictionary,
        std::shared_ptr<PLVNetworkActivity> networkActivity,
        std::shared_ptr<PLVNetworkActivity> parentNetworkActivity,
        std::shared_ptr<PLVPlayerPointer> playerPointer, const VXPlayerPath& playerPath,
        std::shared_ptr<VDAudioSession> audioSession,
        std::shared_ptr<PLVVXVaxtraCommandHandler> commandHandler);

    void setDelegate(std::weak_ptr<PLVContentManagerDelegate> delegate);

    std::shared_ptr<PLVQueueController> queueController() const;
    void setQueueController(std::shared_ptr<PLVQueueController> controller);
    std::shared_ptr<PLVCloudExtensionSession> session() const;
    std::shared_ptr<PLVPlayerPointer> playerPointer() const;
    std::shared_ptr<PLVVaxtraController> VXController() const;
    std::shared_ptr<SNInfoManager> infoManager() const;
    std::shared_ptr<VDAudioSession> audioSession() const;
    void setAudioSession(std::shared_ptr<VDAudioSession> session);

    // updateQueueSegment:forUserActivityDictionary:withInitialNetworkActivity:
    // andParentNetworkActivity:playerPointer:
    void updateQueueSegment(const FKDictionary& segment, const FKDictionary& userActivityDictionary,
                            std::shared_ptr<PLVNetworkActivity> networkActivity,
                            std::shared_ptr<PLVNetworkActivity> parentNetworkActivity,
                            std::shared_ptr<PLVPlayerPointer> playerPointer);
    // Leaves the stored session and queue controller in place; neither is cleared or invalidated
    // here.
    void closeSession();

    // Public because std::make_shared in initWithSession needs it. An object built directly has no
    // queue controller, so its updateQueueSegment appends nothing.
    PLVContentManager() = default;

  private:
    // Runs from the queue controller's started handler, so at most once for each controller that
    // initWithSession creates.
    void playbackStarted();

    // Guards the fields below. Calls to the session, the delegate and the now-playing registry are
    // made after it is released, since one thread cannot lock it twice.
    mutable std::mutex mu_;
    std::shared_ptr<PLVCloudExtensionSession> session_;
    std::shared_ptr<PLVQueueController> queueController_;
    std::shared_ptr<PLVVaxtraController> executor_;
    std::shared_ptr<SNInfoManager> infoManager_;
    // Replaced by an update that brings a pointer, while the bundle identifier in infoManager_
    // keeps its initial value.
    std::shared_ptr<PLVPlayerPointer> playerPointer_;
    std::shared_ptr<VDAudioSession> audioSession_;
    std::shared_ptr<PLVVXVaxtraCommandHandler> commandHandler_;
    VXPlayerPath playerPath_;
    std::weak_ptr<PLVContentManagerDelegate> delegate_;
};
