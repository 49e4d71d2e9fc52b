/*
 * Picks the handler for an incoming intent and remembers it by the intent's identifier, so that a
 * later call with the same identifier gets the same object with its state. When a transaction
 * completes, its entry is removed, and if it held a read handler, that handler's endpoint is used
 * to ask for playback to stop. One mutex guards the map on both paths; logging and playback calls
 * happen outside it.
 */
#include "IntentHandler.h"

#include "HeraldixLog.h"
#include "PlayAnnouncementSoundIntentHandler.h"
#include "ReadAnnouncementIntentHandler.h"
#include "SendAnnouncementIntentHandler.h"
#include "StopAnnouncementIntentHandler.h"
#include "heralda/HRConstants.h"
#include "heralda/HRDefaults.h"
#include "heralda/HRLocalPlaybackSession.h"
#include "purposa/PUAnnouncementIntents.h"

const os_log_t& IntentHandler::logger() {
    std::call_once(loggerMade_, [this] { logger_ = HXIntentHandlerLog(); });
    return logger_;
}

namespace {

// Null means that none of the four intent types matched; handlerForIntent then answers with the
// dispatcher itself.
std::shared_ptr<PUExtension> makeHandler(const PUIntent& intent) {
    if (dynamic_cast<const PUReadAnnouncementIntent*>(&intent))
        return std::make_shared<ReadAnnouncementIntentHandler>();
    if (dynamic_cast<const PUSendAnnouncementIntent*>(&intent))
        return std::make_shared<SendAnnouncementIntentHandler>();
    if (dynamic_cast<const PUStopAnnouncementIntent*>(&intent))
        return std::make_shared<StopAnnouncementIntentHandler>();
    if (dynamic_cast<const PUPlayAnnouncementSoundIntent*>(&intent))
        return std::make_shared<PlayAnnouncementSoundIntentHandler>();
    return nullptr;
}

}  // namespace

std::shared_ptr<PUExtension> IntentHandler::handlerForIntent(const PUIntentPtr& intent) {
    const os_log_t& log = logger();
    os_log(log, "Resolving %@ for idiom %s", intent, PUDeviceIdiomDescription(intent->_idiom));
    if (intent->_idiom == PUDeviceIdiomUnknown) os_log_fault(log, "idiom is unknown");

    // Steps 3 to 5 under the lock; their log lines are written after it is released.
    enum class Kept { Nothing, Updated, Added };
    std::shared_ptr<PUExtension> handler;
    bool found = false;
    Kept kept = Kept::Nothing;
    std::string keptKey;
    {
        // Lookup, creation and storing share one lock, so two concurrent calls with the same
        // identifier cannot each make a handler.
        std::lock_guard<std::mutex> lock(mutex_);
        if (intent->identifier) {
            auto it = recentIntentHandlers_.find(*intent->identifier);
            if (it != recentIntentHandlers_.end()) handler = it->second.get();
            found = handler != nullptr;
        }
        if (!handler) handler = makeHandler(*intent);
        const bool isSelf = !handler;
        if (isSelf) handler = shared_from_this();
        Entry entry;
        // The dispatcher owns the map, so an owning pointer to itself in it would form a cycle and
        // keep it alive for good; the weak field avoids that.
        if (isSelf)
            entry.self = handler;
        else
            entry.handler = handler;

        // A handler already kept stays under its one key: if the dispatcher stands under "A" and
        // an unmatched intent "B" arrives, "A" is refreshed and "B" is not added.
        for (auto& [key, existing] : recentIntentHandlers_) {
            if (existing.get() == handler) {
                existing = entry;
                kept = Kept::Updated;
                keptKey = key;
                break;
            }
        }
        if (kept == Kept::Nothing && intent->identifier) {
            recentIntentHandlers_[*intent->identifier] = entry;
            kept = Kept::Added;
            keptKey = *intent->identifier;
        }
    }
    if (found) {
        os_log(log, "Found recent intent handler for identifier: %s", *intent->identifier);
    } else {
        os_log(log, "Created new intent handler for identifier: %s",
               HXOptionalText(intent->identifier));
    }
    if (kept == Kept::Updated)
        os_log(log, "Updated recent intent handler for identifier: %s", keptKey);
    if (kept == Kept::Added)
        os_log(log, "Added new intent handler to recents for identifier: %s", keptKey);
    return handler;
}

void IntentHandler::transactionDidCompleteForIntentIdentifier(const std::string& identifier) {
    const os_log_t& log = logger();
    os_log(log, "Transaction Did Complete for Intent Identifier: %s", identifier);
    const bool returnsImmediately =
        HRDefaults::sharedInstance()->boolForDefault(HRDefaultPlaybackStatusReturnsImmediately);

    // This is the entry's last use: it is dropped here, so the map keeps only open transactions.
    std::shared_ptr<PUExtension> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = recentIntentHandlers_.find(identifier);
        // An identifier that was not kept, or whose entry an earlier completion removed, ends
        // here.
        if (it == recentIntentHandlers_.end()) return;
        handler = it->second.get();
        recentIntentHandlers_.erase(it);
    }
    auto reader = std::dynamic_pointer_cast<ReadAnnouncementIntentHandler>(handler);
    // With the default set, the read handler answers before playback ends, so the end of the
    // transaction must not cut the playback off.
    if (!reader || returnsImmediately) return;

    os_log(log, "Intent Handler is Read Announcement Intent Handler");
    os_log(log, "Requesting heraldad to stop playing announcements.");
    auto session = HRLocalPlaybackSession::initWithEndpointIdentifier(reader->endpointIdentifier());
    if (session) session->sendPlaybackCommand(HRPlaybackCommand::stopCommand(), nullptr);
}
