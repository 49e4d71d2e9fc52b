/*
 * Answers user prompts from a property list of prepared responses instead of showing any
 * interface. Each prompt looks up its key through PXUserNotificationFixture, appends a line with
 * the outcome to the prompt journal, and hands the answer to the caller's handler on the caller's
 * queue. The answer is fixed before the dispatch, so a later change of the file does not alter a
 * reply already queued.
 */
#include "plexon/PXUserNotification.h"

#include "fundra/DeviceRoot.h"
#include "fundra/FKJournal.h"
#include "fundra/FKPropertyListSerialization.h"

// Yields an empty FKValue when the file's content is not a dictionary, so callers need to check or
// convert the type themselves.
FKValue PXUserNotificationFixture(const char* key) {
    FKValue v = FKPropertyListReadFile(FKDevicePath(kPXUserResponsesPath));
    return v.isDictionary() ? v.objectForKey(key) : FKValue();
}

void PXUserNotificationJournal(const std::string& line) {
    FKJournalAppendLine(kPXPromptJournalPath, line);
}

std::shared_ptr<PXUserNotification> PXUserNotification::initAndShowAddConfigurationsForApp(
    const std::string& appName, const std::string& warningHeader, const std::string& warning,
    dispatch_queue_t callbackQueue, std::function<void(int64_t)> callbackHandler) {
    FKValue v = PXUserNotificationFixture("AddConfigurationsResponse");
    // A missing or non-numeric response counts as 0.
    int64_t response = v.isNumber() ? v.integerValue() : 0;
    PXUserNotificationJournal("add-configurations app=" + appName + " header=" + warningHeader +
                              " warning=" + warning + " response=" + std::to_string(response));
    // The handler is moved and the response copied into the block, because both must outlive this
    // call.
    dispatch_async(callbackQueue, [callbackHandler = std::move(callbackHandler), response] {
        callbackHandler(response);
    });
    return std::make_shared<PXUserNotification>();
}

// The response is ignored and nothing is journaled; only the handler is queued.
void PXUserNotification::cancelCurrentNotificationWithResponse(int64_t, dispatch_queue_t queue,
                                                               std::function<void()> handler) {
    dispatch_async(queue, std::move(handler));
}

bool PXUserNotification::shouldPromptForLocalAuthentication() {
    return PXUserNotificationFixture("ShouldPromptForLocalAuthentication").boolValue();
}

void PXUserNotification::promptForLocalAuthenticationWithReason(const std::string& reason,
                                                                dispatch_queue_t queue,
                                                                std::function<void(bool)> handler) {
    bool ok = PXUserNotificationFixture("LocalAuthentication").boolValue();
    PXUserNotificationJournal("local-authentication reason=" + reason +
                              " success=" + (ok ? "1" : "0"));
    dispatch_async(queue, [handler = std::move(handler), ok] { handler(ok); });
}
