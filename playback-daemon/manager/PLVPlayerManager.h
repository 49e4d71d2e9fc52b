// The daemon's core: serves the playback interface, keeps one player per media route, follows
// the now-playing sessions and audio-session events, logs the launch events, chooses the
// configuration-server URL and keeps the analytics sessions of playback requests.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PLVLogger.h"
#include "PLVLoggingSession.h"
#include "fundra/FKNotificationCenter.h"
#include "plavorainterfacekit/PLVPlaybackSessionManager.h"
#include "plavorainterfacekit/PLVRemoteSetQueueManager.h"
#include "plavorainterfacekit/PlavoraInterfaceProtocol.h"
#include "plavorainterfacekit/PlavoraInterfaceRelmListener.h"
#include "player/PLVPlayer.h"
#include "settings/PLVSettingsManager.h"

// State is split over four mutexes, each guarding its own group of members, so a slow holder of
// one group does not stall readers of another. Players take their delegate as a weak pointer and
// turn it into a shared one for each call, so the manager must be owned by a shared_ptr for their
// callbacks to reach it and must outlive the players it wants to hear from.
class PLVPlayerManager : public PlavoraInterfaceProtocol,
                         public PLVMediaServiceChangedDelegate,
                         public PLVPlaybackSessionManagerDelegate,
                         public PLVPlayerDelegate,
                         public std::enable_shared_from_this<PLVPlayerManager> {
  public:
    // The process's manager, made on first use.
    static std::shared_ptr<PLVPlayerManager> shared();
    // A manager of its own (tests); without the listener when `listen` is false.
    static std::shared_ptr<PLVPlayerManager> create(bool listen);
    ~PLVPlayerManager() override;

    // PlavoraInterfaceProtocol
    void playSample(std::optional<std::string> queueIdentifier) override;
    void pauseSample() override;
    void sendPlaybackQueueToRemoteDestination(std::string destination,
                                              Completion completion) override;
    void sendPlaybackQueueWithUserActivityDictionary(FKDictionary userActivityDictionary,
                                                     std::optional<std::string> intentIdentifier,
                                                     std::string destination, FKData intentData,
                                                     bool prepareQueue,
                                                     Completion completion) override;
    void setServerEnvironment(std::string environment) override;
    void setOverrideURL(std::optional<std::string> url) override;
    void getCloudExtensionConfigurationFor(std::optional<std::string> serviceID,
                                           std::optional<std::string> homeUserID,
                                           std::optional<std::string> endpointID,
                                           ContextCompletion completion) override;
    void submitAnalyticsForType(std::string type, std::optional<std::string> identifier,
                                std::string eventType, FKValue time,
                                FKDictionary metadata) override;
    void stopAnalyticsWithIdentifier(std::optional<std::string> identifier) override;

    // PLVPlayerDelegate
    void playerDidChangeNowPlayingApplication(PLVPlayer& player, bool isNowPlayingApp) override;
    // Called by a player during session set-up. The session identifier can be one the player
    // generated with the "QU." prefix, and the bundle identifier can be "UNKNOWN" when the request
    // named no app.
    void reportAnalyticsForMethod(const std::string& method, const std::string& eventType,
                                  const std::string& sessionIdentifier,
                                  const std::string& appBundleIdentifier) override;
    // Asked by the player once a queue segment has arrived, with the same identifier it reported
    // under. A null result is allowed: the player then records no start or success event.
    std::shared_ptr<PLVLoggingSession> loggingSessionForIdentifier(
        const std::optional<std::string>& identifier) override;

    // PLVMediaServiceChangedDelegate
    void settingsManagerUserDidRemoveService(
        PLVSettingsManager& manager, const std::shared_ptr<const MediaService>& service) override;

    // PLVPlaybackSessionManagerDelegate
    void sessionManagerDidCreateNowPlayingSession(
        PLVPlaybackSessionManager& manager,
        const std::shared_ptr<PLVNowPlayingSession>& session) override;
    void sessionManagerDidDestroyNowPlayingSession(
        PLVPlaybackSessionManager& manager,
        const std::shared_ptr<PLVNowPlayingSession>& session) override;
    void sessionManagerNowPlayingSessionDidUpdateAudioSession(
        PLVPlaybackSessionManager& manager, const std::shared_ptr<PLVNowPlayingSession>& session,
        const std::shared_ptr<VDAudioSession>& audioSession) override;
    void sessionManagerDidInterruptAudioSession(PLVPlaybackSessionManager& manager,
                                                const std::shared_ptr<VDAudioSession>& audioSession,
                                                int64_t interruptionType) override;

    // The player registry.
    std::shared_ptr<PLVPlayer> _initializePlayerInstance(
        const VXPlayerPath& path, std::shared_ptr<VDAudioSession> audioSession);
    void _destroyPlayerInstance(const VXPlayerPath& path);
    void _removePlayer(const std::shared_ptr<PLVPlayer>& player);
    std::shared_ptr<PLVPlayer> _getLocalPlayer();
    // Returns a copy of the list. The shared pointers in it keep the players alive, so a caller
    // can walk it without holding registryMutex_, though a player in it may have left the registry
    // meanwhile.
    std::vector<std::shared_ptr<PLVPlayer>> _getPlayerInstances();
    // Static, so it searches just the collection it is given and takes no lock of an instance. A
    // caller passing playerInstances_ itself has to hold registryMutex_; a copy from
    // _getPlayerInstances needs no lock.
    static std::shared_ptr<PLVPlayer> _getMatchingPlayer(
        const std::vector<std::shared_ptr<PLVPlayer>>& collection, const VXPlayerPath& path);
    bool _isNowPlayingAppOnAnyEndpoint();

    void _updateConfigurationServerURL();
    std::optional<std::string> serviceConfigurationURLString() const;
    // Gives a reference to the member without locking, valid while the manager lives. Copy the
    // pointer to keep the logger longer.
    const std::shared_ptr<PLVLogger>& analyticsLogger() const { return analyticsLogger_; }
    std::shared_ptr<PLVLoggingSession> currentPlaybackLoggingSession() const;
    size_t openAnalyticsSessionCount() const;
    const std::shared_ptr<PlavoraInterfaceRelmListener>& relmListener() const {
        return relmListener_;
    }
    // The last sample player (in no registry).
    std::shared_ptr<PLVPlayer> samplePlayer() const;

    // Leaves the pointer members null and does no set-up. shared_from_this and weak_from_this work
    // only once a shared_ptr owns the object, so steps that need them belong in setUp, after
    // construction.
    PLVPlayerManager() = default;

  private:
    void setUp(bool listen);
    void _setupNotificationHandlers();
    void handleLaunchEvent(const relm_object_t& event);

    mutable std::mutex analyticsMutex_;  // the analytics map and the current session
    std::shared_ptr<PLVLoggingSession> currentPlaybackLoggingSession_;
    // One identifier maps to at most one session, and an entry keeps its session alive until it is
    // erased.
    std::map<std::string, std::shared_ptr<PLVLoggingSession>> analyticsLoggingSession_;
    std::shared_ptr<PLVLogger> analyticsLogger_;

    mutable std::mutex urlMutex_;
    // Empty until a URL is stored, and the getter's optional return lets callers see that state.
    std::optional<std::string> serviceConfigurationURLString_;

    std::shared_ptr<PLVSettingsManager> settingsManager_;
    std::shared_ptr<PlavoraInterfaceRelmListener> relmListener_;
    std::shared_ptr<PLVRemoteSetQueueManager> remoteSetQueueManager_;
    std::shared_ptr<PLVPlaybackSessionManager> playbackSessionManager_;

    mutable std::mutex registryMutex_;  // playerInstances_
    // A vector does not enforce one player per path. Looking a path up and adding a player for it
    // have to share one hold of registryMutex_, or two threads could both miss and both add.
    std::vector<std::shared_ptr<PLVPlayer>> playerInstances_;

    mutable std::mutex sampleMutex_;
    std::shared_ptr<PLVPlayer> samplePlayer_;

    bool multiPlayer_ = false;
    // Observer tokens are kept because removeObserver on the notification centre takes the token,
    // not the callback.
    FKNotificationObserverPtr lostObserver_;
    FKNotificationObserverPtr resetObserver_;
};
