// The playback daemon's interface (service kPlavoraInterfaceServiceName): nine operations; the
// results travel in completions.
//
//   playSample:                                             queue identifier or null
//   pauseSample
//   sendPlaybackQueueToRemoteDestination:withCompletion:    route; reply (error or null)
//   sendPlaybackQueueWithUserActivityDictionary:forIntentID:toDestination:withIntentData:
//       prepareQueue:withCompletion:                        dictionary (archive), intent ID or
//                                                           null, route, intent data (JSON of
//                                                           the player pointer's fields), flag;
//                                                           reply (error or null)
//   setServerEnvironment:                                   environment name
//   setOverrideURL:                                         URL string or null
//   getCloudExtensionConfigurationFor:homeUserID:endpointID:withCompletion:
//                                                           service ID, home user ID, endpoint
//                                                           ID or null; reply
//                                                           (PLVSessionContextModel, error)
//   submitAnalyticsForType:andIdentifier:eventType:atTime:withMetadata:
//                                                           type, identifier or null, event
//                                                           type, time (date archive), metadata
//   stopAnalyticsWithIdentifier:                            identifier or null
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fundra/FKDate.h"
#include "fundra/FKError.h"
#include "fundra/FKValue.h"
#include "plavorainterfacekit/PLVSessionContextModel.h"
#include "relm/FKRelmInterface.h"

class PlavoraInterfaceProtocol : public FKRelmExported {
  public:
    using Completion = std::function<void(FKErrorPtr)>;
    using ContextCompletion =
        std::function<void(std::shared_ptr<const PLVSessionContextModel>, FKErrorPtr)>;

    virtual void playSample(std::optional<std::string> queueIdentifier) = 0;
    virtual void pauseSample() = 0;
    virtual void sendPlaybackQueueToRemoteDestination(std::string destination,
                                                      Completion completion) = 0;
    virtual void sendPlaybackQueueWithUserActivityDictionary(
        FKDictionary userActivityDictionary, std::optional<std::string> intentIdentifier,
        std::string destination, FKData intentData, bool prepareQueue, Completion completion) = 0;
    virtual void setServerEnvironment(std::string environment) = 0;
    virtual void setOverrideURL(std::optional<std::string> url) = 0;
    virtual void getCloudExtensionConfigurationFor(std::optional<std::string> serviceID,
                                                   std::optional<std::string> homeUserID,
                                                   std::optional<std::string> endpointID,
                                                   ContextCompletion completion) = 0;
    virtual void submitAnalyticsForType(std::string type, std::optional<std::string> identifier,
                                        std::string eventType, FKValue time,
                                        FKDictionary metadata) = 0;
    virtual void stopAnalyticsWithIdentifier(std::optional<std::string> identifier) = 0;

    static const FKRelmProtocol<PlavoraInterfaceProtocol>& protocol();
    // The interface with the classes its arguments and replies may hold.
    static std::shared_ptr<FKRelmInterface> interface();
};
