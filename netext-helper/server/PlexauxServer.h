// The one server of the daemon: its serial queue, the listener on "com.korvane.plexaux", the set
// of bound clients, and the raw-message protocol of first messages and replies.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "PlexauxClient.h"
#include "PlexauxDelegate.h"
#include "relm/relm.h"
#include "system/Dispatch.h"
#include "system/Lock.h"

inline constexpr const char* kPlexauxServiceName = "com.korvane.plexaux";
inline constexpr const char* kPlexauxDelegateClassIDKey = "delegate-class-id";
inline constexpr const char* kPlexauxInitCommandKey = "init-command";
inline constexpr const char* kPlexauxResultCodeKey = "result-code";
inline constexpr const char* kPlexauxResultDataKey = "result-data";

// Result codes of the core protocol.
inline constexpr int64_t kPlexauxResultSuccess = 0;
inline constexpr int64_t kPlexauxResultClientRecordFailed = 1;
inline constexpr int64_t kPlexauxResultRefused = 22;
inline constexpr int64_t kPlexauxResultNoHandler = 32;

class PlexauxServer : public std::enable_shared_from_this<PlexauxServer> {
  public:
    // The server, built once; null when the listener could not be created.
    static std::shared_ptr<PlexauxServer> sharedServer();

    // The handler class of the id, or null for 0, 3, 7, ids above 14 and classes not built.
    static const PlexauxDelegateClass* classForDelegateID(uint32_t classID);

    // Replies to a received request with "result-code" and, when given, "result-data"; does
    // nothing when the request expects no reply. Safe from any queue.
    static void sendReplyToMessage(const relm_object_t& request, int64_t resultCode,
                                   const relm_object_t& resultData = nullptr);

    // connection:hasEntitlement: whether the peer holds the entitlement with the boolean value
    // true in the device's entitlement table. A refusal is logged with the peer's name and pid.
    static bool connection(const relm_connection_t& connection, const char* entitlement);

    void addClient(const std::shared_ptr<PlexauxClient>& client);
    // The bound clients of class id 6 whose handler's name equals name.
    std::vector<std::shared_ptr<PlexauxClient>> configurationClientsWithName(
        const std::string& name);

    // Event handlers of a connection, on the server queue. connectionVar is shared with the
    // listener's handler; recordVar holds the bound client until its connection fails.
    void handleFirstMessage(const relm_object_t& event,
                            const std::shared_ptr<relm_connection_t>& connectionVar);
    void handleClientMessage(const relm_object_t& event,
                             const std::shared_ptr<relm_connection_t>& connectionVar,
                             const std::shared_ptr<std::shared_ptr<PlexauxClient>>& recordVar,
                             int32_t classID);

    // The handler of the launch-event streams "com.korvane.fsvigil.matching" and
    // "com.korvane.murmexd.matching", on the server queue.
    void handleLaunchEvent(const relm_object_t& event, const char* streamName);
    // The init command: starts the daemon's start-up maintenance once more.
    void handleInitCommand();

    const dispatch_queue_t& queue() const { return queue_; }
    const relm_connection_t& listener() const { return listener_; }
    // Set once the application registry has answered at start-up.
    bool isRGAvailable() const { return isRGAvailable_.load(std::memory_order_relaxed); }
    void setRGAvailable() { isRGAvailable_.store(true, std::memory_order_relaxed); }

    PlexauxServer(dispatch_queue_t queue, relm_connection_t listener);

  private:
    void acceptConnection(const relm_connection_t& peer);
    void dispatchClientMessage(const relm_object_t& message,
                               const std::shared_ptr<PlexauxClient>& record);
    void refuseFirstMessage(const relm_object_t& message, const relm_connection_t& connection,
                            const std::string& className);
    void removeClient(const std::shared_ptr<PlexauxClient>& client);

    os_unfair_lock clientsLock_ = OS_UNFAIR_LOCK_INIT;
    std::atomic<bool> isRGAvailable_{false};
    dispatch_queue_t queue_;
    relm_connection_t listener_;
    std::unordered_set<std::shared_ptr<PlexauxClient>, PlexauxClientHash> clients_;
};
