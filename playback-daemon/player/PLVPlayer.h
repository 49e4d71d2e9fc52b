// One media route's player: answers the route's remote commands by number, runs the preroll
// state machine, sets up sessions with the service's cloud extension (and renews their
// authorisation), keeps the content manager, follows the route's now-playing state, applies the
// playback category to its audio session and times the start of playback.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "PLVLoggingSession.h"
#include "audisa/VDAudioSession.h"
#include "fundra/FKNotificationCenter.h"
#include "fundra/FKValue.h"
#include "plavorainterfacekit/PLVCloudExtensionSession.h"
#include "plavorainterfacekit/PLVPlayerPointer.h"
#include "plavoraqueuecontroller/PLVContentManager.h"
#include "plavoraqueuecontroller/PLVPlayStateManager.h"
#include "plavoraqueuecontroller/PLVVXVaxtraCommandHandler.h"
#include "system/Lock.h"
#include "vaxtra/VXPlayerPath.h"

// Declared ahead of its definition because PLVPlayerDelegate, which comes first, takes a
// PLVPlayer& in its callback.
class PLVPlayer;

// Statuses of remote commands.
using PLVPlayerStatus = int64_t;
// The enum is unscoped and has int64_t underneath, so commandHandler can return these values as
// its int64_t result without a cast. Zero is the handled case, so a caller must not test the
// result as a success flag: 100 and 200 are both non-zero and both mean the command was not
// carried out.
enum : PLVPlayerStatus {
    PLVPlayerStatusHandled = 0,
    PLVPlayerStatusNothingToActOn = 100,
    PLVPlayerStatusFailed = 200,
};

class PLVPlayerDelegate {
  public:
    virtual ~PLVPlayerDelegate() = default;
    // player:didChangeNowPlayingApplication:
    virtual void playerDidChangeNowPlayingApplication(PLVPlayer& player, bool isNowPlayingApp) = 0;
    // The manager's analytics operations that the session set-up uses.
    virtual void reportAnalyticsForMethod(const std::string& method, const std::string& eventType,
                                          const std::string& sessionIdentifier,
                                          const std::string& appBundleIdentifier) = 0;
    // The identifier may be nullopt, so an implementation has to cope with a request that names no
    // session.
    virtual std::shared_ptr<PLVLoggingSession> loggingSessionForIdentifier(
        const std::optional<std::string>& identifier) = 0;
};

// The player is handed to other objects as their delegate through four interfaces, and it derives
// from enable_shared_from_this so that weak references to itself can be given out. Those work only
// once a shared_ptr owns the object: inside the constructor weak_from_this() is still empty. Any
// registration of the player as a delegate therefore belongs after construction, and players
// should be made through initWithPlayerPath instead of on the stack.
class PLVPlayer : public PLVVXVaxtraCommandHandlerDelegate,
                  public PLVPlayStateManagerDelegate,
                  public PLVContentManagerDelegate,
                  public PLVCloudExtensionAuthProviderDelegate,
                  public std::enable_shared_from_this<PLVPlayer> {
  public:
    using SetupCompletion = std::function<void(bool success)>;

    // initWithPlayerPath:audioSession: (none when the command handler cannot be made).
    static std::shared_ptr<PLVPlayer> initWithPlayerPath(
        const VXPlayerPath& path, std::shared_ptr<VDAudioSession> audioSession);
    // initWithPlayerPath: with the shared audio session.
    static std::shared_ptr<PLVPlayer> initWithPlayerPath(const VXPlayerPath& path);
    ~PLVPlayer() override;

    std::string description() const;
    const VXPlayerPath& playerPath() const { return playerPath_; }
    // The delegate is kept as a weak_ptr, so the player does not keep it alive. The owner must
    // hold it, and code here has to lock the pointer and check the result before each use.
    void setDelegate(std::weak_ptr<PLVPlayerDelegate> delegate);

    // This flag is guarded by mu_, while isPrerollingContent() belongs to playMediaStateLock_.
    // Calling the two one after the other gives no common snapshot, since either state can change
    // in between.
    bool isNowPlayingApp() const;
    bool isPrerollingContent() const;
    bool shouldRecoverCommands() const;
    // Returned by value, so the caller's copy keeps the session alive even if updateAudioSession
    // puts another in its place meanwhile.
    std::shared_ptr<VDAudioSession> currentAudioSession() const;
    std::shared_ptr<PLVPlayerPointer> playerPointer() const;
    std::shared_ptr<PLVPlayerPointer> prerollPointer() const;
    std::shared_ptr<PLVLoggingSession> loggingSession() const;
    void setPLVLoggingSession(std::shared_ptr<PLVLoggingSession> session);
    std::shared_ptr<PLVContentManager> contentManager() const;
    // Hands out a reference to the member without a lock, unlike the getters that return copies.
    // That holds only while commandHandler_ is not reassigned after other threads can see the
    // player, and a caller that may outlive the player must copy the pointer. The same goes for
    // playStateManager().
    const std::shared_ptr<PLVVXVaxtraCommandHandler>& commandHandler() const {
        return commandHandler_;
    }
    const std::shared_ptr<PLVPlayStateManager>& playStateManager() const {
        return playStateManager_;
    }

    void pause();
    void initiatePlayback();
    void invalidateAudioObjects();
    void invalidateNowPlayingInfo();
    // Nullopt means there is no queue to report, which a caller can tell apart from a dictionary
    // that is present but empty.
    std::optional<FKDictionary> getCurrentPlaybackQueue() const;
    std::shared_ptr<SNInfoManager> infoManager() const;
    std::string applicationBundleID() const;
    void updateAudioSession(std::shared_ptr<VDAudioSession> session);
    void audioSessionMediaServicesWereLost();
    void audioSessionMediaServicesRestarted();

    // commandHandler:handleVXRemoteCommand:withOptions:
    int64_t commandHandler(PLVVXVaxtraCommandHandler& handler, uint32_t command,
                           const FKDictionary& options) override;
    void _playMediaForUserActivityDictionary(const FKDictionary& userActivityDictionary,
                                             const std::shared_ptr<PLVPlayerPointer>& pointer);
    void configureQMPlayerSession(const std::shared_ptr<PLVCloudExtensionSession>& session,
                                  const std::optional<FKDictionary>& segment,
                                  const std::optional<FKDictionary>& initialUserActivity,
                                  const std::shared_ptr<PLVNetworkActivity>& initialNetworkActivity,
                                  const std::shared_ptr<PLVPlayerPointer>& pointer);
    bool _validateServiceContextFromPlayerPointer(const std::shared_ptr<PLVPlayerPointer>& pointer);
    bool _validatePrerollContextFromPlayerPointer(const std::shared_ptr<PLVPlayerPointer>& pointer);
    void _setupAwaitStartPlayingNotification();

    // Session set-up and authorisation.
    void _configurePlayerWith(const FKDictionary& userActivityDictionary,
                              const std::shared_ptr<PLVPlayerPointer>& pointer,
                              const PLVURL& configURL, SetupCompletion completionHandler);
    void authRenewalForSessionIdentifier(
        const std::string& sessionIdentifier,
        const std::shared_ptr<PLVNetworkActivity>& parentNetworkActivity,
        std::function<void(const std::string&, std::optional<std::string>, FKErrorPtr)> completion)
        override;
    // The prepare-request hook installed on every session.
    static void prepareRequest(PLVCloudExtensionSession& session);

    // PLVPlayStateManagerDelegate
    void playStateManagerNowPlayingApplicationChanged(PLVPlayStateManager& manager,
                                                      bool isNowPlayingApp) override;
    // PLVContentManagerDelegate
    void didRequestToBecomeNowPlayingPlayer(PLVContentManager& manager) override;
    void didRequestNowPlayingPlayerResignation(PLVContentManager& manager) override;

    // Public so that std::make_shared can reach it, but it stores only the path. The command
    // handler, the play state manager and the other members stay null or at their defaults, so an
    // object made this way directly is not yet a working player.
    explicit PLVPlayer(VXPlayerPath path) : playerPath_(std::move(path)) {}

  private:
    std::shared_ptr<PLVQueueController> queueController() const;
    std::shared_ptr<PLVPlayerDelegate> delegate() const;
    // Receives the session as an argument, so it has no need to hold mu_ to read
    // currentAudioSession_ while it talks to the session.
    void _updateAudioSessionProperties(const std::shared_ptr<VDAudioSession>& session);
    void prerollCompletion(bool success);
    void reportAnalytics(const char* method, const char* eventType, const std::string& sessionID,
                         const std::string& appID);

    // Guarded by playMediaStateLock_.
    bool isPrerollingContent_ = false;
    std::shared_ptr<PLVPlayerPointer> prerollPointer_;
    // Mutable so that const getters can take it. An os_unfair_lock is not recursive: a thread that
    // locks it again while holding it is terminated, so a method that holds it must not call
    // isPrerollingContent() or prerollPointer().
    mutable os_unfair_lock playMediaStateLock_ = OS_UNFAIR_LOCK_INIT;

    // Const and set in the constructor, which is why playerPath() can return a reference without
    // taking a lock.
    const VXPlayerPath playerPath_;
    std::shared_ptr<PLVVXVaxtraCommandHandler> commandHandler_;
    std::shared_ptr<PLVPlayStateManager> playStateManager_;

    // Guarded by mu_ (never held across a call out of the player).
    mutable std::mutex mu_;
    FKNotificationObserverPtr queuePlayingNotificationObserver_;
    bool shouldRecoverCommands_ = false;
    bool isNowPlayingApp_ = false;
    std::shared_ptr<VDAudioSession> currentAudioSession_;
    std::shared_ptr<PLVPlayerPointer> playerPointer_;
    std::shared_ptr<PLVLoggingSession> loggingSession_;
    std::weak_ptr<PLVPlayerDelegate> delegate_;
    std::shared_ptr<PLVContentManager> contentManager_;
};
