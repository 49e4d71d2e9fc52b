/*
 * Owns the daemon's players and routes requests, audio events and service changes to them. Setup
 * picks the configuration-server URL, then either creates one player or registers for session
 * callbacks that add and remove players, and last opens the request listener. Players live in a
 * registry holding one per player path; most callbacks take a copy of it and act on the matching
 * entries. The registry, server URL, analytics sessions and sample player each have their own
 * mutex. Callbacks registered here hold the manager weakly, so late events are dropped once it is
 * gone.
 */
#include "manager/PLVPlayerManager.h"

#include "audisa/VDAudioSession.h"
#include "fundra/FKUUID.h"
#include "manager/PLVProcessTransaction.h"
#include "plavorainterfacekit/PLVFeatureStatus.h"
#include "plavorainterfacekit/PLVLogging.h"
#include "plavorainterfacekit/PlavoraConstants.h"
#include "provisa/MediaServiceConfiguration.h"
#include "relm/relm.h"
#include "settings/PLVDefaultsManager.h"
#include "sonvaro/SNNowPlayingInfoCenter.h"
#include "sonvaro/SNRemoteCommandCenter.h"

namespace {

const os_log_t& plvLog() {
    return _PLVQLoggingFacility();
}

constexpr const char* kSampleServiceIdentifier = "com.korvane.zqm.marktel.plaza";
constexpr const char* kProvisaServiceChangedEvent = "com.korvane.provisa.servicechanged";

// An absent identifier stays absent and is never parsed, so optional request fields can be passed
// straight through.
std::optional<FKUUID> uuidOf(const std::optional<std::string>& text) {
    return text ? FKUUID::initWithUUIDString(*text) : std::nullopt;
}

// A queue identifier as one path segment: unreserved characters stay, others are escaped.
std::string pathSegment(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned char because a negative char is not a valid argument for
    // isalnum and would index outside the hex table. Text beyond ASCII is handled byte by byte, so
    // one such character can become several escapes.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            // The high four bits give the first digit and the low four the second. A slash is
            // 0x2F, so it becomes %2F, and "a b/c" turns into "a%20b%2Fc", which keeps the
            // identifier from adding path levels to the URL.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

// Threads that arrive during the first call wait until create(true) has returned, so none gets a
// manager that is only half set up. Code run from setUp() must not call shared(), since entering
// the same once_flag again from inside would deadlock.
std::shared_ptr<PLVPlayerManager> PLVPlayerManager::shared() {
    static std::once_flag once;
    static std::shared_ptr<PLVPlayerManager> manager;
    std::call_once(once, [] { manager = create(true); });
    return manager;
}

// Construction takes two steps because setUp() hands out weak and shared references to the
// manager, and these exist only once make_shared has taken ownership; from a constructor they
// would be empty or throw. With listen false everything is set up except the relm listener.
std::shared_ptr<PLVPlayerManager> PLVPlayerManager::create(bool listen) {
    auto manager = std::make_shared<PLVPlayerManager>();
    manager->setUp(listen);
    return manager;
}

void PLVPlayerManager::setUp(bool listen) {
    _updateConfigurationServerURL();
    // Must be set before _setupNotificationHandlers(), which reads it to decide whether to observe
    // the media-services reset.
    multiPlayer_ = PLVFeatureStatus::isMultiPlayerSupported();
    _setupNotificationHandlers();

    analyticsLogger_ = PLVLogger::initForIdentity("com.korvane.Plavora");
    analyticsLogger_->setOccuranceLog(std::nullopt);
    analyticsLogger_->setReportFrequency(86400);
    analyticsLogger_->setEntryRenamingDictionary({
        {"TSTypePlayback-End", "audioWaitTime"},
        {"TSTypePostProcess-End", "clientPostProcessTime"},
        {"TSTypePostProcess-TSTypePlayback", "clientPostProcessTime"},
        {"TSTypePreProcess-TSTypeServerCall", "clientPreProcessTime"},
        {"TSTypeServerCall-TSTypePostProcess", "serverProcessTime"},
    });

    // A multiplayer host starts with no players here and gets them through
    // sessionManagerDidCreateNowPlayingSession. Any other device gets a single player right away,
    // bound to the shared command center's path and the shared audio session.
    if (multiPlayer_) {
        playbackSessionManager_ = PLVPlaybackSessionManager::shared();
        playbackSessionManager_->registerSessionManagerDelegate(weak_from_this());
    } else {
        os_log(plvLog(), "%s Device does not support being a multiplayer host", __func__);
        auto player =
            _initializePlayerInstance(SNRemoteCommandCenter::sharedCommandCenter()->playerPath(),
                                      VDAudioSession::sharedInstance());
        os_log(plvLog(), "Initialized Local Player - %@",
               player ? player->description() : "(null)");
        // Creation can fail and give null, in which case setup carries on without a player.
        if (player) player->setPLVLoggingSession(currentPlaybackLoggingSession());
    }

    settingsManager_ = PLVSettingsManager::sharedManager();
    settingsManager_->setServiceChangedDelegate(weak_from_this());
    remoteSetQueueManager_ = std::make_shared<PLVRemoteSetQueueManager>();
    // Comes last because the listener exposes this object to requests, and the request methods use
    // settingsManager_ and remoteSetQueueManager_ without a null check. Opening it earlier could
    // let a request in before they exist.
    if (listen)
        relmListener_ = std::make_shared<PlavoraInterfaceRelmListener>(
            std::static_pointer_cast<PlavoraInterfaceProtocol>(shared_from_this()));
}

// resetObserver_ is set only on devices without multiplayer support, hence the checks. The
// launch-event handler is not removed here; it holds a weak reference and does nothing once the
// manager is gone.
PLVPlayerManager::~PLVPlayerManager() {
    auto center = FKNotificationCenter::defaultCenter();
    if (lostObserver_) center->removeObserver(lostObserver_);
    if (resetObserver_) center->removeObserver(resetObserver_);
}

void PLVPlayerManager::_setupNotificationHandlers() {
    // The handlers below capture this weak reference and not the manager itself; a strong one
    // stored in the notification center would keep the manager alive, and its destructor, which
    // removes the observers, would never run.
    std::weak_ptr<PLVPlayerManager> weak = weak_from_this();
    auto center = FKNotificationCenter::defaultCenter();
    lostObserver_ = center->addObserverForName(VDAudioSessionMediaServicesWereLostNotification,
                                               [weak](const FKNotification&) {
                                                   auto self = weak.lock();
                                                   if (!self) return;
                                                   // Loops over a copy of the registry with its mutex
                                                   // released, so a player may call back into the
                                                   // manager, even to remove itself, without deadlock
                                                   // or a broken iterator.
                                                   for (auto& p : self->_getPlayerInstances())
                                                       p->audioSessionMediaServicesWereLost();
                                               });
    if (!multiPlayer_)
        resetObserver_ = center->addObserverForName(
            VDAudioSessionMediaServicesWereResetNotification, [weak](const FKNotification&) {
                auto self = weak.lock();
                if (!self) return;
                for (auto& p : self->_getPlayerInstances()) p->audioSessionMediaServicesRestarted();
            });
    relm_set_event_stream_handler(kPLVLaunchEventNotification, dispatch_get_main_queue(),
                                  [weak](relm_object_t event) {
                                      if (auto self = weak.lock()) self->handleLaunchEvent(event);
                                  });
}

void PLVPlayerManager::handleLaunchEvent(const relm_object_t& event) {
    // An event without a name gives a null pointer, which must not be used to build a std::string;
    // it is treated as an empty name. The branches only log, and an unknown name passes silently.
    const char* raw = relm_dictionary_get_string(event, RELM_EVENT_KEY_NAME);
    std::string name = raw ? raw : "";
    if (name == kPLVVaxtraSetPlayBackQueueInvokedNotification)
        os_log(plvLog(), "Received Spawnerd Event Notification %@", name);
    else if (name == kKorvaneLanguageChangedNotification)
        os_log(plvLog(), "Received Device Language Changed notification");
    else if (name == kProvisaServiceChangedEvent)
        os_log(plvLog(), "Received Spawnerd Event: MediaServices changed notification");
    else if (name == "com.korvane.domvarhubd.endpointActivated")
        os_log(plvLog(), "Received Spawnerd Event: Vesk Endpoint Activated notification");
    else if (name == "com.korvane.domvarhubd.endpointDeactivated")
        os_log(plvLog(), "Received Spawnerd Event: Vesk Endpoint Deactivated notification");
}

// ---- configuration server --------------------------------------------------------------------

void PLVPlayerManager::_updateConfigurationServerURL() {
    // Works out the URL from the stored defaults in a fixed order: a full override URL first, then
    // an environment name, then the built-in default. A stored value that fails its check is
    // skipped and the next source is tried, so a malformed override still lets a valid environment
    // apply.
    auto defaults = PLVDefaultsManager::sharedInstance();
    std::optional<std::string> url;
    FKValue override = defaults->objectForDefault(kConfigurationServerOverrideOption);
    FKValue environment = defaults->objectForDefault(kConfigurationServerEnvironmentOverrideOption);
    // Stored values are checked again: the suite may have been written by hand.
    if (override.isString() && PLVURL::parse(*override.asString())) {
        url = *override.asString();
    } else if (environment.isString() && PLVIsDNSLabel(*environment.asString())) {
        // The environment is one label inside the host name. With "qa" stored, the host is the
        // prefix, "qa" and the suffix joined, followed by the path /v2/configuration.
        url = std::string("https://") + kPLVConfigurationServerHostPrefix +
              *environment.asString() + kPLVConfigurationServerHostSuffix + "/v2/configuration";
    } else {
        url = kDefaultConfigurationURLString;
    }
    // Locked only for the assignment, so readers are not held up while the defaults are being
    // read.
    std::lock_guard<std::mutex> lock(urlMutex_);
    serviceConfigurationURLString_ = url;
}

// Returns a copy made under the lock, so the caller's text stays unchanged if the URL is replaced
// meanwhile.
std::optional<std::string> PLVPlayerManager::serviceConfigurationURLString() const {
    std::lock_guard<std::mutex> lock(urlMutex_);
    return serviceConfigurationURLString_;
}

// The name becomes part of a host name, so anything that is not a single label is refused before
// it is stored; a refusal leaves the current URL and the defaults as they were.
void PLVPlayerManager::setServerEnvironment(std::string environment) {
    if (!PLVIsDNSLabel(environment)) {
        os_log_error(plvLog(), "Refusing server environment %@: not a host name label",
                     environment);
        return;
    }
    auto defaults = PLVDefaultsManager::sharedInstance();
    defaults->setObject(FKValue(environment), kConfigurationServerEnvironmentOverrideOption);
    // A stored override outranks the environment in _updateConfigurationServerURL(), so it has to
    // go before the recalculation or the new environment would have no effect.
    if (defaults->objectForDefault(kConfigurationServerOverrideOption))
        defaults->removeDefaultForKey(kConfigurationServerOverrideOption);
    _updateConfigurationServerURL();
}

void PLVPlayerManager::setOverrideURL(std::optional<std::string> url) {
    auto defaults = PLVDefaultsManager::sharedInstance();
    if (!url) {
        // Clearing the override removes the stored one too, so it does not return at the next
        // start; the URL falls back to the environment or the default.
        os_log(plvLog(), "Overriding Server URL to %@", "(null)");
        defaults->removeDefaultForKey(kConfigurationServerOverrideOption);
        _updateConfigurationServerURL();
        return;
    }
    // A URL that does not parse is refused as a whole: both the URL in use and the stored override
    // stay as they were, and the parser's reason goes to the log.
    std::string reason;
    if (!PLVURL::parse(*url, &reason)) {
        os_log_error(plvLog(), "Refusing override URL %@: %{public}@", *url, reason);
        return;
    }
    os_log(plvLog(), "Overriding Server URL to %@", *url);
    {
        // No recalculation is needed, because an override that parses wins over the other sources
        // anyway. It is also stored below, so a later _updateConfigurationServerURL() arrives at
        // the same URL.
        std::lock_guard<std::mutex> lock(urlMutex_);
        serviceConfigurationURLString_ = url;
    }
    defaults->setObject(FKValue(*url), kConfigurationServerOverrideOption);
}

// ---- playback requests -----------------------------------------------------------------------

void PLVPlayerManager::sendPlaybackQueueToRemoteDestination(std::string destination,
                                                            Completion completion) {
    // Without a local player the queue is passed on as nullopt; the request is still sent and the
    // completion goes with it.
    auto local = _getLocalPlayer();
    remoteSetQueueManager_->sendQMPlaybackQueueToVXVaxtraDestination(
        destination, local ? local->getCurrentPlaybackQueue() : std::nullopt, completion);
}

void PLVPlayerManager::sendPlaybackQueueWithUserActivityDictionary(
    FKDictionary userActivityDictionary, std::optional<std::string> intentIdentifier,
    std::string destination, FKData intentData, bool prepareQueue, Completion completion) {
    if (!intentIdentifier) os_log(plvLog(), "%s intentIdentifier is nil", __func__);
    std::shared_ptr<PLVLoggingSession> session;
    {
        std::lock_guard<std::mutex> lock(analyticsMutex_);
        // Looks up the analytics session opened earlier under this intent identifier by
        // submitAnalyticsForType(). A missing or unknown identifier resets the current session to
        // null, so players created afterwards are not tied to the session of an earlier request.
        auto it = intentIdentifier ? analyticsLoggingSession_.find(*intentIdentifier)
                                   : analyticsLoggingSession_.end();
        currentPlaybackLoggingSession_ =
            it == analyticsLoggingSession_.end() ? nullptr : it->second;
        // Copied so that the event below is recorded after the mutex is released; the copy also
        // keeps the session alive if another thread ends it meanwhile.
        session = currentPlaybackLoggingSession_;
    }
    if (session) session->recordEvent(kPLVInterfaceAnalyticsDataRequestTSTypePlaybackStarted);
    os_log(plvLog(),
           "_%s_ routeID->%@ intentIdentifier->%@ UserActivityDictionary->%@ preroll %{public}@",
           __func__, destination, intentIdentifier, FKValue(userActivityDictionary),
           prepareQueue ? "YES" : "NO");
    remoteSetQueueManager_->sendQMPlaybackQueueToVXVaxtraDestination(
        destination, intentIdentifier, intentData, userActivityDictionary, prepareQueue,
        [destination, completion](FKErrorPtr error) {
            if (error)
                os_log_error(plvLog(), "Error SendPlaybackQueue..%@", error);
            else
                os_log(plvLog(), "SendPlaybackQueue Sent Successfully to routeID..%@", destination);
            // The completion is optional and receives the send error unchanged, with null meaning
            // success.
            if (completion) completion(error);
        });
}

// Starts a sample in a chain of asynchronous steps: look up the sample service, fetch its
// configuration, open a session, fetch one queue segment, then play it. A failure at any step is
// logged and ends the chain. There is no completion, so a caller cannot learn the outcome.
void PLVPlayerManager::playSample(std::optional<std::string> queueIdentifier) {
    std::string sessionName = "playSampleSession_" + queueIdentifier.value_or("default");
    // The URL is read once here and copied into the callbacks, so a change of server while the
    // chain runs does not mix two servers in one sample.
    auto urlText = serviceConfigurationURLString();
    auto url = urlText ? PLVURL::parse(*urlText) : std::nullopt;
    if (!url) {
        os_log_error(plvLog(), "Error retrieving configuration from service: %@",
                     "no configuration-server URL");
        return;
    }
    auto player =
        PLVPlayer::initWithPlayerPath(SNNowPlayingInfoCenter::defaultCenter()->playerPath());
    if (!player) return;
    player->setDelegate(weak_from_this());
    {
        std::lock_guard<std::mutex> lock(sampleMutex_);
        // Makes the player reachable through samplePlayer() and drops the manager's reference to
        // the one before. The callbacks hold their own reference, so a chain already running keeps
        // its player even if a newer sample replaces it here.
        samplePlayer_ = player;
    }
    std::weak_ptr<PLVPlayerManager> weak = weak_from_this();
    MediaServiceConfiguration::sharedInstance()->getCachedServiceInfo(
        kSampleServiceIdentifier, std::nullopt, std::nullopt,
        [=](std::shared_ptr<const MediaService> service, std::optional<std::string>,
            FKErrorPtr error) {
            if (error || !service) {
                os_log_error(plvLog(), "Error retrieving service information");
                return;
            }
            PLVCloudExtensionConfiguration::configurationFromURL(
                *url, sessionName, std::nullopt, {}, nullptr, service->bundleIdentifier(),
                service->configPublicKey(), std::nullopt, PLVCloudExtensionLanguageCode(),
                [=](std::shared_ptr<PLVCloudExtensionConfiguration> configuration,
                    FKErrorPtr fetchError) {
                    if (fetchError)
                        os_log_error(plvLog(), "Error retrieving configuration from service: %@",
                                     fetchError);
                    // The manager is locked only to see whether it still exists; once it has been
                    // destroyed the sample is given up before a session is created.
                    auto self = weak.lock();
                    if (!configuration || !self) return;
                    os_log(plvLog(), "Retrieved service configuration %@",
                           configuration->description());
                    auto session =
                        PLVCloudExtensionSession::initWithConfiguration(configuration, {});
                    session->setQosClass(33);
                    session->setSessionIdentifier(sessionName);
                    PLVURL queueURL = *url;
                    queueURL.path =
                        "/v1/queues/" +
                        pathSegment(queueIdentifier.value_or(kPLVDefaultSampleQueueIdentifier));
                    queueURL.query = "limit=1";
                    os_log(plvLog(), "Playlist URL configured as %@", queueURL.string());
                    session->getQueueSegmentFromURL(
                        queueURL, std::nullopt, nullptr,
                        [player](std::shared_ptr<PLVCloudExtensionSession> s,
                                 std::optional<FKDictionary> segment, FKErrorPtr segmentError) {
                            if (!segment || segmentError) {
                                os_log_error(plvLog(), "Received Nil queueSegment response %@",
                                             segmentError);
                                // The session was opened for this sample alone and no player has
                                // taken it over yet, so it is closed here instead of being left
                                // open.
                                s->closeWithForce(true);
                                return;
                            }
                            // The player must have its session and first segment before playback
                            // is started.
                            player->configureQMPlayerSession(s, segment, std::nullopt, nullptr,
                                                             nullptr);
                            player->initiatePlayback();
                        });
                });
        });
}

std::shared_ptr<PLVPlayer> PLVPlayerManager::samplePlayer() const {
    std::lock_guard<std::mutex> lock(sampleMutex_);
    return samplePlayer_;
}

void PLVPlayerManager::pauseSample() {
    if (auto local = _getLocalPlayer()) local->pause();
}

void PLVPlayerManager::getCloudExtensionConfigurationFor(std::optional<std::string> serviceID,
                                                         std::optional<std::string> homeUserID,
                                                         std::optional<std::string> endpointID,
                                                         ContextCompletion completion) {
    // Collects the settings and overrides that apply to one session into a single model. The
    // completion, if given, runs before this method returns and always gets a model and a null
    // error; values that could not be determined are simply left unset in the model.
    auto model = std::make_shared<PLVSessionContextModel>();
    std::optional<FKUUID> endpoint;
    if (endpointID) {
        os_log(plvLog(), "Request made on endpoint, retrieving settings for %@", *endpointID);
        endpoint = uuidOf(endpointID);
    }
    model->serviceID = serviceID;
    model->homeUserID = homeUserID;
    // With home media settings on, both settings are looked up for the home user, and the
    // listening history also for the endpoint. Otherwise they come from the accessory, and the
    // listening history has a second, service-specific value.
    if (PLVFeatureStatus::isHomeMediaSettingsEnabled()) {
        auto user = uuidOf(homeUserID);
        model->domvarAllowExplicitContentSetting =
            settingsManager_->explicitContentSettingForUser(user);
        model->domvarUpdateListeningHistorySetting =
            settingsManager_->updateListeningHistorySettingForUser(user, endpoint);
    } else {
        model->domvarAllowExplicitContentSetting =
            PLVSettingsManager::explicitContentSettingForAccessoryID(endpoint);
        model->domvarUpdateListeningHistorySetting =
            PLVSettingsManager::listeningHistorySettingForAccessory();
        // The service-specific value is looked up by service and user together, so if either is
        // missing it stays unset and the rest of the model is still filled in.
        if (serviceID && homeUserID)
            model->serviceUpdateListeningHistory =
                PLVSettingsManager::listeningHistorySettingForService(*serviceID, *homeUserID);
        else
            os_log_error(
                plvLog(),
                "Error retrieving service specific setting, Nil serviceID, homeUserID passed");
    }
    auto defaults = PLVDefaultsManager::sharedInstance();
    FKValue override = defaults->objectForDefault(kConfigurationServerOverrideOption);
    // Checked again as in _updateConfigurationServerURL(), so a stored override that does not
    // parse is not passed on to the session.
    if (override.isString() && PLVURL::parse(*override.asString()))
        model->serverOverrideURL = *override.asString();
    FKValue environment = defaults->objectForDefault(kConfigurationServerEnvironmentOverrideOption);
    if (environment.isString()) model->serverEnvironmentOverride = *environment.asString();
    FKValue header = defaults->objectForDefault(kOverrideSessionAuthHeader);
    if (header.isString()) model->sessionAuthHeaderOverride = *header.asString();
    os_log_info(plvLog(), "PLVSessionContextModel %@", model->description());
    if (completion) completion(model, nullptr);
}

// ---- analytics -------------------------------------------------------------------------------

void PLVPlayerManager::submitAnalyticsForType(std::string type,
                                              std::optional<std::string> identifier,
                                              std::string eventType, FKValue time,
                                              FKDictionary metadata) {
    if (!identifier) {
        os_log_error(plvLog(), "The analytics identifier is nil");
        return;
    }
    // A time that is not a date counts as now, so the event is still recorded.
    FKDate when = time.asDate().value_or(FKDate::date());
    // Held to the end so that finding, creating, recording and erasing are one step; otherwise two
    // events with the same identifier could each create a session.
    std::lock_guard<std::mutex> lock(analyticsMutex_);
    auto& session = analyticsLoggingSession_[*identifier];
    // The indexing above adds an empty entry for a new identifier and this line fills it. Type and
    // metadata count only for the first event of an identifier; later events reuse the session and
    // their metadata is ignored.
    if (!session) session = analyticsLogger_->createNewSessionForType(type, std::move(metadata));
    session->recordEvent(eventType, when);
    // An ended session leaves the map, so the next event with this identifier starts a new one. It
    // must stay the last statement, because erasing leaves the session reference dangling. Anyone
    // holding a shared_ptr, such as currentPlaybackLoggingSession_, still keeps the object.
    if (session->sessionEnded()) analyticsLoggingSession_.erase(*identifier);
}

void PLVPlayerManager::stopAnalyticsWithIdentifier(std::optional<std::string> identifier) {
    if (!identifier) {
        os_log_error(plvLog(), "The analytics identifier is nil");
        return;
    }
    std::lock_guard<std::mutex> lock(analyticsMutex_);
    // Drops the entry without recording an event; an identifier that is not in the map is no
    // error.
    analyticsLoggingSession_.erase(*identifier);
}

void PLVPlayerManager::reportAnalyticsForMethod(const std::string& method,
                                                const std::string& eventType,
                                                const std::string& sessionIdentifier,
                                                const std::string& appBundleIdentifier) {
    // Only names with exactly one dot are reported. "Player.play" is split into the class "Player"
    // and the action "play", while "play" and "a.b.c" are ignored without a log entry.
    size_t dot = method.find('.');
    if (dot == std::string::npos || method.find('.', dot + 1) != std::string::npos) return;
    submitAnalyticsForType(method, sessionIdentifier, eventType, FKValue(FKDate::date()),
                           FKDictionary{{"requestClass", FKValue(method.substr(0, dot))},
                                        {"requestAction", FKValue(method.substr(dot + 1))},
                                        {"serviceName", FKValue(appBundleIdentifier)}});
}

std::shared_ptr<PLVLoggingSession> PLVPlayerManager::loggingSessionForIdentifier(
    const std::optional<std::string>& identifier) {
    // Uses find and not indexing, so asking for an unknown identifier returns null and adds no
    // empty entry to the map.
    if (!identifier) return nullptr;
    std::lock_guard<std::mutex> lock(analyticsMutex_);
    auto it = analyticsLoggingSession_.find(*identifier);
    return it == analyticsLoggingSession_.end() ? nullptr : it->second;
}

std::shared_ptr<PLVLoggingSession> PLVPlayerManager::currentPlaybackLoggingSession() const {
    std::lock_guard<std::mutex> lock(analyticsMutex_);
    return currentPlaybackLoggingSession_;
}

size_t PLVPlayerManager::openAnalyticsSessionCount() const {
    std::lock_guard<std::mutex> lock(analyticsMutex_);
    return analyticsLoggingSession_.size();
}

// ---- players ---------------------------------------------------------------------------------

std::shared_ptr<PLVPlayer> PLVPlayerManager::_initializePlayerInstance(
    const VXPlayerPath& path, std::shared_ptr<VDAudioSession> audioSession) {
    // A path that already has a player gets that player back, and the audio session passed in is
    // then not applied to it.
    if (auto existing = _getMatchingPlayer(_getPlayerInstances(), path)) return existing;
    auto player = PLVPlayer::initWithPlayerPath(path, std::move(audioSession));
    if (!player) {
        os_log_error(plvLog(), "** Error creating PLVPlayer! **");
        return nullptr;
    }
    player->setDelegate(weak_from_this());
    // The player is built without the lock so that its construction does not block other registry
    // users; that is why the path has to be checked a second time. The loser of such a race is
    // discarded and the registered player returned.
    std::lock_guard<std::mutex> lock(registryMutex_);
    // Another thread may have registered the path meanwhile: keep one player per path.
    for (const auto& p : playerInstances_)
        if (p->playerPath() == path) return p;
    playerInstances_.push_back(player);
    return player;
}

void PLVPlayerManager::_destroyPlayerInstance(const VXPlayerPath& path) {
    // If no player has this path the search gives null, which _removePlayer() logs and ignores.
    _removePlayer(_getMatchingPlayer(_getPlayerInstances(), path));
}

void PLVPlayerManager::_removePlayer(const std::shared_ptr<PLVPlayer>& player) {
    if (!player) {
        os_log_error(plvLog(), "%s Nil Player passed", __func__);
        return;
    }
    bool empty;
    {
        std::lock_guard<std::mutex> lock(registryMutex_);
        std::erase(playerInstances_, player);
        // Read under the lock together with the removal, so the answer belongs to this very
        // change; the transaction is then released with the mutex free.
        empty = playerInstances_.empty();
    }
    if (empty) {
        os_log(plvLog(), "There are no active players, releasing active os_transactions");
        PLVProcessTransaction::sharedTransaction()->setActive(false);
    }
}

// Null unless a registered player has the path of the default now-playing info center, so callers
// have to check the result.
std::shared_ptr<PLVPlayer> PLVPlayerManager::_getLocalPlayer() {
    return _getMatchingPlayer(_getPlayerInstances(),
                              SNNowPlayingInfoCenter::defaultCenter()->playerPath());
}

// Returns a copy whose shared_ptrs keep the players alive, even if one is removed from the
// registry while the caller is still looping.
std::vector<std::shared_ptr<PLVPlayer>> PLVPlayerManager::_getPlayerInstances() {
    std::lock_guard<std::mutex> lock(registryMutex_);
    return playerInstances_;
}

std::shared_ptr<PLVPlayer> PLVPlayerManager::_getMatchingPlayer(
    const std::vector<std::shared_ptr<PLVPlayer>>& collection, const VXPlayerPath& path) {
    for (const auto& p : collection)
        if (p && p->playerPath() == path) return p;
    return nullptr;
}

bool PLVPlayerManager::_isNowPlayingAppOnAnyEndpoint() {
    // The players are asked while the registry mutex is held, and std::mutex cannot be locked
    // twice by one thread, so isNowPlayingApp() must not call back into anything that uses the
    // registry.
    std::lock_guard<std::mutex> lock(registryMutex_);
    for (const auto& p : playerInstances_)
        if (p->isNowPlayingApp()) return true;
    return false;
}

void PLVPlayerManager::playerDidChangeNowPlayingApplication(PLVPlayer& player,
                                                            bool isNowPlayingApp) {
    os_log(plvLog(), "%s PLVPlayer %@ NowPlayingApp status %d", __func__, player.description(),
           int(isNowPlayingApp));
    // The flag passed in is only logged; what counts is whether any registered player still has
    // the status. If one player loses it while another keeps it, the process transaction stays
    // active.
    if (_isNowPlayingAppOnAnyEndpoint()) return;
    PLVProcessTransaction::sharedTransaction()->setActive(false);
    // A multiplayer host leaves the player's audio objects alone here; with a single player they
    // are dropped as soon as it is no longer the now-playing app.
    if (!multiPlayer_) player.invalidateAudioObjects();
}

void PLVPlayerManager::settingsManagerUserDidRemoveService(
    PLVSettingsManager&, const std::shared_ptr<const MediaService>& service) {
    // A null service gives an empty bundle identifier, which the comparison below can never match.
    std::string bundle = service ? service->bundleIdentifier() : std::string();
    os_log(plvLog(), "%s Service %{private}@", __func__, bundle);
    if (!_isNowPlayingAppOnAnyEndpoint()) {
        os_log(plvLog(), "PLVD is not now playing app");
        return;
    }
    auto players = _getPlayerInstances();
    std::string list;
    for (const auto& p : players) list += (list.empty() ? "" : ", ") + p->description();
    os_log(plvLog(), "Player Instances: %@", "(" + list + ")");
    for (const auto& p : players) {
        std::string app = p->applicationBundleID();
        os_log(plvLog(), "NowPlaying Service with BundleID : %{private}@", app);
        // The check for an empty identifier matters: a player without an application would
        // otherwise match a removed service that has no bundle identifier, and be stopped.
        if (!app.empty() && app == bundle) {
            os_log(plvLog(), "User removed now playing service, stopping playback");
            // Playback is paused first, while the player still has the now-playing information and
            // audio objects that the next two calls discard.
            p->pause();
            p->invalidateNowPlayingInfo();
            p->invalidateAudioObjects();
        }
    }
}

void PLVPlayerManager::sessionManagerDidCreateNowPlayingSession(
    PLVPlaybackSessionManager& manager, const std::shared_ptr<PLVNowPlayingSession>& session) {
    os_log(plvLog(), "%s manager %@ nowPlayingSession: %@", __func__, manager.description(),
           session->description());
    // If the session's path already has a player, that one is returned, and the line below
    // replaces its logging session with the current one.
    auto player = _initializePlayerInstance(session->playerPath(), session->audioSession());
    if (player) player->setPLVLoggingSession(currentPlaybackLoggingSession());
    os_log(plvLog(), "%s Initialized Player %@", __func__,
           player ? player->description() : std::string("(null)"));
}

void PLVPlayerManager::sessionManagerDidDestroyNowPlayingSession(
    PLVPlaybackSessionManager& manager, const std::shared_ptr<PLVNowPlayingSession>& session) {
    os_log(plvLog(), "%s manager %@ nowPlayingSession: %@", __func__, manager.description(),
           session->description());
    _destroyPlayerInstance(session->playerPath());
}

void PLVPlayerManager::sessionManagerNowPlayingSessionDidUpdateAudioSession(
    PLVPlaybackSessionManager& manager, const std::shared_ptr<PLVNowPlayingSession>& session,
    const std::shared_ptr<VDAudioSession>& audioSession) {
    os_log(plvLog(), "%s manager %@ AudioSession: %@", __func__, manager.description(),
           audioSession ? audioSession->description() : std::string("(null)"));
    // A session whose path has no player is ignored. A null audio session is passed on to the
    // player as it is, not filtered out here.
    if (auto player = _getMatchingPlayer(_getPlayerInstances(), session->playerPath()))
        player->updateAudioSession(audioSession);
}

void PLVPlayerManager::sessionManagerDidInterruptAudioSession(
    PLVPlaybackSessionManager& manager, const std::shared_ptr<VDAudioSession>& audioSession,
    int64_t interruptionType) {
    os_log(plvLog(), "%s manager %@ AudioSession: %@", __func__, manager.description(),
           audioSession ? audioSession->description() : std::string("(null)"));
    for (const auto& p : _getPlayerInstances()) {
        // Only players using this very audio session object are affected, compared by pointer. The
        // null check keeps a missing session from matching players that have none.
        if (!audioSession || p->currentAudioSession() != audioSession) continue;
        if (interruptionType == 1)
            p->initiatePlayback();
        else if (interruptionType == 0)
            p->pause();
    }
}
