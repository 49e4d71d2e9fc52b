// The player's session set-up with a service's cloud extension, its prepare-request hook and
// the renewal of the service's authorisation.
#include "fundra/FKUUID.h"
#include "plavorainterfacekit/PLVFeatureStatus.h"
#include "plavorainterfacekit/PLVLogging.h"
#include "plavorainterfacekit/PlavoraConstants.h"
#include "player/PLVPlayer.h"
#include "provisa/MediaServiceConfiguration.h"
#include "settings/PLVDefaultsManager.h"
#include "settings/PLVSettingsManager.h"

namespace {

const os_log_t& plvLog() {
    return _PLVQLoggingFacility();
}

const char* yesNo(bool v) {
    return v ? "YES" : "NO";
}

// Missing text gives no UUID, and the parser's own result is optional too, so an empty result does
// not tell a missing identifier from an unparsable one.
std::optional<FKUUID> uuidOf(const std::optional<std::string>& text) {
    return text ? FKUUID::initWithUUIDString(*text) : std::nullopt;
}

// Calls a completion at most once, whichever path gets there first.
class Once {
  public:
    explicit Once(PLVPlayer::SetupCompletion completion) : completion_(std::move(completion)) {}
    void operator()(bool success) {
        PLVPlayer::SetupCompletion c;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (called_) {
                os_log_error(plvLog(), "A set-up completion was called twice");
                return;
            }
            // The flag is set and the callback moved out under the lock, but it is called after
            // the lock is released. A callback that reaches this object again therefore gets the
            // logged early return instead of a deadlock.
            called_ = true;
            c = std::move(completion_);
        }
        if (c) c(success);
    }

  private:
    std::mutex mu_;
    bool called_ = false;
    PLVPlayer::SetupCompletion completion_;
};

// How long a set-up waits for the configuration, from the daemon's suite.
int64_t configurationWaitNanoseconds() {
    FKValue v = PLVDefaultsManager::sharedInstance()->objectForDefault(
        kPLVConfigurationFetchTimeoutDefaultsKey);
    double seconds = v.isNumber() ? v.doubleValue() : kPLVDefaultConfigurationFetchTimeout;
    // Written as a negated comparison so that NaN also falls back to the default, as do 0,
    // negative values and anything above 300. A setting of 2.5 gives 2500000000 ns, and the upper
    // bound keeps the product well inside int64_t.
    if (!(seconds > 0) || seconds > 300) seconds = kPLVDefaultConfigurationFetchTimeout;
    return int64_t(seconds * 1e9);
}

}  // namespace

// The delegate is held by a shared pointer for the length of the call. With no delegate the event
// is dropped.
void PLVPlayer::reportAnalytics(const char* method, const char* eventType,
                                const std::string& sessionID, const std::string& appID) {
    if (auto d = delegate()) d->reportAnalyticsForMethod(method, eventType, sessionID, appID);
}

// Works in two stages. The calling thread first blocks, for a bounded time, until a configuration
// is there, then the queue request runs and its callback finishes the job. Failures of the first
// stage call the completion on the caller's own thread before this returns, so the caller must not
// hold a lock that its completion takes. _playMediaForUserActivityDictionary unlocks before a
// preroll for that reason.
void PLVPlayer::_configurePlayerWith(const FKDictionary& userActivityDictionary,
                                     const std::shared_ptr<PLVPlayerPointer>& pointer,
                                     const PLVURL& configURL, SetupCompletion completionHandler) {
    auto completion = std::make_shared<Once>(std::move(completionHandler));
    os_log(plvLog(), "%s new PlayerPointer (%{private}@) will replace (%{private}@)", __func__,
           pointer->description(), playerPointer() ? playerPointer()->description() : "(null)");
    std::string sessionID;
    // A generated identifier goes to the session and the analytics but is not written back to the
    // pointer. Since sameText treats a missing value as no match, a pointer without its own
    // identifier does not pass the preroll check later.
    if (pointer->sessionIdentifier) {
        sessionID = *pointer->sessionIdentifier;
    } else {
        sessionID = "QU." + FKUUID::UUID().UUIDString();
        os_log(plvLog(), "Creating playback sessionIdentifier since none passed from intent: %@",
               sessionID);
    }
    std::string appID;
    if (pointer->appBundleIdentifier) {
        appID = *pointer->appBundleIdentifier;
    } else {
        // The placeholder is for analytics. The service lookup below still receives the pointer's
        // own, missing, bundle identifier.
        appID = "UNKNOWN";
        os_log(plvLog(), "Using UNKNOWN appIdentifier since none passed from intent session: %@",
               sessionID);
    }
    reportAnalytics("Playback.Handle", kPLVInterfaceAnalyticsDataRequestTSTypeStartTime, sessionID,
                    appID);
    reportAnalytics("Playback.Handle", kPLVInterfaceAnalyticsDataRequestTSTypePreProcess, sessionID,
                    appID);

    // Configuration: the cached one, or fetched while this thread waits (bounded).
    std::shared_ptr<PLVCloudExtensionConfiguration> configuration;
    if (pointer->cachedEndpointConfigurationDictionary) {
        configuration = PLVCloudExtensionConfiguration::initWithDictionary(
            *pointer->cachedEndpointConfigurationDictionary, configURL,
            pointer->parentNetworkActivity, pointer->veskLanguageCode);
    } else {
        // The result lives on the heap and is shared with the callbacks, because after a timeout
        // they can still run when this stack frame is gone.
        struct Fetch {
            std::mutex mu;
            std::shared_ptr<PLVCloudExtensionConfiguration> configuration;
        };
        auto fetch = std::make_shared<Fetch>();
        auto done = dispatch_semaphore_create(0);
        // Weak, so that a slow configuration fetch does not keep the player alive.
        std::weak_ptr<PLVCloudExtensionAuthProviderDelegate> provider =
            std::static_pointer_cast<PLVCloudExtensionAuthProviderDelegate>(shared_from_this());
        MediaServiceConfiguration::sharedInstance()->getCachedServiceInfo(
            pointer->appBundleIdentifier, pointer->userAccountHomeUserID,
            pointer->endpointIdentifier,
            [=](std::shared_ptr<const MediaService> service, std::optional<std::string>,
                FKErrorPtr error) {
                // This callback captures copies of the arguments, since it may run after the
                // waiting thread has given up and returned.
                if (error || !service) {
                    // A lookup giving neither record nor error has failed as well.
                    os_log_error(plvLog(), "Error retrieving service configuration information: %@",
                                 error ? error->description() : std::string("no service record"));
                    // Signalling on failure ends the wait at once instead of after the full
                    // timeout. The configuration stays null, and the check after the wait reports
                    // the failure.
                    dispatch_semaphore_signal(done);
                    return;
                }
                // The fetch is nested in the lookup because it needs the service record's bundle
                // identifier and public key. Both steps share the one time limit of the wait
                // below.
                PLVCloudExtensionConfiguration::configurationFromURL(
                    configURL, sessionID, pointer->sessionAuthHeader, provider,
                    pointer->parentNetworkActivity, service->bundleIdentifier(),
                    service->configPublicKey(), std::nullopt, pointer->veskLanguageCode,
                    [=](std::shared_ptr<PLVCloudExtensionConfiguration> c, FKErrorPtr fetchError) {
                        if (fetchError || !c)
                            os_log_error(plvLog(),
                                         "%s Error retrieving and parsing configuration:%@",
                                         "_configurePlayerWith",
                                         fetchError ? fetchError->description()
                                                    : std::string("no configuration"));
                        {
                            std::lock_guard<std::mutex> lock(fetch->mu);
                            if (!fetchError) fetch->configuration = c;
                        }
                        // Signalled after the result is stored, so the woken thread finds it. A
                        // fetch error also signals, with nothing stored.
                        dispatch_semaphore_signal(done);
                    });
            });
        // A nonzero result means the time ran out. The fetch is not cancelled; its late result
        // lands in the shared holder and is freed with it.
        if (dispatch_semaphore_wait(
                done, dispatch_time(DISPATCH_TIME_NOW, configurationWaitNanoseconds())) != 0) {
            os_log_error(plvLog(), "%s Error retrieving and parsing configuration:%@", __func__,
                         "the configuration did not arrive in time");
            (*completion)(false);
            return;
        }
        std::lock_guard<std::mutex> lock(fetch->mu);
        configuration = fetch->configuration;
    }
    // Covers both sources: a cached dictionary that gave no configuration and a fetch that failed
    // before the timeout. The player still has its former pointer at this stage.
    if (!configuration) {
        (*completion)(false);
        return;
    }
    // A configuration object can exist and still carry a parsing error, so the null check alone is
    // not enough.
    if (FKErrorPtr parsingError = configuration->parsingError()) {
        os_log_error(plvLog(), "%s Parsing error in configuration: %@", __func__, parsingError);
        (*completion)(false);
        return;
    }

    // Settings.
    bool speaker = pointer->speakerUpdateListeningHistory.boolValue();
    std::optional<FKUUID> endpoint = uuidOf(pointer->endpointIdentifier);
    if (pointer->endpointIdentifier)
        os_log(plvLog(), "Request originated on endpoint %@", *pointer->endpointIdentifier);
    // Two sources for the same permissions. With home media settings enabled they are looked up
    // per requester, and history needs the speaker and home flags. Otherwise they come from the
    // accessory, and the service's own setting must agree too: speaker YES, home YES and service
    // NO gives an overall NO.
    bool explicitContent, home, overall;
    if (PLVFeatureStatus::isHomeMediaSettingsEnabled()) {
        auto settings = PLVSettingsManager::sharedManager();
        auto requester = uuidOf(pointer->requesterHomeUserID);
        explicitContent = settings->explicitContentSettingForUser(requester);
        home = settings->updateListeningHistorySettingForUser(requester, endpoint);
        overall = speaker && home;
    } else {
        explicitContent = PLVSettingsManager::explicitContentSettingForAccessoryID(endpoint);
        home = PLVSettingsManager::listeningHistorySettingForAccessory();
        bool service = PLVSettingsManager::listeningHistorySettingForService(
            pointer->appServiceID.value_or(""), pointer->userAccountHomeUserID.value_or(""));
        overall = speaker && home && service;
    }
    os_log(plvLog(), "Setting allow explicit content: %{public}@", yesNo(explicitContent));
    os_log(plvLog(), "Setting overall update listening history (Domvar: %d): %{public}@", int(home),
           yesNo(overall));

    {
        // The new pointer is published before the queue request, because configureQMPlayerSession
        // later compares the existing content manager's pointer with this one to choose between
        // reuse and replacement. If the request fails, the pointer is cleared and the former one
        // is not restored.
        std::lock_guard<std::mutex> lock(mu_);
        playerPointer_ = pointer;
    }

    auto session = PLVCloudExtensionSession::initWithConfiguration(
        configuration,
        std::static_pointer_cast<PLVCloudExtensionAuthProviderDelegate>(shared_from_this()));
    session->setSessionIdentifier(sessionID);
    session->setQosClass(33);
    session->setAllowExplicitContent(explicitContent);
    session->setUpdateUserTasteProfile(overall);
    session->setAuthHeader(pointer->sessionAuthHeader);
    session->setEndpointIdentifier(pointer->endpointIdentifier);
    session->setRequesterHomeUserID(pointer->requesterHomeUserID);
    os_log_debug(plvLog(), "Cloud ExtensionSession info %@", session->description());
    // The settings read above can change while the session lives. The hook reads them again from
    // the identifiers stored on the session, which is why the endpoint and requester are set on it
    // first.
    session->setPrepareRequestHook(&PLVPlayer::prepareRequest);

    auto activity = std::make_shared<PLVNetworkActivity>(9, pointer->parentNetworkActivity);
    // A pending request does not keep the player alive. The completion and the activity are
    // captured strongly, so both are still finished when the player has gone.
    std::weak_ptr<PLVPlayer> weak = weak_from_this();
    session->requestQueueForActivity(
        userActivityDictionary, activity,
        [weak, completion, activity, pointer, sessionID, appID, userActivityDictionary](
            std::shared_ptr<PLVCloudExtensionSession> s, std::optional<FKDictionary> segment,
            FKErrorPtr error) {
            auto self = weak.lock();
            if (error || !segment) {
                activity->completeActivity(
                    PLVNetworkActivity::kPLVNetworkActivityCompletionFailure);
                os_log_error(plvLog(), "Received no queue segment, response error %@", error);
                if (self) {
                    // With no pointer held, the service and preroll checks fail, so the next
                    // playback request goes through a full set-up instead of resuming this failed
                    // one.
                    std::lock_guard<std::mutex> lock(self->mu_);
                    self->playerPointer_ = nullptr;
                }
                (*completion)(false);
                s->closeWithForce(true);
                return;
            }
            if (self) {
                self->reportAnalytics("Playback.handle",
                                      kPLVInterfaceAnalyticsDataRequestTSTypeServerCall, sessionID,
                                      appID);
                // Looked up under the same identifier that was reported at the start of the
                // set-up, so a generated one is found as well as one from the intent.
                auto d = self->delegate();
                auto logging = d ? d->loggingSessionForIdentifier(sessionID) : nullptr;
                self->setPLVLoggingSession(logging);
                if (logging)
                    logging->recordEvent(kPLVInterfaceAnalyticsDataRequestTSTypePlaybackStarted);
                // The logging session must be set before this, as the observer takes it when
                // playback starts. The observer in turn must be in place before the completion
                // below, which can start playback.
                self->_setupAwaitStartPlayingNotification();
                // Comes before the completion because initiatePlayback reaches the queue through
                // the content manager installed here. In the reverse order play would find no
                // queue, or the previous one.
                self->configureQMPlayerSession(s, segment, userActivityDictionary, activity,
                                               pointer);
            }
            activity->completeActivity(PLVNetworkActivity::kPLVNetworkActivityCompletionSuccess);
            (*completion)(true);
            if (self)
                self->reportAnalytics("Playback.handle",
                                      kPLVInterfaceAnalyticsDataRequestTSTypePostProcess, sessionID,
                                      appID);
        });
}

// Works from the session alone, with no player state. The session does not carry the speaker flag
// or the service setting, so a home value of YES cannot justify turning the permission on. If it
// was YES and home reads NO, it becomes NO, and a later YES leaves it at NO.
void PLVPlayer::prepareRequest(PLVCloudExtensionSession& session) {
    std::optional<FKUUID> endpoint = uuidOf(session.endpointIdentifier());
    bool explicitContent, home;
    if (PLVFeatureStatus::isHomeMediaSettingsEnabled()) {
        auto settings = PLVSettingsManager::sharedManager();
        auto requester = uuidOf(session.requesterHomeUserID());
        explicitContent = settings->explicitContentSettingForUser(requester);
        home = settings->updateListeningHistorySettingForUser(requester, endpoint);
    } else {
        explicitContent = PLVSettingsManager::explicitContentSettingForAccessoryID(endpoint);
        home = PLVSettingsManager::listeningHistorySettingForAccessory();
    }
    session.setAllowExplicitContent(explicitContent);
    // The taste-profile permission may be withdrawn here, never granted.
    if (session.updateUserTasteProfile()) session.setUpdateUserTasteProfile(home);
}

// Chains a service lookup and a renewal request, and answers on each path with either a header or
// an error. The callbacks capture no player, so a renewal under way finishes even if the player is
// destroyed.
void PLVPlayer::authRenewalForSessionIdentifier(
    const std::string& sessionIdentifier,
    const std::shared_ptr<PLVNetworkActivity>& parentNetworkActivity,
    std::function<void(const std::string&, std::optional<std::string>, FKErrorPtr)> completion) {
    // One snapshot supplies all three identifiers, so a set-up that swaps the pointer meanwhile
    // cannot mix two accounts. Without a pointer the lookup is made with empty identifiers.
    auto pointer = playerPointer();
    auto config = MediaServiceConfiguration::sharedInstance();
    std::optional<std::string> bundle, user, endpoint;
    if (pointer) {
        bundle = pointer->appBundleIdentifier;
        user = pointer->userAccountHomeUserID;
        endpoint = pointer->endpointIdentifier;
    }
    config->getCachedServiceInfo(
        bundle, user, endpoint,
        [config, sessionIdentifier, parentNetworkActivity, completion](
            std::shared_ptr<const MediaService> service, std::optional<std::string> homeUserID,
            FKErrorPtr error) {
            // Only a missing record stops the renewal. An error that comes along with a record is
            // passed over here, unlike in the set-up, where either one counts as failure.
            if (!service) {
                completion(sessionIdentifier, std::nullopt,
                           error ? error
                                 : FKError::make(PLVCloudExtensionSessionErrorDomain, 9,
                                                 "no service record for the renewal"));
                return;
            }
            config->requestAuthRenewalForMediaService(
                service, homeUserID, parentNetworkActivity,
                [sessionIdentifier, completion](std::optional<MediaServiceAuthRenewalResult> result,
                                                FKErrorPtr renewalError) {
                    // Points into the callback's own result parameter, so it is valid for this
                    // call and must not be kept.
                    const MediaServiceRenewedCredential* credential =
                        result ? &result->authCredential : nullptr;
                    if (!credential || !credential->authToken) {
                        // Without a token the renewal failed, whether or not it said so.
                        completion(sessionIdentifier, std::nullopt,
                                   renewalError ? renewalError
                                                : FKError::make(PLVCloudExtensionSessionErrorDomain,
                                                                9, "the renewal gave no token"));
                        return;
                    }
                    // The header is what the caller receives, so a token without one is still a
                    // failure.
                    if (!credential->authHeader) {
                        os_log_error(plvLog(), "No auth header for authAccessTokenType %@",
                                     credential->tokenType.value_or("(null)"));
                        completion(sessionIdentifier, std::nullopt,
                                   renewalError ? renewalError
                                                : FKError::make(PLVCloudExtensionSessionErrorDomain,
                                                                9, "the renewal gave no header"));
                        return;
                    }
                    // Any error from the renewal is handed on beside the header, so the receiver
                    // can get both.
                    completion(sessionIdentifier, credential->authHeader, renewalError);
                });
        });
}
