/*
 * Turns a parse into a flow. Both public entry points go through chooseFlow, which switches on the
 * classification number from SupportedFlowDomainProvider and asks the matching provider for a
 * flow. A branch that gets none answers with a NoOpFlow carrying a reason, which makeFlowFor
 * passes on as it is and findFlowForX turns into noFlow. For classification 2 an intent signal
 * goes out before the settings flow is requested.
 */
#include "Prefroute.h"

#include "system/Log.h"
#include "veskkitflow/VeskKitFlow.h"

namespace {

const os_log_t& prefrouteLog() {
    // Made once, on first use (a function-local static is initialised under a once guard).
    static const os_log_t log = os_log_create("com.korvane.vesk.settings", "Prefroute");
    return log;
}

constexpr const char* kSettingsExtensionBundleId = "com.korvane.vesk.VeskSettingsIntents.Setvane";

// Wakes the settings intents extension ahead of a settings flow, for a first-candidate `.smq`
// parse only. Nothing of the outcome is observed.
void sendPreWarmSignal(const Parse& parse) {
    // The kind is tested before the environment, so a parse of another kind logs this reason
    // whatever its candidate is.
    if (parse.kind != Parse::smq) {
        os_log_debug(prefrouteLog(),
                     "Prefroute NOT sending IntentSignal to pre-warm first party extension because "
                     "it's not an PRS4 intent.");
        return;
    }
    os_log_debug(prefrouteLog(), "Got .smq intent.");
    auto environment = VeskEnvironment::forCurrentTask();
    // A missing environment and a missing candidate ID end the same way, with the same log line.
    if (!environment || !environment->currentRequest.resultCandidateId) {
        os_log_debug(prefrouteLog(),
                     "Prefroute NOT sending IntentSignal to pre-warm first party extension because "
                     "resultCandidateId is nil");
        return;
    }
    const std::string candidate = *environment->currentRequest.resultCandidateId;
    // Compared as text, not as a number: "0" passes, while "1" or "00" is turned away.
    if (candidate != "0") {
        os_log_debug(prefrouteLog(),
                     "Prefroute NOT sending IntentSignal to pre-warm first party extension because "
                     "resultCandidateId is not 0: %@",
                     candidate);
        return;
    }
    os_log_debug(prefrouteLog(),
                 "Prefroute sending IntentSignal to pre-warm first party extension");
    // The intent is built without setting metadata; what it is given here is the bundle ID of the
    // extension to wake.
    auto intent = PUSetBinarySettingIntent::initWithSettingMetadata(nullptr, 0, nullptr);
    intent->_setExtensionBundleId(kSettingsExtensionBundleId);
    auto message = std::make_shared<VQIntentGroupProtobufMessage>();
    const PUBackingStore store = intent->backingStore();
    message->setData(store.data);
    message->setTypeName(intent->typeName());
    auto signal = std::make_shared<VQIntentGroupIntentSignal>();
    signal->setIntent(message);
    QuelmService::current()->submitAndForget(signal);
}

// The reason shows up in the flow's description and in the error logged if the flow is executed.
std::shared_ptr<Flow> noOp(std::string reason) {
    return std::make_shared<NoOpFlow>(std::move(reason));
}

// The flow for a parse, by the settings framework's classification of it.
std::shared_ptr<Flow> chooseFlow(const Parse& parse) {
    const std::string description = parse.description();
    switch (SupportedFlowDomainProvider::shared()->classification(parse)) {
        case 1: {
            // Both the returned value and what it holds are tested, because base() is called on
            // the contents.
            if (auto flow = ControlsFlowProvider().makeFlow(parse); flow && *flow) {
                os_log_debug(prefrouteLog(), "Received playback controls frame, returning.");
                return flow->base();
            }
            // Logged at debug level, unlike the other failures, and the reason is a fixed text
            // that does not name the parse.
            os_log_debug(prefrouteLog(),
                         "Unable to determine suitable PlaybackControls flow. Returning nil.");
            return noOp("Unexpected execution step. Did not match any supported domain types.");
        }
        case 2: {
            // Sent before the provider is asked, so the signal goes out even if no settings flow
            // is found afterwards.
            sendPreWarmSignal(parse);
            os_log_debug(prefrouteLog(), "Attempting to get a settings flow.");
            if (auto flow = FlowProvider::shared()->settingsFlow(parse)) return flow;
            os_log_error(prefrouteLog(),
                         "FlowProvider failed to get settings flow for this parse: %@.",
                         description);
            return noOp(description);
        }
        case 3:
            os_log_error(prefrouteLog(), "Given intent's domain name is unexpected: %@.",
                         description);
            return noOp(description);
        case 4:
            os_log_error(prefrouteLog(),
                         "Given parse cannot be handled because Vesk X flag is not enabled: %@.",
                         description);
            return noOp("Vesk X flag not enabled for Settings");
        // No pre-warm signal here, even for a first-candidate smq parse.
        case 5: {
            os_log_debug(prefrouteLog(), "Attempting to get a Lucidpane flow.");
            if (auto flow = FlowProvider::shared()->lucidpaneFlow(parse)) return flow;
            os_log_error(prefrouteLog(),
                         "FlowProvider failed to get Lucidpane flow for this parse: %@.",
                         description);
            return noOp(description);
        }
        default:
            os_log_error(prefrouteLog(), "Given parse cannot be handled by this domain: %@.",
                         description);
            return noOp(description);
    }
}

}  // namespace

// Completes at once, so a caller that runs the flow despite the earlier failure is not left
// waiting.
void NoOpFlow::execute(std::function<void(ExecuteResponse)> completion) {
    os_log_error(prefrouteLog(), "Unexpected method invocation due to previous error: %@", reason_);
    completion(ExecuteResponse::complete);
}

AnyFlow Prefroute::makeFlowFor(const Parse& parse) {
    return eraseToAnyFlow(chooseFlow(parse));
}

// Runs the same selection as makeFlowFor, side effects included: asking both for one
// first-candidate smq settings parse sends two signals.
FlowSearchResult Prefroute::findFlowForX(const Parse& parse) {
    os_log_debug(prefrouteLog(), "Prefroute | FindFlowForX.");
    auto flow = chooseFlow(parse);
    // The concrete type is what marks a failure, so it has to be tested before the flow is
    // type-erased.
    if (std::dynamic_pointer_cast<NoOpFlow>(flow)) {
        os_log_debug(prefrouteLog(), "Prefroute | FindFlowForX returning .noFlow");
        return {FlowSearchResult::noFlow, {}};
    }
    os_log_debug(prefrouteLog(), "Prefroute | FindFlowForX returning %@.", flow->description());
    return {FlowSearchResult::flow, eraseToAnyFlow(flow)};
}
