// Resolution of one voice request: which service app serves it and whose account in the home is
// used. Built from the request's intent or from a bundle ID and a shared user ID; answers
// exactly once from local state only (each assistant lookup waits at most 1 s).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "PVDResolutionEnvironment.h"
#include "PVDResolveNowPlayingInfo.h"
#include "PVDServiceResolutionFlow.h"
#include "purposa/PUIntent.h"

// Holds the inputs of one request and drives it to an answer. A factory fills the fields,
// performResolutionRequest() then picks the path, and the private methods below it run in
// sequence: user lookup, choice of flow, run, conversion of the result. Instances must be owned by
// a shared_ptr, as both factories arrange, because running the flow relies on weak_from_this().
class PVDResolveService : public std::enable_shared_from_this<PVDResolveService> {
  public:
    // initWithIntent: — nothing for no intent or an intent other than play, add or rate media.
    static std::shared_ptr<PVDResolveService> initWithIntent(
        const std::shared_ptr<const PUIntent>& intent,
        std::shared_ptr<PVDResolutionEnvironment> environment = PVDResolutionEnvironment::shared());
    // initWithServiceBundleID:sharedUserID:endpointID:mediaRouteID:
    static std::shared_ptr<PVDResolveService> initWithServiceBundleID(
        std::optional<std::string> serviceBundleID, std::optional<std::string> sharedUserID,
        std::optional<std::string> endpointID, std::optional<std::string> mediaRouteID,
        std::shared_ptr<PVDResolutionEnvironment> environment = PVDResolutionEnvironment::shared());

    // The completion runs before this returns, except for the Plavora bundle ID, whose answer
    // waits for the now-playing fetch.
    void performResolutionRequest(const PVDResolutionInfoCompletion& completion);

    bool isAlternateBundleResolutionEnabled() const { return isAlternateBundleResolutionEnabled_; }
    bool checkForDefaultService() const { return checkForDefaultService_; }
    // Has an effect only on objects built from an intent with the alternative feature on, as only
    // their flow run looks at the flag.
    void setCheckForDefaultService(bool v) { checkForDefaultService_ = v; }
    const std::optional<std::string>& serviceBundleID() const { return serviceBundleID_; }
    const std::optional<std::string>& sharedUserID() const { return sharedUserID_; }
    const std::optional<std::string>& endpointID() const { return endpointID_; }
    const std::optional<std::string>& mediaRouteID() const { return mediaRouteID_; }
    const std::optional<std::string>& alternativeProviderBundleID() const {
        return alternativeProviderBundleID_;
    }
    const std::optional<std::string>& speakerHomeUserID() const { return speakerHomeUserID_; }
    // A request with a shared user ID overwrites this value with the assistant's answer; one
    // without it uses the value as set.
    void setSpeakerHomeUserID(std::optional<std::string> v) { speakerHomeUserID_ = std::move(v); }

    // Public because std::make_shared needs access to it. It sets nothing but the environment, so
    // the factories have to fill in the rest.
    explicit PVDResolveService(std::shared_ptr<PVDResolutionEnvironment> environment)
        : environment_(std::move(environment)) {}

  private:
    void _getResolvedServiceInfo(const PVDResolutionInfoCompletion& completion);
    void _resolveServiceForRecognizedUser(const PVDResolutionInfoCompletion& completion);
    void _resolveServiceForUnrecognizedUser(const PVDResolutionInfoCompletion& completion);
    void _performResolutionForKnownBundleID(const PVDResolutionInfoCompletion& completion);
    void _performResolutionForAnUnknownBundleID(const PVDResolutionInfoCompletion& completion);
    // The flag permits a second run without a named service, which also needs
    // checkForDefaultService_ and a "no account" error from the first.
    void runTree(const std::shared_ptr<PVDServiceResolutionFlow>& tree, bool fallBackOnNoAccount,
                 const PVDResolutionInfoCompletion& completion);
    void _handleResolvedService(
        const std::optional<std::string>& bundleID, const std::optional<std::string>& homeUserID,
        const std::function<void(std::shared_ptr<const PVServiceResolutionInfo>, FKErrorPtr)>&
            completion);

    std::shared_ptr<PVDResolutionEnvironment> environment_;
    // Set only by initWithIntent(); objects built from a bundle ID keep false and never use an
    // alternative provider.
    bool isAlternateBundleResolutionEnabled_ = false;
    bool checkForDefaultService_ = false;
    std::optional<std::string> serviceBundleID_, sharedUserID_, endpointID_, mediaRouteID_;
    std::optional<std::string> alternativeProviderBundleID_, speakerHomeUserID_;
};
