/*
 * Takes a request from its intent or its IDs to one answer naming an app and an account. Two
 * first-party bundle IDs are answered at once, and the Plavora one is handed to
 * PVDResolveNowPlayingInfo, which answers later. Everything else goes through a
 * PVDServiceResolutionFlow, after the shared user ID, if there is one, has been translated to a
 * home user ID. runTree() runs that flow, a second time if the alternative provider has no usable
 * account, and _handleResolvedService() translates the chosen home user back to a shared user ID
 * for the result.
 */
#include "PVDResolveService.h"

#include "PVDAssistantLookup.h"
#include "PVDLogFacility.h"
#include "PVDServiceResolutionHelper.h"
#include "plavorainterfacekit/PLVFeatureStatus.h"
#include "provisa/FKError+Provisa.h"
#include "provisa/ProvisaConstants.h"
#include "purposa/PUMediaIntents.h"

namespace {

// Has three outcomes: null for an unsupported intent class, a pointer to an empty optional for a
// supported intent without private data, and a pointer into the intent otherwise. Callers must
// test the pointer before the optional, and must keep the intent alive while they use the result.
// The empty optionals are static so that their addresses stay valid after the return.
const std::optional<PUPrivateMediaIntentData>* mediaData(const PUIntent& intent,
                                                         std::optional<std::string>* alternative,
                                                         bool alternateEnabled) {
    if (auto* play = dynamic_cast<const PUPlayMediaIntent*>(&intent)) {
        static const std::optional<PUPrivateMediaIntentData> none;
        if (!play->privatePlayMediaIntentData) return &none;
        // Only a play intent can supply an alternative provider; for the other classes, or with
        // the feature off, the caller's value is left untouched.
        if (alternateEnabled)
            *alternative = play->privatePlayMediaIntentData->alternativeProviderBundleIdentifier;
        return &play->privatePlayMediaIntentData->privateMediaIntentData;
    }
    if (auto* rate = dynamic_cast<const PUUpdateMediaAffinityIntent*>(&intent)) {
        static const std::optional<PUPrivateMediaIntentData> none;
        return rate->privateUpdateMediaAffinityIntentData
                   ? &rate->privateUpdateMediaAffinityIntentData->privateMediaIntentData
                   : &none;
    }
    if (auto* add = dynamic_cast<const PUAddMediaIntent*>(&intent)) {
        static const std::optional<PUPrivateMediaIntentData> none;
        return add->privateAddMediaIntentData
                   ? &add->privateAddMediaIntentData->privateMediaIntentData
                   : &none;
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<PVDResolveService> PVDResolveService::initWithIntent(
    const std::shared_ptr<const PUIntent>& intent,
    std::shared_ptr<PVDResolutionEnvironment> environment) {
    if (!intent) {
        os_log(PVDLogFacility(), "%s Nil Intent passed", __func__);
        return nullptr;
    }
    auto r = std::make_shared<PVDResolveService>(std::move(environment));
    // Has to be set before mediaData() runs, because it decides whether the alternative provider
    // is read from the intent at all.
    r->isAlternateBundleResolutionEnabled_ = PLVFeatureStatus::isRadioSupportEnabled();
    const auto* data = mediaData(*intent, &r->alternativeProviderBundleID_,
                                 r->isAlternateBundleResolutionEnabled_);
    if (!data) {
        os_log_error(PVDLogFacility(),
                     "Unexpected PUIntent class, supported classes - PUPlayMediaIntent, "
                     "PUUpdateMediaAffinityIntent, PUAddMediaIntent");
        return nullptr;
    }
    os_log(PVDLogFacility(), "Detected %@ request", std::string(intent->className()));
    if (*data && data->value().proxiedThirdPartyAppInfo)
        r->serviceBundleID_ = data->value().proxiedThirdPartyAppInfo->bundleIdentifier;
    if (*data && data->value().speakerIDInfo)
        r->sharedUserID_ = data->value().speakerIDInfo->sharedUserID;
    // The route ID is a member of media intents only, hence the cast, while the endpoint ID below
    // is read from the base intent.
    if (auto* media = dynamic_cast<const PUMediaIntent*>(intent.get()))
        r->mediaRouteID_ = media->_mediaRouteId;
    r->endpointID_ = intent->_endpointId;
    if (r->isAlternateBundleResolutionEnabled_) {
        os_log(PVDLogFacility(), "ServiceBundleID: %@ AlternativeProviderBundleID: %@",
               r->serviceBundleID_, r->alternativeProviderBundleID_);
        // The fallback is armed only when the request named no service but did bring an
        // alternative provider. With a service bundle ID of "a" and an alternative of "b" it stays
        // off, and "b" plays no part in the resolution, because the known-bundle path uses "a".
        r->checkForDefaultService_ = !r->serviceBundleID_ && r->alternativeProviderBundleID_;
        os_log(PVDLogFacility(), "Will Fallback to User's default service: %c",
               r->checkForDefaultService_ ? 'Y' : 'N');
    }
    return r;
}

std::shared_ptr<PVDResolveService> PVDResolveService::initWithServiceBundleID(
    std::optional<std::string> serviceBundleID, std::optional<std::string> sharedUserID,
    std::optional<std::string> endpointID, std::optional<std::string> mediaRouteID,
    std::shared_ptr<PVDResolutionEnvironment> environment) {
    auto r = std::make_shared<PVDResolveService>(std::move(environment));
    r->serviceBundleID_ = std::move(serviceBundleID);
    r->sharedUserID_ = std::move(sharedUserID);
    r->endpointID_ = std::move(endpointID);
    r->mediaRouteID_ = std::move(mediaRouteID);
    return r;
}

// A null completion ends the request with a log line, before any lookup is made. The special
// bundle IDs must be tested before the general path, since they bypass the home's account records
// altogether.
void PVDResolveService::performResolutionRequest(const PVDResolutionInfoCompletion& completion) {
    if (!completion) {
        os_log_error(PVDLogFacility(), "Nil completion handler");
        return;
    }
    if (isAlternateBundleResolutionEnabled_)
        os_log(PVDLogFacility(),
               "User (%{private}@) is requesting resolution of service made on endpointID "
               "%{private}@ for %{private}@ alternativeProviderBundleID %{private}@",
               sharedUserID_, endpointID_, serviceBundleID_, alternativeProviderBundleID_);
    else
        os_log(PVDLogFacility(),
               "User is requesting resolution of service made on endpointID %{private}@ for "
               "%{private}@ with sharedUserID %{private}@",
               endpointID_, serviceBundleID_, sharedUserID_);

    // These two apps are answered without choosing an account: both user IDs stay empty even if
    // the request carried a shared user ID.
    if (serviceBundleID_ && (*serviceBundleID_ == kPodcastsBundleIdentifier ||
                             *serviceBundleID_ == kKorvaneMusicBundleIdentifier))
        return completion(PVDServiceResolutionHelper::createPVResolutionInfoObject(
                              *serviceBundleID_, std::nullopt, std::nullopt, *environment_),
                          nullptr);
    if (serviceBundleID_ && *serviceBundleID_ == kPlavoraBundleIdentifier) {
        os_log(PVDLogFacility(), "Received Plavora BundleID, checking nowplaying info");
        auto nowPlaying = std::make_shared<PVDResolveNowPlayingInfo>(mediaRouteID_);
        // The fetch may finish after this method has returned, so the completion is captured by
        // copy and not by reference. The local shared_ptr can go out of scope because
        // PVDResolveNowPlayingInfo keeps itself alive through its callbacks.
        nowPlaying->performNowPlayingInfoResolution(
            [completion](std::shared_ptr<const PVServiceResolutionInfo> info, FKErrorPtr error) {
                if (error)
                    os_log_error(PVDLogFacility(), "Error retrieving now playing data %{private}@",
                                 error);
                os_log(PVDLogFacility(),
                       "Retrieved now playing application bundleID %@ for user %{private}@",
                       info ? info->serviceAppInfo()->serviceBundleID() : std::string(),
                       info ? info->userAccountInfo()->homeUserID() : std::nullopt);
                completion(std::move(info), std::move(error));
            });
        return;
    }
    _getResolvedServiceInfo(completion);
}

void PVDResolveService::_getResolvedServiceInfo(const PVDResolutionInfoCompletion& completion) {
    if (sharedUserID_)
        _resolveServiceForRecognizedUser(completion);
    else
        _resolveServiceForUnrecognizedUser(completion);
}

// Must only be called with sharedUserID_ set, since it is dereferenced without a test;
// _getResolvedServiceInfo() ensures that.
void PVDResolveService::_resolveServiceForRecognizedUser(
    const PVDResolutionInfoCompletion& completion) {
    auto answer = PVDAskAssistant(PVDAssistantQuestion::HomeUserForSpeaker, *sharedUserID_);
    if (answer.error) os_log_error(PVDLogFacility(), "Error fetching homeUserID %@", answer.error);
    if (!answer.value) os_log_error(PVDLogFacility(), "Failed to fetch HomeUserID for speaker");
    // A failed lookup does not end the request. The home user ID is then stored as empty, the flow
    // treats the speaker as unrecognized, and resolution goes on with the primary user, the owner
    // and the other members.
    speakerHomeUserID_ = answer.value;
    if (serviceBundleID_)
        _performResolutionForKnownBundleID(completion);
    else
        _performResolutionForAnUnknownBundleID(completion);
}

// No lookup is made here, so speakerHomeUserID_ keeps the value it had. One set beforehand through
// setSpeakerHomeUserID() still reaches the flow and makes it treat the user as recognized.
void PVDResolveService::_resolveServiceForUnrecognizedUser(
    const PVDResolutionInfoCompletion& completion) {
    if (serviceBundleID_)
        _performResolutionForKnownBundleID(completion);
    else
        _performResolutionForAnUnknownBundleID(completion);
}

void PVDResolveService::_performResolutionForKnownBundleID(
    const PVDResolutionInfoCompletion& completion) {
    auto tree = PVDServiceResolutionFlow::initWithBundleID(serviceBundleID_, speakerHomeUserID_,
                                                           endpointID_, environment_);
    // The flow is null only when there is no environment. The caller then gets an error and no
    // result object, unlike a failed search, which still delivers a result object along with its
    // error.
    if (!tree) return completion(nullptr, FKError::errorWithDomain(PVErrorDomain, 1));
    runTree(tree, false, completion);
}

void PVDResolveService::_performResolutionForAnUnknownBundleID(
    const PVDResolutionInfoCompletion& completion) {
    // serviceBundleID_ is empty whenever this method is reached, so without the alternative
    // feature the flow starts with no named service and looks for a default one. With the feature
    // on, the alternative provider is treated as the named service if there is one.
    const auto& named =
        isAlternateBundleResolutionEnabled_ ? alternativeProviderBundleID_ : serviceBundleID_;
    auto tree = PVDServiceResolutionFlow::initWithBundleID(named, speakerHomeUserID_, endpointID_,
                                                           environment_);
    if (!tree) {
        os_log_error(PVDLogFacility(), "Nil ResolutionFlow, Invalid parameters passed");
        return completion(nullptr, FKError::errorWithDomain(PVErrorDomain, 1));
    }
    runTree(tree, isAlternateBundleResolutionEnabled_, completion);
}

void PVDResolveService::runTree(const std::shared_ptr<PVDServiceResolutionFlow>& tree,
                                bool alternatePath, const PVDResolutionInfoCompletion& completion) {
    // Works only for an object owned by a shared_ptr: otherwise the weak pointer is empty, lock()
    // fails and the completion is never called.
    std::weak_ptr<PVDResolveService> weakSelf = weak_from_this();
    bool answered = false;
    // The flag is captured by reference although it lives on this stack frame. That holds because
    // the flow calls its completion before performUserAndServiceResolution() returns; making the
    // flow asynchronous would require moving the flag to shared storage.
    auto toResult = [weakSelf, completion, &answered](
                        std::optional<std::string> bundleID, std::optional<std::string> homeUserID,
                        PVDResolutionResultType, FKErrorPtr treeError) {
        auto self = weakSelf.lock();
        if (!self || answered) return;
        answered = true;
        // This runs for failed searches too, so the caller receives an info object with the bundle
        // ID next to the error.
        self->_handleResolvedService(
            bundleID, homeUserID,
            [completion, treeError](std::shared_ptr<const PVServiceResolutionInfo> info,
                                    FKErrorPtr error) {
                // An error from the flow takes precedence over one from the shared-user lookup.
                completion(std::move(info),
                           translateCRErrorToPVError(treeError ? treeError : error));
            });
    };
    if (!alternatePath) return tree->performUserAndServiceResolution(toResult);
    tree->performUserAndServiceResolution(
        [this, tree, toResult](std::optional<std::string> bundleID,
                               std::optional<std::string> homeUserID, PVDResolutionResultType type,
                               FKErrorPtr error) {
            // Code 5 in this domain is what the flow's failNoAccount() reports, so the two must
            // change together. For example, if nobody in the home has the alternative provider
            // "b", the first run ends with code 5, the bundle ID is cleared, and the same flow
            // runs again as a request without a named service. Other errors, and a second code 5,
            // go straight to toResult.
            if (checkForDefaultService_ && error && error->domain() == PVErrorDomain &&
                error->code() == 5) {
                os_log(PVDLogFacility(),
                       "We cant play from the AlternativeProvider bundleID (%@), falling back to "
                       "default service",
                       alternativeProviderBundleID_);
                tree->updateServiceBundleIDForResolution(std::nullopt);
                return tree->performUserAndServiceResolution(toResult);
            }
            os_log_info(PVDLogFacility(), "Fetched valid resolution results");
            toResult(std::move(bundleID), std::move(homeUserID), type, std::move(error));
        });
}

// Looks up the assistant's shared ID only if a home user was chosen and multi-user support is on.
// The home user ID goes into the result in either case; what varies is the shared ID beside it.
void PVDResolveService::_handleResolvedService(
    const std::optional<std::string>& bundleID, const std::optional<std::string>& homeUserID,
    const std::function<void(std::shared_ptr<const PVServiceResolutionInfo>, FKErrorPtr)>&
        completion) {
    std::optional<std::string> shared;
    FKErrorPtr lookupError;
    if (homeUserID && PVAssistantPreferences::isMultiUserEnabledForVesk()) {
        auto answer = PVDAskAssistant(PVDAssistantQuestion::SharedUserForHomeUser, *homeUserID);
        if (answer.error)
            os_log_error(PVDLogFacility(), "Error fetching homeUserID %@", answer.error);
        shared = answer.value;
        lookupError = answer.error;
    }
    const std::string bundle = bundleID.value_or("");
    if (shared) {
        // If the speaker is "S1" and the chosen account also maps to "S1", the shared ID is
        // cleared; if it maps to "S2", "S2" is sent. An empty shared ID in the result therefore
        // does not mean that no account was chosen.
        if (shared == sharedUserID_) {
            os_log(PVDLogFacility(),
                   "We are using the same person's account, sending NIL sharedUserID to Vesk");
            shared.reset();
        }
        auto result = PVDServiceResolutionHelper::createPVResolutionInfoObject(
            bundle, homeUserID, shared, *environment_);
        os_log(PVDLogFacility(), "Resolved ServiceInfo %@, error %@", result, lookupError);
        return completion(std::move(result), lookupError);
    }
    os_log(PVDLogFacility(),
           "Nil homeUserID OR MultiUser is not enabled for Vesk, sending nil sharedUserID");
    // Reached also when the lookup gave no value. Its error has then only been logged, and the
    // completion gets null in its place.
    auto result = PVDServiceResolutionHelper::createPVResolutionInfoObject(
        bundle, homeUserID, std::nullopt, *environment_);
    os_log(PVDLogFacility(), "Resolved ServiceInfo %@", result);
    completion(std::move(result), nullptr);
}
