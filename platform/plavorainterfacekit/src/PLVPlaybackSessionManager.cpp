/*
 * Tracks the delegate that hears about now playing sessions and lets the testing functions play
 * out session events towards it. Each of those functions asks the shared manager for its delegate
 * and calls it directly on the calling thread; with no delegate, the event passes unheard. The
 * manager keeps no list of sessions, so a session lives as long as its holders keep it. Session
 * and manager each guard their changeable field with a mutex of their own.
 */
#include "plavorainterfacekit/PLVPlaybackSessionManager.h"

#include "fundra/FKProcessShared.h"
#include "plavorainterfacekit/PLVPlaybackSessionManagerTesting.h"

std::shared_ptr<VDAudioSession> PLVNowPlayingSession::audioSession() const {
    std::lock_guard<std::mutex> lock(mu_);
    return audioSession_;
}

void PLVNowPlayingSession::setAudioSession(std::shared_ptr<VDAudioSession> session) {
    std::lock_guard<std::mutex> lock(mu_);
    audioSession_ = std::move(session);
}

std::string PLVNowPlayingSession::description() const {
    // Taken once, so the null check and the identifier concern the same audio session even if
    // another thread replaces it meanwhile.
    auto audio = audioSession();
    return "<PLVNowPlayingSession: " + playerPath_.description() + ", audio session " +
           (audio ? std::to_string(audio->opaqueSessionID()) : std::string("(none)")) + ">";
}

std::shared_ptr<PLVPlaybackSessionManager> PLVPlaybackSessionManager::shared() {
    static const auto& manager = FKMakeProcessShared<PLVPlaybackSessionManager>();
    return manager;
}

void PLVPlaybackSessionManager::registerSessionManagerDelegate(
    std::weak_ptr<PLVPlaybackSessionManagerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mu_);
    // A new delegate replaces the previous one. It is held weakly, so registering doesn't keep it
    // alive.
    delegate_ = std::move(delegate);
}

std::shared_ptr<PLVPlaybackSessionManagerDelegate> PLVPlaybackSessionManager::delegate() const {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a strong reference, or null if the delegate is gone. Callers use it after the lock
    // is released, so a delegate may call back into the manager without deadlock.
    return delegate_.lock();
}

// The delegate is told before the session is returned, so it sees the session earlier than the
// caller does.
std::shared_ptr<PLVNowPlayingSession> PLVPlaybackSessionManagerTestingCreateSession(
    const VXPlayerPath& path, std::shared_ptr<VDAudioSession> audioSession) {
    auto session = std::make_shared<PLVNowPlayingSession>(path, std::move(audioSession));
    auto manager = PLVPlaybackSessionManager::shared();
    if (auto d = manager->delegate())
        d->sessionManagerDidCreateNowPlayingSession(*manager, session);
    return session;
}

// Only sends the notice; the object itself goes away when its last reference does.
void PLVPlaybackSessionManagerTestingDestroySession(
    const std::shared_ptr<PLVNowPlayingSession>& s) {
    auto manager = PLVPlaybackSessionManager::shared();
    if (auto d = manager->delegate()) d->sessionManagerDidDestroyNowPlayingSession(*manager, s);
}

void PLVPlaybackSessionManagerTestingUpdateAudioSession(
    const std::shared_ptr<PLVNowPlayingSession>& s, std::shared_ptr<VDAudioSession> audioSession) {
    // Stored before the delegate is told, so a delegate that reads the session back finds the new
    // audio session.
    s->setAudioSession(audioSession);
    auto manager = PLVPlaybackSessionManager::shared();
    if (auto d = manager->delegate())
        d->sessionManagerNowPlayingSessionDidUpdateAudioSession(*manager, s, audioSession);
}

// The audio session and type are forwarded as given, without looking for a now playing session
// that uses them.
void PLVPlaybackSessionManagerTestingInterrupt(const std::shared_ptr<VDAudioSession>& audioSession,
                                               int64_t interruptionType) {
    auto manager = PLVPlaybackSessionManager::shared();
    if (auto d = manager->delegate())
        d->sessionManagerDidInterruptAudioSession(*manager, audioSession, interruptionType);
}

// Registers an empty weak pointer, so later events reach nobody until another delegate registers.
// Existing sessions are left as they are.
void PLVPlaybackSessionManagerTestingReset() {
    PLVPlaybackSessionManager::shared()->registerSessionManagerDelegate({});
}
