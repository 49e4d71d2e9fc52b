// The command route: carries a remote command (player path, number, options) to the player of
// that path and its status back. In the process that plays, each player's command handler
// registers its path; the route serves the raw message service kVXVaxtraCommandServiceName:
//
//   request  {"origin": s, "client": s, "player": s, "command": uint64, "options": {...}}
//   reply    {"status": int64}            (status of the player, or 200 when no player has
//                                          the path)
//            {"error": "<reason>"}        (malformed request, or a peer without the right)
//
// Only peers whose entitlement kVXVaxtraRemoteControlEntitlement is the boolean true may send
// commands. Option values are message values (doubles, booleans, integers, data, ...).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"
#include "system/Dispatch.h"
#include "vaxtra/VXPlayerPath.h"

extern const char* const kVXVaxtraCommandServiceName;        // "com.korvane.vaxtra.commands"
extern const char* const kVXVaxtraRemoteControlEntitlement;  // "com.korvane.vaxtra.remote-control"
extern const char* const VXCommandRouteErrorDomain;          // "VXCommandRouteErrorDomain"

// Status answered when no player has the path.
inline constexpr int64_t kVXCommandRouteNoPlayerStatus = 200;

struct VXCommandRouteJournalEntry;

using VXCommandHandlerBlock = std::function<int64_t(uint32_t command, const FKDictionary& options)>;

class VXCommandRoute {
  public:
    static std::shared_ptr<VXCommandRoute> shared();

    // Registers a handler of a path; the token unregisters it. Of several handlers of one path
    // the one registered last takes the commands (the earlier one again once it is gone).
    uint64_t registerHandler(const VXPlayerPath& path, VXCommandHandlerBlock handler);
    void unregisterHandler(uint64_t token);

    // Hands a command to the registered handler of the path on the calling thread.
    int64_t dispatchCommand(const VXPlayerPath& path, uint32_t command,
                            const FKDictionary& options);

    // Starts serving kVXVaxtraCommandServiceName (adopting the launcher's socket); idempotent.
    // False when the service cannot be opened.
    bool startListening();

    // Sends a command to the path's player through the message service; the completion gets the
    // status, or an error when the command was not delivered or was refused, once, on `queue`.
    static void sendCommand(const VXPlayerPath& path, uint32_t command, const FKDictionary& options,
                            dispatch_queue_t queue,
                            std::function<void(int64_t status, FKErrorPtr error)> completion);

    VXCommandRoute();
    ~VXCommandRoute();

  private:
    friend std::vector<VXCommandRouteJournalEntry> VXCommandRouteTestingJournal();
    friend void VXCommandRouteTestingReset();
    struct State;
    std::shared_ptr<State> state_;
};
