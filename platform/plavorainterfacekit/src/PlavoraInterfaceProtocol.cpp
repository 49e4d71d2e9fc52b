/*
 * Builds the table that ties each remote operation's name to a member function, and wraps it as
 * the interface a connection exports.
 */
#include "plavorainterfacekit/PlavoraInterfaceProtocol.h"

#include "fundra/FKKeyedArchiver.h"

const FKRelmProtocol<PlavoraInterfaceProtocol>& PlavoraInterfaceProtocol::protocol() {
    using P = PlavoraInterfaceProtocol;
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. Each name carries one colon per argument of its member function; the strings
    // split over two lines join into a single name.
    static const auto p =
        FKRelmProtocol<P>("PlavoraInterfaceProtocol")
            .operation<&P::playSample>("playSample:")
            .operation<&P::pauseSample>("pauseSample")
            .operation<&P::sendPlaybackQueueToRemoteDestination>(
                "sendPlaybackQueueToRemoteDestination:withCompletion:")
            .operation<&P::sendPlaybackQueueWithUserActivityDictionary>(
                "sendPlaybackQueueWithUserActivityDictionary:forIntentID:toDestination:"
                "withIntentData:prepareQueue:withCompletion:")
            .operation<&P::setServerEnvironment>("setServerEnvironment:")
            .operation<&P::setOverrideURL>("setOverrideURL:")
            .operation<&P::getCloudExtensionConfigurationFor>(
                "getCloudExtensionConfigurationFor:homeUserID:endpointID:withCompletion:")
            .operation<&P::submitAnalyticsForType>(
                "submitAnalyticsForType:andIdentifier:eventType:atTime:withMetadata:")
            .operation<&P::stopAnalyticsWithIdentifier>("stopAnalyticsWithIdentifier:");
    return p;
}

std::shared_ptr<FKRelmInterface> PlavoraInterfaceProtocol::interface() {
    // Registers the model's class before the interface is handed out, so it is known to the coder
    // before a connection uses it.
    PLVSessionContextModel::registerCodingClass();
    return FKRelmInterface::interfaceWithProtocol(protocol());
}
