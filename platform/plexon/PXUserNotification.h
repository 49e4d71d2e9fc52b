// User prompts and local authentication. There is no screen here: the answers come from the
// fixture "/var/db/plexon/user-responses.plist" below the device root, and every prompt is
// written as one line to the journal "/var/db/plexon/prompts.journal" with its keys.
//
// Fixture keys: "AddConfigurationsResponse" (integer, 1 accepts; absent: 0, no answer),
// "ShouldPromptForLocalAuthentication" (boolean, false when absent), "LocalAuthentication"
// (boolean success, false when absent), "LocalNetworkAlert" (boolean, false when absent).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fundra/FKValue.h"
#include "system/Dispatch.h"

inline constexpr const char* kPXUserResponsesPath = "/var/db/plexon/user-responses.plist";
inline constexpr const char* kPXPromptJournalPath = "/var/db/plexon/prompts.journal";

// One value of the fixture (none when the file or key is absent).
FKValue PXUserNotificationFixture(const char* key);
// Appends one line to the prompt journal.
void PXUserNotificationJournal(const std::string& line);

class PXUserNotification {
  public:
    // The add-configuration prompt for the app, with the header and warning keys; the handler
    // gets the response (1: accepted) on the callback queue.
    static std::shared_ptr<PXUserNotification> initAndShowAddConfigurationsForApp(
        const std::string& appName, const std::string& warningHeader, const std::string& warning,
        dispatch_queue_t callbackQueue, std::function<void(int64_t response)> callbackHandler);
    // Takes down the prompt on screen, if any, with the response; then runs the handler.
    static void cancelCurrentNotificationWithResponse(int64_t response, dispatch_queue_t queue,
                                                      std::function<void()> completionHandler);
    static bool shouldPromptForLocalAuthentication();
    static void promptForLocalAuthenticationWithReason(const std::string& reason,
                                                       dispatch_queue_t completionQueue,
                                                       std::function<void(bool)> handler);
};
