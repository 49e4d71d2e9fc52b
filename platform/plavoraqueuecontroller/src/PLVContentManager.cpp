/*
 * Builds the parts of a loaded queue around one session and passes its start and end on to the
 * delegate and the now-playing registry. Initialization creates the queue controller, gives the
 * executor a weak link to it and installs a started handler; the first play on that controller
 * then runs back into playbackStarted. The delegate and the route's now-playing entry are handled
 * from there. Later segments go to the stored controller, and closing works through the session
 * and then the delegate.
 */
#include "plavoraqueuecontroller/PLVContentManager.h"

#include "plavorainterfacekit/PLVPlaybackQueueContext.h"
#include "plavoraqueuecontroller/PLVSNNowPlayingInfoManager.h"

namespace {
// Packs the user activity and player pointer into the data the queue controller stores as its
// context. Without a pointer there is no context, and currentPlaybackQueue then omits that key.
std::optional<FKData> contextData(const std::shared_ptr<PLVPlayerPointer>& pointer,
                                  const FKDictionary& userActivity) {
    if (!pointer) return std::nullopt;
    PLVPlaybackQueueContext context;
    context.userActivityDictionary = userActivity;
    context.playerPointer = pointer;
    return PLVPlaybackQueueContextToData(context);
}
}  // namespace

std::shared_ptr<PLVContentManager> PLVContentManager::initWithSession(
    std::shared_ptr<PLVCloudExtensionSession> session, const FKDictionary& segment,
    const FKDictionary& userActivityDictionary, std::shared_ptr<PLVNetworkActivity>,
    std::shared_ptr<PLVNetworkActivity>, std::shared_ptr<PLVPlayerPointer> playerPointer,
    const VXPlayerPath& playerPath, std::shared_ptr<VDAudioSession> audioSession,
    std::shared_ptr<PLVVXVaxtraCommandHandler> commandHandler) {
    if (!session) return nullptr;
    auto m = std::make_shared<PLVContentManager>();
    m->session_ = std::move(session);
    // playerPointer is read here and again for the bundle identifier below, so it must not be
    // moved into its field until both objects are built.
    m->queueController_ = std::make_shared<PLVQueueController>(
        segment, userActivityDictionary, contextData(playerPointer, userActivityDictionary));
    m->executor_ = std::make_shared<PLVVaxtraController>(m->queueController_);
    m->infoManager_ = std::make_shared<SNInfoManager>(
        playerPointer && playerPointer->appBundleIdentifier ? *playerPointer->appBundleIdentifier
                                                            : std::string());
    m->playerPointer_ = std::move(playerPointer);
    m->playerPath_ = playerPath;
    m->audioSession_ = std::move(audioSession);
    m->commandHandler_ = std::move(commandHandler);
    // The manager owns the controller and the controller owns the handler; a shared pointer
    // captured here would close that ring and keep them alive until the controller is invalidated.
    // A handler that outlives the manager does nothing.
    std::weak_ptr<PLVContentManager> weak = m;
    m->queueController_->setPlaybackStartedHandler([weak] {
        if (auto self = weak.lock()) self->playbackStarted();
    });
    return m;
}

void PLVContentManager::setDelegate(std::weak_ptr<PLVContentManagerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mu_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<PLVQueueController> PLVContentManager::queueController() const {
    std::lock_guard<std::mutex> lock(mu_);
    return queueController_;
}

void PLVContentManager::setQueueController(std::shared_ptr<PLVQueueController> controller) {
    std::lock_guard<std::mutex> lock(mu_);
    queueController_ = std::move(controller);
}

std::shared_ptr<PLVCloudExtensionSession> PLVContentManager::session() const {
    std::lock_guard<std::mutex> lock(mu_);
    return session_;
}

std::shared_ptr<PLVPlayerPointer> PLVContentManager::playerPointer() const {
    std::lock_guard<std::mutex> lock(mu_);
    return playerPointer_;
}

std::shared_ptr<PLVVaxtraController> PLVContentManager::VXController() const {
    std::lock_guard<std::mutex> lock(mu_);
    return executor_;
}

std::shared_ptr<SNInfoManager> PLVContentManager::infoManager() const {
    std::lock_guard<std::mutex> lock(mu_);
    return infoManager_;
}

std::shared_ptr<VDAudioSession> PLVContentManager::audioSession() const {
    std::lock_guard<std::mutex> lock(mu_);
    return audioSession_;
}

void PLVContentManager::setAudioSession(std::shared_ptr<VDAudioSession> session) {
    std::lock_guard<std::mutex> lock(mu_);
    audioSession_ = std::move(session);
}

void PLVContentManager::updateQueueSegment(const FKDictionary& segment,
                                           const FKDictionary& userActivityDictionary,
                                           std::shared_ptr<PLVNetworkActivity>,
                                           std::shared_ptr<PLVNetworkActivity>,
                                           std::shared_ptr<PLVPlayerPointer> playerPointer) {
    std::shared_ptr<PLVQueueController> controller;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // A null pointer keeps the earlier one. The controller is copied out so that its own lock
        // is taken after this one is released.
        if (playerPointer) playerPointer_ = playerPointer;
        controller = queueController_;
    }
    if (controller)
        controller->updateQueueSegment(segment, userActivityDictionary,
                                       contextData(playerPointer, userActivityDictionary));
}

void PLVContentManager::closeSession() {
    std::shared_ptr<PLVCloudExtensionSession> session;
    std::shared_ptr<PLVContentManagerDelegate> delegate;
    {
        // The shared copies keep the session and delegate alive through the calls below, even if
        // setDelegate runs meanwhile.
        std::lock_guard<std::mutex> lock(mu_);
        session = session_;
        delegate = delegate_.lock();
    }
    if (session) session->closeWithForce(false);
    if (delegate) delegate->didRequestNowPlayingPlayerResignation(*this);
}

void PLVContentManager::playbackStarted() {
    std::shared_ptr<PLVContentManagerDelegate> delegate;
    VXPlayerPath path;
    std::string bundleID;
    {
        std::lock_guard<std::mutex> lock(mu_);
        delegate = delegate_.lock();
        path = playerPath_;
        bundleID = infoManager_ ? infoManager_->bundleID() : std::string();
    }
    // The delegate goes first, so its handler has returned by the time the watchers of this origin
    // hear the new entry. The entry is set even without a delegate.
    if (delegate) delegate->didRequestToBecomeNowPlayingPlayer(*this);
    PLVSNNowPlayingInfoManager::setNowPlayingInfo(path, bundleID);
}
