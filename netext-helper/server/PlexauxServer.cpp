/*
 * Accepts connections on a named service and binds each one to a handler object. A connection
 * starts with handleFirstMessage as its event handler; once a class id has produced a handler, the
 * event handler is replaced and later events go to handleClientMessage. Both paths end in
 * dispatchClientMessage, which runs the handler in place or on its own queue. Connection events
 * run on the server's serial queue, while the set of client records has its own lock. Launch
 * events and the init command enter separately and need no client record.
 */
#include "PlexauxServer.h"

#include <atomic>
#include <mutex>

#include "DelegateClassTable.h"
#include "PlexauxInitCommandSteps.h"
#include "PlexauxLaunchEvents.h"
#include "PlexauxQueueAttributes.h"
#include "PlexauxServerTesting.h"
#include "libproc/libproc.h"
#include "netvora/NVPrivilegedHelper.h"
#include "plexon/PXInit.h"
#include "plexon/PXLog.h"
#include "relm/PeerRights.h"

namespace {

// The launching client is the first client of the process: its line is logged once.
std::atomic<bool> gLaunchingClientLogged{false};

constexpr size_t kProcessNameBufferSize = 256;
constexpr int32_t kSettingsClassID = 2;
constexpr int32_t kConfigurationClassID = 6;

// The short name of the process, or "" when it cannot be found.
std::string processName(pid_t pid) {
    char name[kProcessNameBufferSize] = {0};
    if (proc_name(pid, name, sizeof name) <= 0) return {};
    return name;
}

// Gives an empty name for a refused id or an empty slot, so log lines can use it unchecked.
std::string classNameForID(uint32_t classID) {
    const PlexauxDelegateClass* cls = PlexauxServer::classForDelegateID(classID);
    return cls ? cls->name : std::string();
}

}  // namespace

PlexauxServer::PlexauxServer(dispatch_queue_t queue, relm_connection_t listener)
    : queue_(std::move(queue)), listener_(std::move(listener)) {}

// The once block runs a single time, so a failure to create the listener is lasting: this and
// later calls answer null, and callers must check for it. The listener is returned unresumed;
// PlexauxStartServing resumes it when the rest is ready.
std::shared_ptr<PlexauxServer> PlexauxServer::sharedServer() {
    static std::shared_ptr<PlexauxServer> server;
    static dispatch_once_t once;
    dispatch_once(&once, [] {
        PXInitBFTypes();
        dispatch_queue_t queue =
            dispatch_queue_create("PlexauxServer queue", PlexauxPoolPerWorkItem());
        relm_connection_t listener = relm_connection_create_named_service(
            kPlexauxServiceName, nullptr, RELM_CONNECTION_LISTENER);
        if (!listener || relm_get_type(listener) != RELM_TYPE_CONNECTION) return;
        auto created = std::make_shared<PlexauxServer>(queue, listener);
        relm_connection_set_target_queue(listener, queue);
        // The server owns the listener and the listener owns this handler, so a strong capture
        // would keep both alive forever.
        std::weak_ptr<PlexauxServer> weak = created;
        relm_connection_set_event_handler(listener, [weak](relm_object_t event) {
            auto self = weak.lock();
            if (!self) return;
            relm_connection_t peer = relm_connection_from_object(event);
            // Events that are not connections, such as listener errors, are dropped here.
            if (!peer) return;
            self->acceptConnection(peer);
        });
        server = std::move(created);
    });
    return server;
}

// The connection sits in a shared holder so that handleFirstMessage can clear it when the
// connection ends. Queue and handler are set before the resume, because events may arrive as soon
// as it is done.
void PlexauxServer::acceptConnection(const relm_connection_t& peer) {
    auto connectionVar = std::make_shared<relm_connection_t>(peer);
    relm_connection_set_target_queue(peer, queue_);
    std::weak_ptr<PlexauxServer> weak = shared_from_this();
    relm_connection_set_event_handler(peer, [weak, connectionVar](relm_object_t event) {
        if (auto self = weak.lock()) self->handleFirstMessage(event, connectionVar);
    });
    relm_connection_resume(peer);
}

const PlexauxDelegateClass* PlexauxServer::classForDelegateID(uint32_t classID) {
    // The range check must come before the indexing: id 0 would wrap to index 4294967295. Ids 3
    // and 7 are refused here whatever their slots hold.
    if (classID == 0 || classID > kPlexauxDelegateClassCount || classID == 3 || classID == 7)
        return nullptr;
    return DelegateClassTable()[classID - 1];
}

// Sends the result code, plus the data when there is some. If no reply can be created from the
// request, nothing is sent and the caller is not told.
void PlexauxServer::sendReplyToMessage(const relm_object_t& request, int64_t resultCode,
                                       const relm_object_t& resultData) {
    relm_object_t reply = relm_dictionary_create_reply(request);
    if (!reply) return;
    relm_dictionary_set_int64(reply, kPlexauxResultCodeKey, resultCode);
    if (resultData) relm_dictionary_set_value(reply, kPlexauxResultDataKey, resultData);
    relm_connection_t connection = relm_dictionary_get_remote_connection(request);
    if (connection) relm_connection_send_message(connection, reply);
}

// Answers whether the peer holds the entitlement. A denial is logged with the peer's name, or with
// the pid alone when the name cannot be found; a null argument is denied without a log line.
bool PlexauxServer::connection(const relm_connection_t& connection, const char* entitlement) {
    if (!connection || !entitlement) return false;
    if (relm::holdsTrueEntitlement(connection, entitlement)) return true;
    pid_t pid = relm_connection_get_pid(connection);
    char name[kProcessNameBufferSize] = {0};
    if (proc_name(pid, name, sizeof name) > 0) {
        os_log_error(px_log_obj(),
                     "Denying connection from %s (%d) because it is missing the %s entitlement",
                     name, pid, entitlement);
    } else {
        os_log_error(px_log_obj(),
                     "Denying connection from process %d because it is missing the %s entitlement",
                     pid, entitlement);
    }
    return false;
}

void PlexauxServer::addClient(const std::shared_ptr<PlexauxClient>& client) {
    std::lock_guard<os_unfair_lock> lock(clientsLock_);
    clients_.insert(client);
}

void PlexauxServer::removeClient(const std::shared_ptr<PlexauxClient>& client) {
    std::lock_guard<os_unfair_lock> lock(clientsLock_);
    clients_.erase(client);
}

// Returns strong references, so the records stay valid after the lock is released even if a client
// is removed meanwhile. name() is called with the lock held and the lock is not recursive, so an
// implementation must not call back into addClient, removeClient or this method.
std::vector<std::shared_ptr<PlexauxClient>> PlexauxServer::configurationClientsWithName(
    const std::string& name) {
    std::vector<std::shared_ptr<PlexauxClient>> found;
    std::lock_guard<os_unfair_lock> lock(clientsLock_);
    for (const auto& client : clients_) {
        if (client->classID() != kConfigurationClassID || !client->delegate()) continue;
        std::optional<std::string> clientName = client->delegate()->name();
        // A handler without a name does not match, not even when the name searched for is empty.
        if (clientName && *clientName == name) found.push_back(client);
    }
    return found;
}

// The reply is sent before the cancel, while the connection is still up, so the client can learn
// of the refusal.
void PlexauxServer::refuseFirstMessage(const relm_object_t& message,
                                       const relm_connection_t& connection,
                                       const std::string& className) {
    os_log_error(px_log_obj(), "Failed to create a PlexauxClient with class %@ from client pid %d",
                 className, relm_connection_get_pid(connection));
    sendReplyToMessage(message, kPlexauxResultRefused);
    relm_connection_cancel(connection);
}

// Either binds the connection to a handler, runs the init command, or refuses. Checks go from
// connection to class id to class to handler, and the client record is added only after all have
// passed, so a refusal has no record to undo.
void PlexauxServer::handleFirstMessage(const relm_object_t& event,
                                       const std::shared_ptr<relm_connection_t>& connectionVar) {
    if (relm_get_type(event) != RELM_TYPE_DICTIONARY) {
        if (*connectionVar) {
            relm_connection_cancel(*connectionVar);
            // With the holder emptied, a further non-dictionary event is only logged instead of
            // cancelling again.
            connectionVar->reset();
        } else {
            os_log_error(px_log_obj(), "Relm connection is nil when handling first message");
        }
        return;
    }
    relm_connection_t connection = *connectionVar;
    // An emptied holder is made up for by the connection that the message itself carries.
    if (!connection) connection = relm_dictionary_get_remote_connection(event);
    if (!connection) {
        os_log_error(px_log_obj(), "Relm connection is nil when handling first message");
        return;
    }

    // Only the low 32 bits of the id count; 0 (or no id) names no class.
    uint32_t classID = uint32_t(relm_dictionary_get_uint64(event, kPlexauxDelegateClassIDKey));
    // An id of 4294967296 also lands here, since its low 32 bits are 0.
    if (classID == 0) {
        relm_object_t initCommand = relm_dictionary_get_value(event, kPlexauxInitCommandKey);
        if (initCommand && relm_get_type(initCommand) == RELM_TYPE_BOOL &&
            relm_bool_get_value(initCommand)) {
            // The init command empties the stored app paths and the UUID cache: only root and
            // privileged peers may run it.
            if (relm_connection_get_euid(connection) != 0 &&
                !PlexauxServer::connection(connection, "com.korvane.private.plexaux.privileged")) {
                os_log_error(px_log_obj(), "Refusing the init command of process %d",
                             int(relm_connection_get_pid(connection)));
                refuseFirstMessage(event, connection, std::string());
                return;
            }
            // No handler is bound and the connection stays open, so its next message comes back to
            // handleFirstMessage and may still name a class.
            handleInitCommand();
            sendReplyToMessage(event, kPlexauxResultSuccess);
            return;
        }
        os_log_error(px_log_obj(), "Received invalid class ID");
        refuseFirstMessage(event, connection, std::string());
        return;
    }

    const PlexauxDelegateClass* cls = classForDelegateID(classID);
    if (!cls) {
        os_log_error(px_log_obj(), "Received unknown class ID \"%d\"", int32_t(classID));
        refuseFirstMessage(event, connection, std::string());
        return;
    }
    if (!cls->initWithFirstMessage) {
        os_log_error(px_log_obj(), "Received invalid class name \"%@\"", cls->name);
        refuseFirstMessage(event, connection, cls->name);
        return;
    }
    // The handler sees the first message twice: here to decide whether to accept it, and again
    // below as its first request.
    std::shared_ptr<PlexauxDelegate> handler = cls->initWithFirstMessage(event);
    if (!handler) {
        os_log_error(px_log_obj(), "%@ initWithConnection failed", cls->name);
        refuseFirstMessage(event, connection, cls->name);
        return;
    }

    auto record = std::make_shared<PlexauxClient>(connection, handler, int32_t(classID));
    pid_t pid = relm_connection_get_pid(connection);
    // The process name is looked up only when one of the two lines may be logged.
    if (classID == kSettingsClassID || pxlog_is_debug_logging_enabled()) {
        std::string name = processName(pid);
        if (classID == kSettingsClassID) {
            os_log(px_log_obj(), "Processing new Settings client connection from client %s pid %d",
                   name, pid);
        } else {
            os_log_debug(px_log_obj(),
                         "Processing new client connection with class %@ from client %s pid %d",
                         cls->name, name, pid);
        }
    }
    // exchange() returns the old value, so one client alone gets in here. The flag is used up even
    // if its name cannot be found.
    if (!gLaunchingClientLogged.exchange(true)) {
        std::string name = processName(pid);
        if (!name.empty())
            os_log(px_log_obj(), "Launched by %s (pid %d) using class %@", name, pid, cls->name);
    }
    if (!record) {
        sendReplyToMessage(event, kPlexauxResultClientRecordFailed);
        relm_connection_cancel(connection);
        return;
    }

    // Added before the first message is dispatched, so that a lookup by name made while serving it
    // can already find this client.
    addClient(record);
    // A shared holder around the record lets handleClientMessage drop the record when the
    // connection ends, although the event handler still holds the holder.
    auto recordVar = std::make_shared<std::shared_ptr<PlexauxClient>>(record);
    std::weak_ptr<PlexauxServer> weak = shared_from_this();
    int32_t boundID = int32_t(classID);
    // Replaces the handler set by acceptConnection; without this, the next message would be taken
    // for a first message and build a second handler.
    relm_connection_set_event_handler(
        connection, [weak, connectionVar, recordVar, boundID](relm_object_t next) {
            if (auto self = weak.lock())
                self->handleClientMessage(next, connectionVar, recordVar, boundID);
        });
    os_log_debug(px_log_obj(), "Start processing first message with class %@ from client pid %d",
                 cls->name, pid);
    dispatchClientMessage(event, record);
    os_log_debug(px_log_obj(), "End processing first message with class %@ from client pid %d",
                 cls->name, pid);
}

// Serves the events after the first message. One that is not a dictionary ends the client: its
// record leaves the set and the holder is emptied. A message arriving after that finds no record
// and is answered with kPlexauxResultNoHandler.
void PlexauxServer::handleClientMessage(
    const relm_object_t& event, const std::shared_ptr<relm_connection_t>& connectionVar,
    const std::shared_ptr<std::shared_ptr<PlexauxClient>>& recordVar, int32_t classID) {
    if (relm_get_type(event) != RELM_TYPE_DICTIONARY) {
        if (*recordVar) removeClient(*recordVar);
        recordVar->reset();
        return;
    }
    std::string className = classNameForID(uint32_t(classID));
    relm_connection_t connection = *connectionVar;
    pid_t pid = connection ? relm_connection_get_pid(connection) : 0;
    os_log_debug(px_log_obj(), "Start processing new message with class %@ from client pid %d",
                 className, pid);
    dispatchClientMessage(event, *recordVar);
    os_log_debug(px_log_obj(), "End processing new message with class %@ from client pid %d",
                 className, pid);
}

void PlexauxServer::dispatchClientMessage(const relm_object_t& message,
                                          const std::shared_ptr<PlexauxClient>& record) {
    std::shared_ptr<PlexauxDelegate> delegate = record ? record->delegate() : nullptr;
    if (!delegate) {
        sendReplyToMessage(message, kPlexauxResultNoHandler);
        return;
    }
    if (dispatch_queue_t handlerQueue = delegate->handlerQueue()) {
        // The duty to reply moves to the handler's queue together with the work. The block holds
        // the delegate strongly, so it outlives a client removed before the block runs.
        relm_dictionary_handoff_reply(message, handlerQueue,
                                      [delegate, message] { delegate->handleMessage(message); });
    } else {
        delegate->handleMessage(message);
    }
}

void PlexauxServer::handleLaunchEvent(const relm_object_t& event, const char* streamName) {
    // The control-settings, cache and configuration work of the event; the networking library's
    // privileged helper sees every event.
    PlexauxActOnLaunchEvent(*this, event, streamName);
    NVPrivilegedHelperHandleEvent(event, streamName);
}

// Runs the steps on the caller's queue, which for the init command is the server queue, and the
// success reply follows once they return. Steps that queue their work may still be busy by then.
void PlexauxServer::handleInitCommand() {
    os_log(px_log_obj(), "Handling init command");
    // The empty dictionary names no app, so every stored path is pruned.
    queuePruneAppPaths(relm_dictionary_create());
    publishControlSettings();
    mergeManagedPreferences(true);
    dispatch_queue_t trackerQueue =
        dispatch_queue_create("Initialize tracking domain info", nullptr);
    // Queued separately so that the remaining steps and the reply do not wait for the list.
    dispatch_async(trackerQueue, [] { fetchTrackerDomainList(nullptr, true); });
    handleUnsupportedConfiguration(queue_);
    upgradeAppGroups(nullptr);
}

// Clears the once-only flag, so the next client bound is logged as the launching one again.
void PlexauxServerTestingForgetLaunchingClient() {
    gLaunchingClientLogged = false;
}
