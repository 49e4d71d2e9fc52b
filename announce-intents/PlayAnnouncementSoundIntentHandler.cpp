/*
 * Plays one fixed tone for one accepted sound type and turns the outcome into a response code. The
 * work runs in a task whose worker blocks until the tone player reports back, so the caller of the
 * handler returns at once and gets its answer through the completion.
 */
#include "PlayAnnouncementSoundIntentHandler.h"

#include "Async.h"
#include "HeraldixLog.h"
#include "Utility.h"
#include "heralda/HRTonePlayerService.h"

namespace {

constexpr int64_t kAnnouncementSoundType = 1;
constexpr int64_t kAnnouncementTone = 0;

std::shared_ptr<PUPlayAnnouncementSoundIntentResponse> play(
    const PUPlayAnnouncementSoundIntentHandling::Intent& intent) {
    const os_log_t log = HXIntentHandlerLog();
    auto respond = [](int64_t code) {
        return PUPlayAnnouncementSoundIntentResponse::initWithCode(code, nullptr);
    };
    os_log(log, "Received Play Announcement Sound Intent: %@", intent);
    // Checked before a player is made: a sound type of 2, for example, is answered with 4 and
    // nothing is played.
    if (intent->soundType != kAnnouncementSoundType) {
        os_log_error(log, "Unsupported Sound Type: %ld", long(intent->soundType));
        return respond(4);
    }
    auto player = HRTonePlayerService::init();
    const auto endpoint = HXEndpointOf(*intent);
    const uint32_t audioSessionID = intent->audioSessionID;
    os_log(log, "Vesk Audio Session ID: %u", audioSessionID);
    if (!player) {
        os_log_error(log, "No tone player. The announcement sound was not played.");
        return respond(4);
    }
    HXAwaiter<FKErrorPtr> done;
    player->playTone(kAnnouncementTone, audioSessionID, endpoint, done.callback());
    // The worker waits here for the player's callback; a null error means the tone was played and
    // leads to code 3.
    if (FKErrorPtr error = done.wait()) {
        os_log_error(log, "Failed to Play Announcement Sound: %s", error->localizedDescription());
        return respond(4);
    }
    return respond(3);
}

}  // namespace

void PlayAnnouncementSoundIntentHandler::handlePlayAnnouncementSound(
    const Intent& intent,
    std::function<void(std::shared_ptr<PUPlayAnnouncementSoundIntentResponse>)> completion) {
    // The task holds the handler, as every intent operation's task does.
    auto self = shared_from_this();
    HXRunTask([self, intent, completion = std::move(completion)] { completion(play(intent)); });
}
