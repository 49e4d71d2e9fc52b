// The platform's now-playing session manager of a multi-player host: one now-playing session
// per media route, each with its player path and audio session. Its delegate (held weakly) hears
// of sessions made, ended, given a new audio session and interrupted. Sessions come from the
// testing face (PLVPlaybackSessionManagerTesting.h); callbacks run on the calling thread.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "audisa/VDAudioSession.h"
#include "vaxtra/VXPlayerPath.h"

class PLVNowPlayingSession {
  public:
    PLVNowPlayingSession(VXPlayerPath playerPath, std::shared_ptr<VDAudioSession> audioSession)
        : playerPath_(std::move(playerPath)), audioSession_(std::move(audioSession)) {}
    const VXPlayerPath& playerPath() const { return playerPath_; }
    std::shared_ptr<VDAudioSession> audioSession() const;
    void setAudioSession(std::shared_ptr<VDAudioSession> session);
    std::string description() const;

  private:
    VXPlayerPath playerPath_;
    mutable std::mutex mu_;
    std::shared_ptr<VDAudioSession> audioSession_;
};

class PLVPlaybackSessionManager;

class PLVPlaybackSessionManagerDelegate {
  public:
    virtual ~PLVPlaybackSessionManagerDelegate() = default;
    virtual void sessionManagerDidCreateNowPlayingSession(
        PLVPlaybackSessionManager& manager,
        const std::shared_ptr<PLVNowPlayingSession>& session) = 0;
    virtual void sessionManagerDidDestroyNowPlayingSession(
        PLVPlaybackSessionManager& manager,
        const std::shared_ptr<PLVNowPlayingSession>& session) = 0;
    virtual void sessionManagerNowPlayingSessionDidUpdateAudioSession(
        PLVPlaybackSessionManager& manager, const std::shared_ptr<PLVNowPlayingSession>& session,
        const std::shared_ptr<VDAudioSession>& audioSession) = 0;
    virtual void sessionManagerDidInterruptAudioSession(
        PLVPlaybackSessionManager& manager, const std::shared_ptr<VDAudioSession>& audioSession,
        int64_t interruptionType) = 0;
};

class PLVPlaybackSessionManager {
  public:
    static std::shared_ptr<PLVPlaybackSessionManager> shared();
    void registerSessionManagerDelegate(std::weak_ptr<PLVPlaybackSessionManagerDelegate> delegate);
    std::shared_ptr<PLVPlaybackSessionManagerDelegate> delegate() const;
    std::string description() const { return "<PLVPlaybackSessionManager>"; }

  private:
    mutable std::mutex mu_;
    std::weak_ptr<PLVPlaybackSessionManagerDelegate> delegate_;
};
