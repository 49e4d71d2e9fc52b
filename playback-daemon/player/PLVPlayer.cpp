/*
 * Runs playback for one route by turning remote commands into calls on a queue controller. A
 * set-queue command is decoded into a context, passes through _playMediaForUserActivityDictionary
 * to the session set-up, and configureQMPlayerSession then updates or replaces the content manager
 * that owns the queue controller. A preroll request prepares the queue without starting it, and a
 * later final request for the same session starts it. The preroll flag and pointer are guarded by
 * playMediaStateLock_, the other shared members by mu_. Where both are needed, playMediaStateLock_
 * is taken first and mu_ briefly inside it.
 */
#include "player/PLVPlayer.h"

#include "manager/PLVProcessTransaction.h"
#include "plavorainterfacekit/PLVLogging.h"
#include "plavorainterfacekit/PLVPlaybackQueueContext.h"
#include "plavorainterfacekit/PlavoraConstants.h"
#include "plavoraqueuecontroller/PLVSNNowPlayingInfoManager.h"
#include "plavoraqueuecontroller/PLVVXRemoteMediaPlaybackUtility.h"
#include "vaxtra/VXVaxtraCommands.h"

namespace {

const os_log_t& plvLog() {
    return _PLVQLoggingFacility();
}

const char* yesNo(bool v) {
    return v ? "YES" : "NO";
}

// Two missing values do not count as equal: the identifiers must be present on both sides to prove
// the same context.
bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && b && *a == *b;
}

std::string describe(const std::shared_ptr<PLVPlayerPointer>& p) {
    return p ? p->description() : std::string("(null)");
}

std::string sessionOf(const std::shared_ptr<PLVPlayerPointer>& p) {
    return p && p->sessionIdentifier ? *p->sessionIdentifier : std::string("(null)");
}

}  // namespace

// Returns null for a path with an empty origin or when no command handler can be made. The
// delegates are wired here and not in the constructor because they need a shared_ptr to the
// finished player.
std::shared_ptr<PLVPlayer> PLVPlayer::initWithPlayerPath(
    const VXPlayerPath& path, std::shared_ptr<VDAudioSession> audioSession) {
    if (path.origin().empty()) return nullptr;
    auto player = std::make_shared<PLVPlayer>(path);
    player->commandHandler_ = PLVVXVaxtraCommandHandler::initWithPlayerPath(path);
    if (!player->commandHandler_) {
        os_log_error(plvLog(), "Failed to initialize PLVVXVaxtraCommandHandler: PlayerPath %@",
                     path.description());
        return nullptr;
    }
    player->commandHandler_->setDelegate(player);
    // No content manager exists yet, so this stores the session and sets its category. The content
    // manager gets the session when configureQMPlayerSession creates it.
    player->updateAudioSession(std::move(audioSession));
    player->playStateManager_ = PLVPlayStateManager::initWithOrigin(path.origin());
    player->playStateManager_->setPlayStateManagerDelegate(player);
    return player;
}

std::shared_ptr<PLVPlayer> PLVPlayer::initWithPlayerPath(const VXPlayerPath& path) {
    return initWithPlayerPath(path, VDAudioSession::sharedInstance());
}

PLVPlayer::~PLVPlayer() {
    invalidateAudioObjects();
    if (commandHandler_) commandHandler_->setDelegate({});
    // The callback holds the player weakly and would do nothing after this point, but the
    // registration would stay in the notification centre without this removal.
    if (queuePlayingNotificationObserver_)
        FKNotificationCenter::defaultCenter()->removeObserver(queuePlayingNotificationObserver_);
}

// The getters used here lock mu_, which is not recursive, so this must not be called with mu_
// held. Text beyond 511 characters is cut off by snprintf.
std::string PLVPlayer::description() const {
    auto audio = currentAudioSession();
    char text[512];
    snprintf(text, sizeof text, "<PLVPlayer: PlayerPath %s, AudioSession: %u, NowPlayingApp: %d >",
             playerPath_.description().c_str(), audio ? audio->opaqueSessionID() : 0u,
             int(isNowPlayingApp()));
    return text;
}

void PLVPlayer::setDelegate(std::weak_ptr<PLVPlayerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mu_);
    delegate_ = std::move(delegate);
}

// Promoting the weak pointer under the lock gives callers a strong reference they can use after it
// is released. They must expect null once the owner has gone.
std::shared_ptr<PLVPlayerDelegate> PLVPlayer::delegate() const {
    std::lock_guard<std::mutex> lock(mu_);
    return delegate_.lock();
}

bool PLVPlayer::isNowPlayingApp() const {
    std::lock_guard<std::mutex> lock(mu_);
    return isNowPlayingApp_;
}

// Takes playMediaStateLock_, which a thread may not lock twice. Code already holding it reads the
// members directly, as the play and preroll methods do.
bool PLVPlayer::isPrerollingContent() const {
    std::lock_guard<os_unfair_lock> lock(playMediaStateLock_);
    return isPrerollingContent_;
}

std::shared_ptr<PLVPlayerPointer> PLVPlayer::prerollPointer() const {
    std::lock_guard<os_unfair_lock> lock(playMediaStateLock_);
    return prerollPointer_;
}

bool PLVPlayer::shouldRecoverCommands() const {
    std::lock_guard<std::mutex> lock(mu_);
    return shouldRecoverCommands_;
}

std::shared_ptr<VDAudioSession> PLVPlayer::currentAudioSession() const {
    std::lock_guard<std::mutex> lock(mu_);
    return currentAudioSession_;
}

std::shared_ptr<PLVPlayerPointer> PLVPlayer::playerPointer() const {
    std::lock_guard<std::mutex> lock(mu_);
    return playerPointer_;
}

std::shared_ptr<PLVLoggingSession> PLVPlayer::loggingSession() const {
    std::lock_guard<std::mutex> lock(mu_);
    return loggingSession_;
}

void PLVPlayer::setPLVLoggingSession(std::shared_ptr<PLVLoggingSession> session) {
    std::lock_guard<std::mutex> lock(mu_);
    loggingSession_ = std::move(session);
}

std::shared_ptr<PLVContentManager> PLVPlayer::contentManager() const {
    std::lock_guard<std::mutex> lock(mu_);
    return contentManager_;
}

std::shared_ptr<PLVQueueController> PLVPlayer::queueController() const {
    auto cm = contentManager();
    return cm ? cm->queueController() : nullptr;
}

// Pauses the queue and leaves the keep-alive transaction as it is; releasing that is not done
// here.
void PLVPlayer::pause() {
    if (auto q = queueController()) q->pause();
}

// The transaction is taken before play, so the process is already held when audio starts. It is
// taken even when there is no queue controller to play.
void PLVPlayer::initiatePlayback() {
    PLVProcessTransaction::sharedTransaction()->setActive(true);
    if (auto q = queueController()) q->play();
}

// The content manager is detached under the lock and torn down outside it, so other threads see
// either the whole object or none. A second call finds nothing and returns, which lets the
// destructor call this whatever happened before.
void PLVPlayer::invalidateAudioObjects() {
    std::shared_ptr<PLVContentManager> cm;
    {
        std::lock_guard<std::mutex> lock(mu_);
        cm = std::move(contentManager_);
        contentManager_ = nullptr;
    }
    if (!cm) return;
    // The controller is invalidated before the content manager lets go of it, since it is reached
    // through that manager.
    if (auto q = cm->queueController()) q->invalidate();
    cm->setQueueController(nullptr);
}

void PLVPlayer::invalidateNowPlayingInfo() {
    PLVSNNowPlayingInfoManager::invalidateNowPlayingInfo(playerPath_);
}

std::optional<FKDictionary> PLVPlayer::getCurrentPlaybackQueue() const {
    auto q = queueController();
    return q ? q->currentPlaybackQueue() : std::nullopt;
}

std::shared_ptr<SNInfoManager> PLVPlayer::infoManager() const {
    auto cm = contentManager();
    return cm ? cm->infoManager() : nullptr;
}

std::string PLVPlayer::applicationBundleID() const {
    auto info = infoManager();
    return info ? info->bundleID() : std::string();
}

// The new session is stored first, so a content manager created while this runs picks it up from
// currentAudioSession(). A null session is stored and passed on as well; just the category step is
// skipped.
void PLVPlayer::updateAudioSession(std::shared_ptr<VDAudioSession> session) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        currentAudioSession_ = session;
    }
    _updateAudioSessionProperties(session);
    if (auto cm = contentManager())
        cm->setAudioSession(session);
    else
        os_log_debug(plvLog(), "%s ContentManager has not yet been initialized", __func__);
}

void PLVPlayer::_updateAudioSessionProperties(const std::shared_ptr<VDAudioSession>& session) {
    if (!session) return;
    FKErrorPtr error;
    // A failure is logged and nothing more: the session remains the player's current one.
    if (!session->setCategory(VDAudioSessionCategoryPlayback, &error))
        os_log_error(plvLog(), "Failed to set AudioSessionCategory, %@", error);
}

void PLVPlayer::audioSessionMediaServicesWereLost() {
    if (auto q = queueController()) q->audioSessionMediaServicesWereLost();
}

void PLVPlayer::audioSessionMediaServicesRestarted() {
    // The category is set again before the queue controller hears of the restart, so whatever it
    // rebuilds finds the session already set for playback.
    _updateAudioSessionProperties(currentAudioSession());
    if (auto q = queueController()) q->audioSessionMediaServicesRestarted();
}

// The content manager and its queue controller are fetched once, so the whole command acts on one
// pair even if a set-up swaps the manager meanwhile. Play and toggle without a queue answer
// NothingToActOn, whereas pause, stop and the track commands answer Handled although there was
// nothing to do.
int64_t PLVPlayer::commandHandler(PLVVXVaxtraCommandHandler&, uint32_t command,
                                  const FKDictionary& options) {
    os_log(plvLog(), "%s Received VX command %{public}@", __func__,
           VXVaxtraCopyCommandDescription(command));
    auto cm = contentManager();
    auto q = cm ? cm->queueController() : nullptr;
    FKValue opts(options);
    // The option says whether the feedback is being withdrawn, and the log shows the opposite
    // value. With IsNegative true, the line prints NO and likeTrack receives true.
    auto feedback = [&](const char* line, void (PLVQueueController::*op)(bool)) {
        bool negative = opts.objectForKey(kVXVaxtraOptionIsNegative).boolValue();
        os_log(plvLog(), line, negative ? "NO" : "YES");
        if (q) ((*q).*op)(negative);
        return PLVPlayerStatusHandled;
    };
    // Yields null without a content manager, and the commands that use it then report Handled
    // without acting.
    auto executor = [&]() { return cm ? cm->VXController() : nullptr; };
    switch (command) {
        case kVXVaxtraCommandPlay:
            if (!q) {
                os_log_error(plvLog(), "QueueController is Nil, failed to play content");
                return PLVPlayerStatusNothingToActOn;
            }
            PLVProcessTransaction::sharedTransaction()->setActive(true);
            if (!q->contentItems().empty()) {
                os_log(plvLog(), "Starting playback with something in the queue");
                q->play();
            } else {
                os_log(plvLog(),
                       "Starting on an empty queue but active NowPlaying session. Fetching new "
                       "queue segment using last session info.");
                // The queue ran empty but its last user activity and pointer are still held, so
                // they are replayed through the same path as a new queue. cm is non-null here
                // because q was obtained from it.
                _playMediaForUserActivityDictionary(q->userActivityDictionary(),
                                                    cm->playerPointer());
            }
            return PLVPlayerStatusHandled;
        case kVXVaxtraCommandPause:
        case kVXVaxtraCommandStop:
            if (q) q->pause();
            return PLVPlayerStatusHandled;
        case kVXVaxtraCommandTogglePlayPause:
            if (!q) {
                os_log_error(plvLog(), "QueueController is Nil, failed to play content");
                return PLVPlayerStatusNothingToActOn;
            }
            q->handleTogglePlayPause();
            return PLVPlayerStatusHandled;
        case kVXVaxtraCommandNextTrack:
            if (auto e = executor()) return e->handleVXNextTrackCommand(command, options);
            return PLVPlayerStatusHandled;
        case kVXVaxtraCommandPreviousTrack:
            if (auto e = executor()) return e->handleVXPreviousTrackCommand(command, options);
            return PLVPlayerStatusHandled;
        case kVXVaxtraCommandBeginFastForward:
        case kVXVaxtraCommandEndFastForward:
            // Begin and end commands share the check, so an item without fast-forward support
            // refuses both. The rewind pair below works the same way.
            if (!q || !q->currentItemSupportsFastForward()) return PLVPlayerStatusFailed;
            q->toggleRewindFastForwardMode(command == kVXVaxtraCommandBeginFastForward
                                               ? PLVRewindFastForwardModeFastForward
                                               : PLVRewindFastForwardModeEndFastForward);
            return PLVPlayerStatusHandled;
        case kVXVaxtraCommandBeginRewind:
        case kVXVaxtraCommandEndRewind:
            if (!q || !q->currentItemSupportsRewind()) return PLVPlayerStatusFailed;
            q->toggleRewindFastForwardMode(command == kVXVaxtraCommandBeginRewind
                                               ? PLVRewindFastForwardModeRewind
                                               : PLVRewindFastForwardModeEndRewind);
            return PLVPlayerStatusHandled;
        case kVXVaxtraCommandSkipForward:
        case kVXVaxtraCommandSkipBackward:
        case kVXVaxtraCommandSeekToPlaybackPosition:
            if (auto e = executor()) return e->handleTransitionWithinTrack(command, options);
            return PLVPlayerStatusHandled;
        case kVXVaxtraCommandChangePlaybackRate:
            if (q)
                q->setPlaybackRate(
                    float(opts.objectForKey(kVXVaxtraOptionPlaybackRate).doubleValue()));
            return PLVPlayerStatusHandled;
        case kVXVaxtraCommandLikeTrack:
            return feedback("Informing 3P server user liked track: %{public}@",
                            &PLVQueueController::likeTrack);
        case kVXVaxtraCommandDislikeTrack:
            return feedback("Informing 3P server user disliked track: %{public}@",
                            &PLVQueueController::dislikeTrack);
        case kVXVaxtraCommandBookmarkTrack:
            return feedback("Informing 3P server user bookmarked track : %{public}@",
                            &PLVQueueController::bookmarkTrack);
        case kVXVaxtraCommandChangeRepeatMode:
            os_log(plvLog(), "Informing 3P server about the change in repeat mode : %d",
                   int(opts.objectForKey(kVXVaxtraOptionRepeatMode).integerValue()));
            return PLVPlayerStatusHandled;
        case kVXVaxtraCommandChangeShuffleMode:
            os_log(plvLog(), "Informing 3P server about the change in Shuffle mode : %d",
                   int(opts.objectForKey(kVXVaxtraOptionShuffleMode).integerValue()));
            return PLVPlayerStatusHandled;
        case kVXVaxtraCommandSetPlaybackQueue: {
            // The queue data is shown by its length only: it carries the session's secrets.
            auto data = PLVVXRemoteMediaPlaybackUtility::dataFromCustomPlaybackQueue(options);
            os_log(plvLog(), "Received RemoteCommandSetPlaybackQueue with Options..%{public}@",
                   "{" + std::string(kVXVaxtraOptionCustomPlaybackQueue) + " = <" +
                       std::to_string(data ? data->size() : 0) + " bytes>; " +
                       std::to_string(options.size()) + " options}");
            // This happens before any player state is touched, so a command that gives no context
            // fails and leaves the current playback running.
            auto context = PLVPlaybackQueueContextFromData(data ? &*data : nullptr);
            if (!context) {
                os_log_error(plvLog(), "Error retrieving customPlaybackQueueData from options %@",
                             "<" + std::to_string(options.size()) + " options>");
                return PLVPlayerStatusFailed;
            }
            os_log(plvLog(),
                   "%s PlaybackQueueContext Desc %@\n Preroll State (%{public}@) Initiating "
                   "PlayMediaItem "
                   "with UserActivityDictionary %@ playerPointer %@",
                   __func__, context->description(), yesNo(context->playerPointer->preroll),
                   FKValue(context->userActivityDictionary), context->playerPointer->description());
            // Handled means the request was taken, not that playback began. Later failures show up
            // in the log and do not reach the sender of the command.
            _playMediaForUserActivityDictionary(context->userActivityDictionary,
                                                context->playerPointer);
            return PLVPlayerStatusHandled;
        }
        default:
            os_log_error(plvLog(), "Received unsupported command (%{public}@) request",
                         VXVaxtraCopyCommandDescription(command));
            return PLVPlayerStatusFailed;
    }
}

// Sorts a request into four cases by its preroll flag and the state left by earlier ones. A
// preroll for session A sets isPrerollingContent_ and starts a set-up. If A's final request comes
// while that runs, its pointer is parked and prerollCompletion starts playback; if it comes
// afterwards, playback starts here. A final request for another session B, or with no preroll
// before it, gets a full set-up of its own.
void PLVPlayer::_playMediaForUserActivityDictionary(
    const FKDictionary& userActivityDictionary, const std::shared_ptr<PLVPlayerPointer>& pointer) {
    if (!pointer || !pointer->cachedEndpointConfigurationURL) {
        os_log_error(plvLog(), "No cachedConfigurationURL, cannot play");
        return;
    }
    auto url = PLVURL::parse(*pointer->cachedEndpointConfigurationURL);
    if (!url) {
        os_log_error(plvLog(),
                     "Cannot parse cached configuration URL string %{private}@ to valid URL",
                     *pointer->cachedEndpointConfigurationURL);
        return;
    }
    os_log(plvLog(), "%s Preroll state (%c) PlayerPointer Desc (%@)", __func__,
           pointer->preroll ? 'Y' : 'N', pointer->description());
    std::weak_ptr<PLVPlayer> weak = weak_from_this();
    // Locked by hand because the branches release it at different points. Each way out after this
    // line must unlock exactly once.
    os_unfair_lock_lock(&playMediaStateLock_);
    if (pointer->preroll) {
        if (prerollPointer_)
            os_log(plvLog(), "%s abandoning previous prerollPointer for session %{public}@",
                   __func__, sessionOf(prerollPointer_));
        // A final request still waiting for the earlier preroll is forgotten, so the new preroll's
        // completion cannot start playback on its behalf.
        prerollPointer_ = nullptr;
        if (isPrerollingContent_)
            os_log(plvLog(), "%s restarting after attempting to preroll in the past", __func__);
        isPrerollingContent_ = true;
        // Released before the set-up, because prerollCompletion takes this lock and a set-up that
        // fails early calls it on this same thread.
        os_unfair_lock_unlock(&playMediaStateLock_);
        os_log(plvLog(), "%s prerolling", __func__);
        _configurePlayerWith(userActivityDictionary, pointer, *url, [weak](bool success) {
            if (auto self = weak.lock()) self->prerollCompletion(success);
        });
        return;
    }
    os_log(plvLog(), "%s compare _playPointer for session %{public}@ vs new session %{public}@",
           __func__, sessionOf(playerPointer()), sessionOf(pointer));
    // A mismatch includes the case of no held pointer, so the first request of a player that was
    // never prerolled lands here too.
    if (!_validatePrerollContextFromPlayerPointer(pointer)) {
        if (isPrerollingContent_) {
            // Clearing both means that when the superseded preroll's completion arrives, it finds
            // no parked pointer and starts nothing.
            prerollPointer_ = nullptr;
            isPrerollingContent_ = false;
            os_log(plvLog(), "%s prerolled state invalidated before preroll could complete",
                   __func__);
        }
        // The lock stays held while the set-up runs; the final completion takes none.
        _configurePlayerWith(userActivityDictionary, pointer, *url, [weak](bool success) {
            auto self = weak.lock();
            if (!self) return;
            if (success)
                self->initiatePlayback();
            else
                os_log_error(plvLog(), "Failed to Start Playback");
        });
    } else if (isPrerollingContent_) {
        os_log(plvLog(), "%s still waiting on preroll for session %{public}@", __func__,
               sessionOf(pointer));
        // Parking the pointer tells prerollCompletion that the final request has come. The flag is
        // cleared with it, since from now on the parked pointer marks the pending start.
        prerollPointer_ = pointer;
        isPrerollingContent_ = false;
    } else {
        auto q = queueController();
        // Zero stands for not idled and is also used when there is no queue controller. Any other
        // reason blocks the start, and the request ends with a log line.
        int64_t idle = q ? q->idleReason() : 0;
        if (idle != 0) {
            os_log(plvLog(),
                   "%s preventing starting playback from preroll. discovered the queue controller "
                   "idled due to: %{public}@",
                   __func__, PLVPlaybackQueueControllerIdleReasonToString(idle));
        } else {
            os_log(plvLog(), "%s start playback from prerolled state", __func__);
            // Playback is started without the lock, so the queue controller's work does not run
            // under it. The return after it is needed: falling through would unlock a second time,
            // which an unfair lock does not tolerate.
            os_unfair_lock_unlock(&playMediaStateLock_);
            initiatePlayback();
            return;
        }
    }
    os_unfair_lock_unlock(&playMediaStateLock_);
}

// Ends a preroll. If no final request has come, it just clears the flag, and the final request
// will later start playback itself. If one is parked and still matches, playback starts from here.
void PLVPlayer::prerollCompletion(bool success) {
    os_log(plvLog(), "%s preroll completion for session %{public}@", __func__,
           sessionOf(playerPointer()));
    // The decision is made under the lock and carried out after it, as initiatePlayback calls into
    // other objects.
    bool start = false;
    {
        std::lock_guard<os_unfair_lock> lock(playMediaStateLock_);
        // A preroll that a later request superseded (flag already cleared by another context's
        // final call) has nothing left to start.
        isPrerollingContent_ = false;
        auto q = queueController();
        int64_t idle = q ? q->idleReason() : 0;
        if (idle != 0) {
            os_log(plvLog(),
                   "%s preventing starting playback from preroll. discovered the queue controller "
                   "idled due to %{public}@: ",
                   __func__, PLVPlaybackQueueControllerIdleReasonToString(idle));
        } else {
            os_log(plvLog(), "%s compare _prerollPointer for session %{public}@", __func__,
                   sessionOf(prerollPointer_));
            // The match is tested again because playerPointer_ may have been replaced or cleared
            // since the final request was parked. Success is needed as well, since a parked
            // pointer says nothing about whether the queue arrived.
            if (success && prerollPointer_ &&
                _validatePrerollContextFromPlayerPointer(prerollPointer_)) {
                prerollPointer_ = nullptr;
                os_log(plvLog(), "%s preroll completed after final call, start playback", __func__);
                start = true;
            }
        }
    }
    if (start) initiatePlayback();
}

// Gives the arrived segment a home and settles what becomes of the new session. On reuse its
// settings are copied to the running session and it is closed; otherwise the new content manager
// receives it, and it is force-closed if no manager could be made.
void PLVPlayer::configureQMPlayerSession(const std::shared_ptr<PLVCloudExtensionSession>& session,
                                         const std::optional<FKDictionary>& segment,
                                         const std::optional<FKDictionary>& initialUserActivity,
                                         const std::shared_ptr<PLVNetworkActivity>& activity,
                                         const std::shared_ptr<PLVPlayerPointer>& pointer) {
    // An empty segment is refused before the current content manager is touched, so the queue in
    // place stays as it was.
    if (!segment || segment->empty()) {
        os_log_error(plvLog(), "Empty or nil queueSegment");
        if (session) session->closeWithForce(true);
        return;
    }
    FKDictionary userActivity = initialUserActivity.value_or(FKDictionary{});
    auto parent = pointer ? pointer->parentNetworkActivity : nullptr;
    // Set-up completions of two sessions may run at once: the content manager is swapped only
    // if it is still the one this decision was made on.
    for (;;) {
        auto existing = contentManager();
        // The set-up has already stored the new pointer as the player's own, so this asks whether
        // the running content belongs to the same app, service, user and activity. A new session
        // identifier alone still counts as the same and leads to an update in place.
        if (existing && _validateServiceContextFromPlayerPointer(existing->playerPointer())) {
            os_log(plvLog(), "Updating current session context");
            auto current = existing->session();
            // The running session keeps its identity as an object but takes over the new
            // configuration, header and permissions, so its further requests use those of the
            // latest set-up.
            if (current && session) {
                current->setConfig(session->config());
                current->setAuthHeader(session->authHeader());
                current->setAllowExplicitContent(session->allowExplicitContent());
                current->setUpdateUserTasteProfile(session->updateUserTasteProfile());
                current->setSessionIdentifier(session->sessionIdentifier());
            }
            os_log(plvLog(), "Existing ContentManager will use updated queue segment");
            existing->updateQueueSegment(*segment, userActivity, activity, parent, pointer);
            // Closed without force: its settings live on in the running session, and the new one
            // is no longer needed.
            if (session) session->closeWithForce(false);
            break;
        }
        auto created = PLVContentManager::initWithSession(session, *segment, userActivity, activity,
                                                          parent, pointer, playerPath_,
                                                          currentAudioSession(), commandHandler_);
        // Set before the manager is published below, so no other thread can obtain it without its
        // delegate.
        if (created) created->setDelegate(weak_from_this());
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Say two set-ups both found no manager. The first installs its own; the second sees
            // here that the member changed, drops what it created and decides again, this time
            // perhaps updating the first one's manager. Without the check it would overwrite that
            // manager and leave its session unclosed.
            if (contentManager_ != existing) continue;
            contentManager_ = created;
        }
        // The old session is closed after the swap, so a thread asking for the content manager no
        // longer gets the one being closed.
        if (existing) existing->closeSession();
        break;
    }
    if (contentManager()) {
        bool recover;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Read and cleared in one hold of the lock, so of two set-ups finishing together just
            // one turns the commands back on after a resignation.
            recover = shouldRecoverCommands_;
            shouldRecoverCommands_ = false;
        }
        if (recover) commandHandler_->enableDefaultCommands();
    } else {
        os_log_error(plvLog(), "Failed to initialize ContentManager");
        if (session) session->closeWithForce(true);
    }
}

// The app, service and user identifiers must be present and equal on both sides: equal bundle
// identifiers with a service identifier missing from both still give NO. The session identifier is
// left out on purpose of reuse, so a new session for the same context can update the existing
// queue.
bool PLVPlayer::_validateServiceContextFromPlayerPointer(
    const std::shared_ptr<PLVPlayerPointer>& pointer) {
    auto held = playerPointer();
    bool valid = held && pointer &&
                 sameText(held->appBundleIdentifier, pointer->appBundleIdentifier) &&
                 sameText(held->appServiceID, pointer->appServiceID) &&
                 sameText(held->userAccountHomeUserID, pointer->userAccountHomeUserID) &&
                 held->userActivityPersistentID == pointer->userActivityPersistentID;
    os_log_debug(plvLog(),
                 "_validateServiceContextFromPlayerPointer: %@ Current PlayerPointer:(%@)\n New "
                 "PlayerPointer:(%@)",
                 yesNo(valid), describe(held), describe(pointer));
    return valid;
}

// Stricter than the service check by the session identifier. Reusing a queue across sessions is
// fine, but starting a prerolled one requires that the final request belongs to the very session
// that was prerolled.
bool PLVPlayer::_validatePrerollContextFromPlayerPointer(
    const std::shared_ptr<PLVPlayerPointer>& pointer) {
    auto held = playerPointer();
    bool valid = _validateServiceContextFromPlayerPointer(pointer) &&
                 sameText(held->sessionIdentifier, pointer->sessionIdentifier);
    os_log_debug(plvLog(),
                 "_validatePrerollContextFromPlayerPointer: %@ Current PlayerPointer:(%@)\n New "
                 "PlayerPointer:(%@)",
                 yesNo(valid), describe(held), describe(pointer));
    return valid;
}

// Arms a one-shot observer that ends the logging session with its success event when the queue
// player starts. Any observer from an earlier set-up is removed first, so one start is not counted
// for two set-ups.
void PLVPlayer::_setupAwaitStartPlayingNotification() {
    auto center = FKNotificationCenter::defaultCenter();
    FKNotificationObserverPtr previous;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Taken out under the lock and unregistered after it, so the notification centre is not
        // called while mu_ is held; the callback needs the same mutex.
        previous = std::move(queuePlayingNotificationObserver_);
        queuePlayingNotificationObserver_ = nullptr;
    }
    if (previous) center->removeObserver(previous);
    std::weak_ptr<PLVPlayer> weak = weak_from_this();
    auto observer = center->addObserverForName(
        PLVVDQueuePlayerStartPlayingNotification, [weak](const FKNotification&) {
            auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<PLVLoggingSession> session;
            FKNotificationObserverPtr token;
            {
                std::lock_guard<std::mutex> lock(self->mu_);
                // The token doubles as the one-shot marker. It and the logging session are taken
                // in the same hold, so of two notifications arriving together one records the
                // event and the other returns here.
                if (!self->queuePlayingNotificationObserver_) return;  // already handled
                session = std::move(self->loggingSession_);
                self->loggingSession_ = nullptr;
                token = std::move(self->queuePlayingNotificationObserver_);
                self->queuePlayingNotificationObserver_ = nullptr;
            }
            if (session) session->recordEvent(kPLVInterfaceAnalyticsDataRequestTSTypeSuccessEnd);
            FKNotificationCenter::defaultCenter()->removeObserver(token);
        });
    std::lock_guard<std::mutex> lock(mu_);
    queuePlayingNotificationObserver_ = observer;
}

void PLVPlayer::playStateManagerNowPlayingApplicationChanged(PLVPlayStateManager& manager,
                                                             bool isNowPlayingApp) {
    os_log(plvLog(), "%s manager %@ isNowPlayingApp: %d", __func__, manager.description(),
           int(isNowPlayingApp));
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Stored before the delegate is told, so a delegate that asks isNowPlayingApp() gets the
        // new value. The lock has to be gone by then, as that getter takes it.
        isNowPlayingApp_ = isNowPlayingApp;
    }
    if (auto d = delegate()) d->playerDidChangeNowPlayingApplication(*this, isNowPlayingApp);
}

// Counterpart of the resignation below: the command handler's default commands come back as soon
// as the content manager asks for the now-playing role.
void PLVPlayer::didRequestToBecomeNowPlayingPlayer(PLVContentManager&) {
    os_log(plvLog(), "%s", "didRequestToBecomeNowPlayingPlayer:");
    commandHandler_->enableDefaultCommands();
}

void PLVPlayer::didRequestNowPlayingPlayerResignation(PLVContentManager&) {
    os_log(plvLog(), "%s", "didRequestNowPlayingPlayerResignation:");
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Remembers that commands were cut down, so the next successful configureQMPlayerSession
        // enables the defaults again even if the content manager does not ask for it.
        shouldRecoverCommands_ = true;
    }
    commandHandler_->disableAllNonEssentialCommands();
}
