// The callback service of a cache-deletion client.
#include <mutex>
#include <vector>

#include "reclaimo/Reclaimo.h"
#include "reclaimo/ReclaimoVolume.h"
#include "relm/FKRelmArgumentCodec.h"
#include "relm/PeerRights.h"
#include "relm/relm.h"
#include "system/Dispatch.h"

const char* const RECLAIMO_VOLUME = "RECLAIMO_VOLUME";
const char* const RECLAIMO_AMOUNT = "RECLAIMO_AMOUNT";
const char* const RECLAIMO_SERVICES = "RECLAIMO_SERVICES";
const char* const RECLAIMO_ITEMIZED_PURGEABLE = "RECLAIMO_ITEMIZED_PURGEABLE";
const char* const RECLAIMO_ERROR = "RECLAIMO_ERROR";

// Registration and ReclaimoTestingCall both build the name here, which keeps the two ends in
// agreement: client "demo" listens on "com.korvane.reclaimo.client.demo".
std::string ReclaimoClientServiceName(const std::string& clientName) {
    return "com.korvane.reclaimo.client." + clientName;
}

namespace {

// Held through a shared pointer to const and not changed after registration, so handlers running
// at the same time can read it without a lock.
struct Callbacks {
    ReclaimoInfoCallback purgeable, purge, cancel, periodic;

    // Null means the name is unknown. A known name whose callback was left unset still returns a
    // pointer, and handle treats the two cases differently.
    const ReclaimoInfoCallback* forName(const std::string& name) const {
        if (name == "purgeable") return &purgeable;
        if (name == "purge") return &purge;
        if (name == "cancel") return &cancel;
        if (name == "periodic") return &periodic;
        return nullptr;
    }
};

// Copies the entries of body into a reply made from the message itself. When no reply can be made
// from it, or it has no remote connection, nothing is sent.
void reply(const relm_object_t& message, const relm_object_t& body) {
    relm_object_t r = relm_dictionary_create_reply(message);
    if (!r) return;
    relm_dictionary_apply(body, [&](const char* key, const relm_object_t& value) {
        relm_dictionary_set_value(r, key, value);
        return true;
    });
    if (auto c = relm_dictionary_get_remote_connection(message)) relm_connection_send_message(c, r);
}

void refuse(const relm_object_t& message, const char* why) {
    relm_object_t body = relm_dictionary_create();
    relm_dictionary_set_string(body, kReclaimoErrorKey, why);
    reply(message, body);
}

// Runs on the work queue, once per dictionary message. The entitlement is checked before any field
// of the message is read, and each refusal after that point returns before a callback has run.
void handle(const std::shared_ptr<const Callbacks>& callbacks, const relm_object_t& message) {
    relm_connection_t peer = relm_dictionary_get_remote_connection(message);
    if (!peer) return;
    if (!relm::holdsTrueEntitlement(peer, kReclaimoCacheDeletionEntitlement)) {
        os_log_error(RQGetLogHandle("client"),
                     "Refusing a callback from pid %d: not the cache "
                     "deletion service",
                     int(relm_connection_get_pid(peer)));
        return refuse(message, "not entitled");
    }
    const char* name = relm_dictionary_get_string(message, kReclaimoCallbackKey);
    relm_object_t urgencyValue = relm_dictionary_get_value(message, kReclaimoUrgencyKey);
    relm_object_t requestValue = relm_dictionary_get_value(message, kReclaimoRequestKey);
    const ReclaimoInfoCallback* callback = name ? callbacks->forName(name) : nullptr;
    if (!callback) return refuse(message, "unknown callback");
    // The kind is checked before the value is read: an urgency sent as an unsigned integer or a
    // string is refused, not converted.
    if (relm_get_type(urgencyValue) != RELM_TYPE_INT64) return refuse(message, "no urgency");
    int64_t urgency64 = relm_int64_get_value(urgencyValue);
    // The callback takes an int, so the range is checked before the cast: 2147483647 passes,
    // 2147483648 is refused.
    if (urgency64 < INT32_MIN || urgency64 > INT32_MAX) return refuse(message, "bad urgency");
    FKDictionary request;
    // A missing request is allowed and reaches the callback as an empty dictionary; one that is
    // present but not a dictionary is refused.
    if (requestValue) {
        FKValue r = FKRelmValueFromMessageValue(requestValue);
        if (!r.asDictionary()) return refuse(message, "the request is not a map");
        request = *r.asDictionary();
    }
    relm_object_t body = relm_dictionary_create();
    // An unset callback and one that returns nothing both produce a reply with neither answer nor
    // error, which a caller can tell from a refusal.
    if (*callback) {
        std::optional<FKDictionary> answer = (*callback)(int(urgency64), request);
        if (answer)
            relm_dictionary_set_value(body, kReclaimoAnswerKey,
                                      FKRelmMessageValueFromValue(FKValue(*answer)));
    }
    reply(message, body);
}

}  // namespace

bool ReclaimoRegisterInfoCallbacks(const char* clientName, ReclaimoInfoCallback purgeable,
                                   ReclaimoInfoCallback purge, ReclaimoInfoCallback cancel,
                                   ReclaimoInfoCallback periodic) {
    if (!clientName) return false;
    auto callbacks = std::make_shared<const Callbacks>(
        Callbacks{std::move(purgeable), std::move(purge), std::move(cancel), std::move(periodic)});
    std::string name = ReclaimoClientServiceName(clientName);
    // Listener and peer events arrive on this queue, while the callbacks run on the global one, so
    // a long purge does not hold up later messages. Callbacks can therefore overlap, for example a
    // cancel during a purge, and must tolerate being called from several threads.
    dispatch_queue_t queue = dispatch_queue_create("com.korvane.reclaimo.callbacks", nullptr);
    relm_connection_t listener =
        relm_connection_create_named_service(name.c_str(), queue, RELM_CONNECTION_LISTENER);
    if (!listener) return false;
    dispatch_queue_t work = dispatch_get_global_queue(QOS_CLASS_UTILITY, 0);
    relm_connection_set_event_handler(listener, [callbacks, queue, work](relm_object_t event) {
        relm_connection_t peer = relm_connection_from_object(event);
        if (!peer) return;
        relm_connection_set_target_queue(peer, queue);
        relm_connection_set_event_handler(peer, [callbacks, work](relm_object_t message) {
            // Events that are not dictionaries carry no request and are dropped without a reply.
            if (relm_get_type(message) != RELM_TYPE_DICTIONARY) return;
            dispatch_async(work, [callbacks, message] { handle(callbacks, message); });
        });
        // The peer is resumed only after its queue and handler are set, so that no message arrives
        // before there is a handler for it.
        relm_connection_resume(peer);
    });
    relm_connection_resume(listener);
    // The service lives as long as the process.
    static std::mutex mu;
    // Holds a reference to each listener after this function returns. The lock covers
    // registrations made from several threads at once.
    static std::vector<relm_connection_t> listeners;
    std::lock_guard<std::mutex> guard(mu);
    listeners.push_back(listener);
    return true;
}
