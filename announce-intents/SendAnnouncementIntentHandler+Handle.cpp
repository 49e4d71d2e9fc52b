// Sending the announcement: content, destination, request, and the records of where it went.

#include "Async.h"
#include "HeraldixLog.h"
#include "SendAnnouncementIntentHandler.h"
#include "Utility.h"
#include "heralda/HRAnnouncementContent.h"
#include "heralda/HRAnnouncementRequest.h"

using Response = PUSendAnnouncementIntentResponse;

namespace {

// Builds a response that carries only a code. The success path in handle() attaches its records to
// the returned object afterwards.
std::shared_ptr<Response> respond(int64_t code) {
    return Response::initWithCode(code, nullptr);
}

// Entries that are not text are skipped without notice, so the result can be shorter than the
// input. sentAnnouncementRecords rules that case out with allText before it calls this.
std::vector<std::string> namesOf(const FKArray& objects) {
    std::vector<std::string> names;
    for (const auto& o : objects)
        if (const std::string* s = o.asString()) names.push_back(*s);
    return names;
}

// An empty array passes, which lets a destination with only a home through to the records.
bool allText(const FKArray& objects) {
    for (const auto& o : objects)
        if (!o.isString()) return false;
    return true;
}

// The separator goes before each element but the first, so two objects read "[a, b]" and an empty
// array reads "[]".
std::string objectsText(const FKArray& objects) {
    std::string out = "[";
    for (size_t i = 0; i < objects.size(); ++i) out += (i ? ", " : "") + objects[i].description();
    return out + "]";
}

}  // namespace

void SendAnnouncementIntentHandler::handleSendAnnouncement(
    const Intent& intent, std::function<void(std::shared_ptr<Response>)> completion) {
    // The captured pointer keeps the handler alive until the completion has been called.
    // shared_from_this() needs the handler to be owned by a shared_ptr already.
    auto self = std::static_pointer_cast<SendAnnouncementIntentHandler>(shared_from_this());
    HXRunTask(
        [self, intent, completion = std::move(completion)] { completion(self->handle(intent)); });
}

// Checks the audio, builds the content, picks the destination, then sends and waits for the
// outcome. Each early return answers 4, the same code that responseCodeForSendError gives for an
// error it does not list. The waits block, which is why this runs inside HXRunTask.
std::shared_ptr<Response> SendAnnouncementIntentHandler::handle(const Intent& intent) {
    const os_log_t& log = logger();
    os_log(log, "Received Send Announcement Intent: %s", sendIntentDescription(*intent));
    const auto& announcement = intent->announcement;
    if (!announcement || !announcement->speechDataURL) {
        os_log_error(log, "No speech data URL");
        return respond(4);
    }
    const std::string& url = *announcement->speechDataURL;
    // The length is only logged here. The load serves to refuse audio that cannot be read, while
    // the limit on the length is applied earlier, in resolveAnnouncement.
    HXAudioDuration duration = audioDurationOfURL(url);
    if (duration.error) {
        os_log_error(log, "Failed to retrieve duration %{public}s",
                     duration.error->localizedDescription());
        return respond(4);
    }
    os_log(log, "Speech Data URL: %s", url);
    os_log(log, "Speech Data Length: %f", duration.seconds);
    os_log(log, "Transcription: %{bool}d", announcement->speechDataTranscription.has_value());

    auto content = HRAnnouncementContent::contentWithAudioFileURL(url);
    content->setTranscription(announcement->speechDataTranscription);
    // This has to come before the user lookup below, which reads the endpoint back from the
    // content to choose its context.
    if (HXEndpointText(*intent)) content->setEndpointIdentifier(HXEndpointOf(*intent));

    // A failed lookup does not stop the send; the announcement then goes out without a user
    // identifier.
    if (auto user =
            homeUserIdentifierForSharedUser(intent->sharedUserID, content->endpointIdentifier())) {
        os_log(log, "MU DVUser ID: %s", user->UUIDString());
        content->setDomvarUserIdentifier(*user);
    }

    // The client may be null. A new announcement then finds no homes and is refused below, while a
    // reply runs on to the send step, where the missing client ends in the failure branch.
    auto client = announce(*intent);
    std::shared_ptr<HRAnnouncementDestination> destination;
    // A reply without recipients is addressed by announcement identifier. A reply with recipients
    // takes its home from them alone, and a new announcement has its home looked up by the client.
    if (intent->isReply.value_or(false)) {
        if (!intent->recipients) {
            const auto& id = announcement->identifier;
            destination =
                HRAnnouncementDestination::destinationWithReplyToAnnouncementIdentifier(id);
            if (id && !id->empty())
                os_log(log, "Sending Reply to Announcement: %s", *id);
            else
                os_log(log, "Sending Reply to latest Announcement");
        } else {
            // resolveReplyRecipients adds a filter with only a home when no recipient named one,
            // and that is where this context gets its home name from.
            auto context = homeContextFromRecipients(*intent->recipients);
            destination = HRAnnouncementDestination::destinationWithHomeName(
                context->homeName(), context->zoneNames(), context->roomNames());
        }
    } else {
        // Each call builds a fresh context: the first is used for the lookup, the second is
        // changed and turned into the destination.
        auto contextOfRecipients = [&] {
            return intent->recipients ? homeContextFromRecipients(*intent->recipients)
                                      : std::make_shared<HRHomeContext>();
        };
        std::vector<std::string> homes;
        if (client) homes = client->homeNamesForContext(*contextOfRecipients());
        // Zero homes and several homes are both refused, because the user can only be asked to
        // choose while recipients are being resolved.
        if (homes.size() != 1) {
            os_log_error(log, "Did not find exactly one home for recipients: %s",
                         HXListText(homes));
            return respond(4);
        }
        auto context = contextOfRecipients();
        // The home matched by the client replaces whatever the recipients said. With the single
        // recipient room "Den" and the one match "Cabin", the destination becomes home "Cabin",
        // rooms ["Den"].
        context->setHomeName(homes.front());
        destination = HRAnnouncementDestination::destinationWithHomeName(
            context->homeName(), context->zoneNames(), context->roomNames());
    }

    auto request = HRAnnouncementRequest::requestWithContent(content, destination);
    if (destination->type() == HRAnnouncementDestinationTypePlaces) {
        if (destination->roomObjects().empty() && destination->zoneObjects().empty()) {
            os_log(log, "[No Room or Zone Names] Sending Announcement to %s",
                   destination->homeObject().description());
        } else {
            os_log(
                log, "Sending Announcement to Rooms (%{public}ld) = %s, Zones (%{public}ld) = %s ",
                long(destination->roomObjects().size()), objectsText(destination->roomObjects()),
                long(destination->zoneObjects().size()), objectsText(destination->zoneObjects()));
        }
    }

    // Joins the two callback arguments, since the awaiter hands over a single value.
    struct Sent {
        HRAnnouncementSendResultPtr result;
        FKErrorPtr error;
    };
    Sent sent;
    if (client) {
        HXAwaiter<Sent> awaiter;
        client->sendRequest(
            request, [callback = awaiter.callback()](HRAnnouncementSendResultPtr r, FKErrorPtr e) {
                callback(Sent{std::move(r), std::move(e)});
            });
        sent = awaiter.wait();
    }
    // A result that arrives together with an error counts as a failure.
    if (sent.result && !sent.error) {
        os_log(log, "Announcement sent successfully! Result = %s", sent.result->description());
        auto response = respond(3);
        // The records follow the destination reported in the result, not the one that was
        // requested.
        auto records = sentAnnouncementRecords(sent.result->destination());
        logSentAnnouncementRecords(records);
        response->setSentAnnouncements(std::move(records));
        return response;
    }
    // A send that reports neither a result nor an error (or no client at all) failed too.
    FKErrorPtr error = sent.error ? sent.error
                                  : FKError::make("com.korvane.hailcast.intentExtension", 4,
                                                  "The announcement was not sent");
    // The code comes from the error of the send itself, not from the substitute above, which is
    // there for the log. A null error maps to 4, and an error with code 1047 maps to 14.
    const int64_t code = responseCodeForSendError(sent.error);
    os_log_error(log,
                 "Send Announcement failed with error: %{public}s, Intent Response Code: "
                 "%{public}ld",
                 error->localizedDescription(), long(code));
    return respond(code);
}

// Returns one record for each room and then each zone, or a single record for the whole home when
// neither is named. A destination that is null or not made of places gives an empty list.
PUAnnouncementRecordList SendAnnouncementIntentHandler::sentAnnouncementRecords(
    const HRAnnouncementDestinationPtr& destination) {
    PUAnnouncementRecordList records;
    if (!destination || destination->type() != HRAnnouncementDestinationTypePlaces) return records;
    const std::string* home = destination->homeObject().asString();
    // One entry that is not text drops all the records, so the answer never lists just part of the
    // destination.
    if (!home || !allText(destination->roomObjects()) || !allText(destination->zoneObjects()))
        return records;
    auto rooms = namesOf(destination->roomObjects());
    auto zones = namesOf(destination->zoneObjects());
    if (rooms.empty() && zones.empty()) {
        records.push_back(PUAnnouncementRecord::initWithOriginator(
            HXMakeHomeFilter(*home, std::nullopt, std::nullopt), std::nullopt, std::nullopt));
        return records;
    }
    // No home name is passed, so each record names just its room or zone. Rooms ["Kitchen", "Den"]
    // and zones ["Upstairs"] give three records, rooms first.
    for (const auto& filter : makeHomeFilters(std::nullopt, rooms, zones))
        records.push_back(
            PUAnnouncementRecord::initWithOriginator(filter, std::nullopt, std::nullopt));
    return records;
}

void SendAnnouncementIntentHandler::logSentAnnouncementRecords(
    const PUAnnouncementRecordList& records) {
    for (const auto& r : records) os_log(logger(), "Intent Response Announcement Record: %@", r);
}
