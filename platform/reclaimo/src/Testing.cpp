/*
 * Plays the cache-deletion service towards a registered client: it connects to the client's named
 * service, sends one callback request and waits for the reply. The result starts out unanswered
 * and stays so when no connection is made or no dictionary comes back. A refusal still counts as
 * answered, with its reason in the error field.
 */
#include "reclaimo/Reclaimo.h"
#include "reclaimo/ReclaimoTesting.h"
#include "relm/FKRelmArgumentCodec.h"
#include "relm/relm.h"

ReclaimoTestingReply ReclaimoTestingCall(const std::string& clientName, const std::string& callback,
                                         int urgency, const FKDictionary& request) {
    ReclaimoTestingReply out;
    std::string name = ReclaimoClientServiceName(clientName);
    relm_connection_t c = relm_connection_create_named_service(name.c_str(), nullptr, 0);
    if (!c) return out;
    relm_connection_set_event_handler(c, [](relm_object_t) {});
    relm_connection_resume(c);
    relm_object_t message = relm_dictionary_create();
    relm_dictionary_set_string(message, kReclaimoCallbackKey, callback.c_str());
    relm_dictionary_set_int64(message, kReclaimoUrgencyKey, urgency);
    relm_dictionary_set_value(message, kReclaimoRequestKey,
                              FKRelmMessageValueFromValue(FKValue(request)));
    // Blocks the calling thread until the reply or a failure arrives, so a callback under test
    // must not wait for this thread.
    relm_object_t reply = relm_connection_send_message_with_reply_sync(c, message);
    relm_connection_cancel(c);
    if (relm_get_type(reply) != RELM_TYPE_DICTIONARY) return out;
    out.answered = true;
    if (const char* e = relm_dictionary_get_string(reply, kReclaimoErrorKey)) out.error = e;
    if (relm_object_t a = relm_dictionary_get_value(reply, kReclaimoAnswerKey)) {
        FKValue v = FKRelmValueFromMessageValue(a);
        if (v.asDictionary()) out.answer = *v.asDictionary();
    }
    return out;
}
