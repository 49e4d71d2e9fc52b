/*
 * Answers relm messages by running one intent call, or one transaction end, on the host it is
 * given. serve() sets up a listener on a serial queue, checks the sender of each message for the
 * entitlement, and passes the message to answer(), which validates it, decodes the intent and
 * calls the host. The outcome comes back as a key and a text that go into the reply. One host
 * serves all peers and is held by reference, so it must outlive the listener.
 */
#include "Serve.h"

#include <algorithm>

#include "purposa/PUJSON.h"
#include "relm/PeerRights.h"
#include "relm/PeerService.h"
#include "relm/TypedJson.h"
#include "relm/relm.h"
#include "system/Dispatch.h"
#include "system/Log.h"

namespace intenthost {

namespace {

const os_log_t& log() {
    static const os_log_t l = os_log_create("com.korvane.intenthost", "serve");
    return l;
}

// The reply's one member: "result" or "error".
std::pair<const char*, std::string> answer(IntentHost& host, const relm_object_t& message) {
    if (relm_get_type(message) != RELM_TYPE_DICTIONARY) return {"error", "not a dictionary"};
    const char* step = relm_dictionary_get_string(message, "step");
    if (!step) return {"error", "the message needs \"step\", a string"};
    // Tested before the intent is looked up, since this message carries an identifier and no
    // intent.
    if (std::string(step) == "complete") {
        const char* identifier = relm_dictionary_get_string(message, "identifier");
        if (!identifier) return {"error", "\"complete\" needs \"identifier\", a string"};
        host.complete(identifier);
        return {"result",
                "{\"step\":\"complete\",\"identifier\":" + purposa::json::quote(identifier) + "}"};
    }
    auto intentValue = relm_dictionary_get_value(message, "intent");
    std::string text;
    // Both forms end up as text, so decodeIntent applies the same length limit and member checks
    // to a dictionary as to a string.
    if (intentValue && relm_get_type(intentValue) == RELM_TYPE_STRING) {
        text = relm_string_get_string_ptr(intentValue);
    } else if (intentValue && relm_get_type(intentValue) == RELM_TYPE_DICTIONARY) {
        text = relm::printTypedJson(intentValue);
    } else {
        return {"error", "the message needs \"intent\", a dictionary or JSON text"};
    }
    std::string why;
    auto intent = purposa::json::decodeIntent(text, &why);
    if (!intent) return {"error", why};
    const std::string cls = intent->className();
    if (!host.settings().intents.count(cls))
        return {"error", "the extension does not handle " + cls};
    const auto steps = stepsOfClass(cls);
    if (std::find(steps.begin(), steps.end(), step) == steps.end())
        return {"error", "\"" + std::string(step) + "\" is no step of " + cls};
    // There is no transaction file here, so no index is passed, unlike in run mode.
    return {"result", host.call(std::nullopt, intent, step).line};
}

}  // namespace

void serve(const std::string& serviceName, IntentHost& host) {
    // Calls are delivered one at a time, in the order they arrive.
    auto queue = dispatch_queue_create("com.korvane.intenthost.calls", DISPATCH_QUEUE_SERIAL);
    auto listener =
        relm_connection_create_named_service(serviceName.c_str(), queue, RELM_CONNECTION_LISTENER);
    if (!listener) {
        os_log_error(log(), "Cannot serve %{public}s", serviceName);
        std::exit(2);
    }
    relm::servePeers(
        listener, queue,
        [&host](const relm_connection_t& connection, const relm_object_t& message) {
            // The reply can be null; the call below still runs then, and its outcome is dropped.
            auto reply = relm_dictionary_create_reply(message);
            // Checked before answer() reads the message, so the intent of a refused peer is not
            // even decoded.
            if (!relm::holdsTrueEntitlement(connection, kIntentHostDeliverEntitlement)) {
                os_log_error(log(), "Refusing intents from pid %d: no %{public}s right",
                             int(relm_connection_get_pid(connection)),
                             kIntentHostDeliverEntitlement);
                if (reply) {
                    relm_dictionary_set_string(reply, "error", "not entitled to deliver intents");
                    relm_connection_send_message(connection, reply);
                }
                return;
            }
            auto [key, text] = answer(host, message);
            if (reply) {
                relm_dictionary_set_string(reply, key, text.c_str());
                relm_connection_send_message(connection, reply);
            }
        });
    // Parks the main thread for good, which is what lets serve() be declared noreturn.
    dispatch_main();
}

}  // namespace intenthost
