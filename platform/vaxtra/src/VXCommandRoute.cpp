/*
 * Takes a command from a sender to the handler registered for its path and brings the status back.
 * sendCommand opens one connection per command and packs path, number and options; the listener
 * checks the peer's right and the message's form, then calls dispatchCommand on its serial queue.
 * Handlers, journal and listener sit in one State under one mutex. A handler must be registered
 * before its commands arrive, since an unmatched command is answered at once and not kept.
 */
#include "vaxtra/VXCommandRoute.h"

#include <map>
#include <mutex>

#include "fundra/FKProcessShared.h"
#include "relm/FKRelmArgumentCodec.h"
#include "relm/PeerRights.h"
#include "relm/PeerService.h"
#include "relm/relm.h"
#include "system/Log.h"
#include "vaxtra/VXCommandRouteTesting.h"

const char* const kVXVaxtraCommandServiceName = "com.korvane.vaxtra.commands";
const char* const kVXVaxtraRemoteControlEntitlement = "com.korvane.vaxtra.remote-control";
const char* const VXCommandRouteErrorDomain = "VXCommandRouteErrorDomain";

namespace {

const os_log_t& routeLog() {
    static const os_log_t log = os_log_create("com.korvane.vaxtra", "CommandRoute");
    return log;
}

// Longest text of one path part.
constexpr size_t kMaxPathPart = 256;

// Fails on a missing key, a value that is no string, or a length above 256; exactly 256 passes,
// and so does an empty string. out is written only on success.
bool readPart(const relm_object_t& message, const char* key, std::string& out) {
    auto value = relm_dictionary_get_value(message, key);
    if (!value || relm_get_type(value) != RELM_TYPE_STRING) return false;
    if (relm_string_get_length(value) > kMaxPathPart) return false;
    out.assign(relm_string_get_string_ptr(value), relm_string_get_length(value));
    return true;
}

}  // namespace

struct VXCommandRoute::State {
    std::mutex mu;
    uint64_t nextToken = 1;
    // Keyed by token, so a walk goes from the oldest registration to the newest; dispatchCommand
    // depends on that order.
    std::map<uint64_t, std::pair<VXPlayerPath, VXCommandHandlerBlock>> handlers;
    std::vector<VXCommandRouteJournalEntry> journal;
    relm_connection_t listener;
    dispatch_queue_t queue;
};

VXCommandRoute::VXCommandRoute() : state_(std::make_shared<State>()) {}
VXCommandRoute::~VXCommandRoute() = default;

std::shared_ptr<VXCommandRoute> VXCommandRoute::shared() {
    static const auto& route = FKMakeProcessShared<VXCommandRoute>();
    return route;
}

uint64_t VXCommandRoute::registerHandler(const VXPlayerPath& path, VXCommandHandlerBlock handler) {
    std::lock_guard<std::mutex> lock(state_->mu);
    uint64_t token = state_->nextToken++;
    state_->handlers.emplace(token, std::make_pair(path, std::move(handler)));
    return token;
}

// An unknown or already removed token erases nothing. A command that copied the handler before the
// erase may still be running it afterwards, so what the handler captures has to outlive that call.
void VXCommandRoute::unregisterHandler(uint64_t token) {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->handlers.erase(token);
}

int64_t VXCommandRoute::dispatchCommand(const VXPlayerPath& path, uint32_t command,
                                        const FKDictionary& options) {
    VXCommandHandlerBlock handler;
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        // There is no break on a match: tokens rise with registration, so the last match is the
        // newest handler. With tokens 1 and 3 on one path, 3 is chosen; once 3 is unregistered, 1
        // is.
        for (const auto& [token, entry] : state_->handlers)
            if (entry.first == path) handler = entry.second;
    }
    // Runs without the lock, so the handler may itself register, unregister or dispatch;
    // std::mutex is not recursive and would not allow that under the lock. An empty handler counts
    // as no player.
    int64_t status = handler ? handler(command, options) : kVXCommandRouteNoPlayerStatus;
    if (!handler)
        os_log_error(routeLog(), "No player for path %{public}@ (command %u)", path.description(),
                     command);
    // Journalled after the handler returns, because the status is part of the entry; a command
    // dispatched from inside a handler is therefore listed before the outer one.
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->journal.push_back({path, command, status});
    return status;
}

bool VXCommandRoute::startListening() {
    std::lock_guard<std::mutex> lock(state_->mu);
    // The listener is stored only at the end, so a later call can try again after a failed open.
    if (state_->listener) return true;
    // Commands are handled one at a time, in the order they arrive.
    state_->queue = dispatch_queue_create("com.korvane.vaxtra.commands", DISPATCH_QUEUE_SERIAL);
    auto listener = relm_connection_create_named_service(kVXVaxtraCommandServiceName, state_->queue,
                                                         RELM_CONNECTION_LISTENER);
    if (!listener) return false;
    relm::servePeers(
        listener, state_->queue,
        [](const relm_connection_t& connection, const relm_object_t& message) {
            auto reply = relm_dictionary_create_reply(message);
            auto refuse = [&](const char* reason) {
                if (!reply) return;
                relm_dictionary_set_string(reply, "error", reason);
                relm_connection_send_message(connection, reply);
            };
            // Checked before any field is read, so a peer without the right gets the same answer
            // whatever it sent.
            if (!relm::holdsTrueEntitlement(connection, kVXVaxtraRemoteControlEntitlement)) {
                os_log_error(
                    routeLog(), "Refusing remote commands from pid %d: no %{public}s right",
                    int(relm_connection_get_pid(connection)), kVXVaxtraRemoteControlEntitlement);
                return refuse("not entitled to send remote commands");
            }
            std::string origin, client, player;
            auto command = relm_dictionary_get_value(message, "command");
            // The range check comes before the narrowing to uint32_t below: 4294967296 would
            // otherwise turn into 0, which is Play.
            if (!readPart(message, "origin", origin) || !readPart(message, "client", client) ||
                !readPart(message, "player", player) || !command ||
                relm_get_type(command) != RELM_TYPE_UINT64 ||
                relm_uint64_get_value(command) > UINT32_MAX)
                return refuse("malformed remote command");
            // Missing options are allowed and reach the handler as an empty dictionary.
            FKDictionary options;
            auto optionsValue = relm_dictionary_get_value(message, "options");
            if (optionsValue) {
                if (relm_get_type(optionsValue) != RELM_TYPE_DICTIONARY)
                    return refuse("malformed remote command options");
                FKValue value = FKRelmValueFromMessageValue(optionsValue);
                if (const FKDictionary* d = value.asDictionary()) options = *d;
            }
            int64_t status = VXCommandRoute::shared()->dispatchCommand(
                VXPlayerPath(origin, client, player), uint32_t(relm_uint64_get_value(command)),
                options);
            if (reply) {
                relm_dictionary_set_int64(reply, "status", status);
                relm_connection_send_message(connection, reply);
            }
        });
    state_->listener = listener;
    return true;
}

void VXCommandRoute::sendCommand(const VXPlayerPath& path, uint32_t command,
                                 const FKDictionary& options, dispatch_queue_t queue,
                                 std::function<void(int64_t, FKErrorPtr)> completion) {
    if (!queue) queue = dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0);
    auto connection = relm_connection_create_named_service(kVXVaxtraCommandServiceName, queue, 0);
    if (!connection) {
        dispatch_async(queue, [completion] {
            completion(0, FKError::make(VXCommandRouteErrorDomain, 1, "no command route"));
        });
        return;
    }
    relm_connection_set_event_handler(connection, [](relm_object_t) {});
    relm_connection_resume(connection);
    auto message = relm_dictionary_create();
    relm_dictionary_set_string(message, "origin", path.origin().c_str());
    relm_dictionary_set_string(message, "client", path.client().c_str());
    relm_dictionary_set_string(message, "player", path.player().c_str());
    relm_dictionary_set_uint64(message, "command", command);
    relm_dictionary_set_value(message, "options", FKRelmMessageValueFromValue(FKValue(options)));
    // The block holds the connection until the answer arrives and then cancels it, as no second
    // command uses it.
    relm_connection_send_message_with_reply(
        connection, message, queue, [connection, completion](relm_object_t reply) {
            relm_connection_cancel(connection);
            // The codes tell the stages apart: 1 no connection, 2 an answer that is no dictionary,
            // 3 a refusal with the listener's text. A path without a player is none of these: it
            // gives status 200 and a null error.
            if (relm_get_type(reply) != RELM_TYPE_DICTIONARY) {
                completion(0, FKError::make(VXCommandRouteErrorDomain, 2,
                                            "the command did not reach the command route"));
                return;
            }
            if (const char* error = relm_dictionary_get_string(reply, "error")) {
                completion(0, FKError::make(VXCommandRouteErrorDomain, 3, error));
                return;
            }
            completion(relm_dictionary_get_int64(reply, "status"), nullptr);
        });
}

std::vector<VXCommandRouteJournalEntry> VXCommandRouteTestingJournal() {
    auto state = VXCommandRoute::shared()->state_;
    std::lock_guard<std::mutex> lock(state->mu);
    return state->journal;
}

// The token counter and the listener stay, so a token from before the reset cannot remove a
// handler registered after it.
void VXCommandRouteTestingReset() {
    auto state = VXCommandRoute::shared()->state_;
    std::lock_guard<std::mutex> lock(state->mu);
    state->journal.clear();
    state->handlers.clear();
}
