// Recipient resolution of the send handler: to which home, zones and rooms an announcement goes.

#include <algorithm>

#include "Async.h"
#include "HeraldixLog.h"
#include "SendAnnouncementIntentHandler.h"
#include "Utility.h"
#include "heralda/HRConstants.h"
#include "heralda/HRLocalPlaybackSession.h"

using RecipientResult = PUSendAnnouncementRecipientResolutionResult;
using RecipientResults = PUSendAnnouncementRecipientResolutionResultList;

namespace {

constexpr const char* kHomeFilterTypeName = "PUHomeFilter";

// Keeps the order in which names first appear. The comparison is exact, so "Den" and "den" both
// stay.
void addOnce(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// Wraps the filter twice: the filter's own resolution result goes inside the recipient result that
// the intent expects.
RecipientResult::Ptr success(const PUHomeFilterPtr& filter) {
    return RecipientResult::initWithHomeFilterResolutionResult(
        PUHomeFilterResolutionResult::successWithResolvedHomeFilter(filter));
}

// Results keep the order of the filters, and an empty list gives no results.
RecipientResults successForEach(const PUHomeFilterList& filters) {
    RecipientResults out;
    for (const auto& f : filters) out.push_back(success(f));
    return out;
}

}  // namespace

// Flattens the filters into one home, a list of distinct zones and a list of distinct rooms. Which
// zone and room came from the same filter is lost. The home name is an empty string when no filter
// has one, and resolveReplyRecipients tests for that.
std::shared_ptr<HRHomeContext> SendAnnouncementIntentHandler::homeContextFromRecipients(
    const PUHomeFilterList& recipients) {
    std::vector<std::string> zones, rooms;
    std::string home;
    for (const auto& f : recipients) {
        if (f->zone()) addOnce(zones, f->zone()->spokenPhrase());
        if (f->room()) addOnce(rooms, f->room()->spokenPhrase());
        // The first home name that is not empty wins and later ones are ignored. Filters for
        // "Cabin" and then "Flat" give "Cabin".
        if (f->home() && home.empty()) home = f->home()->spokenPhrase();
    }
    auto context = std::make_shared<HRHomeContext>();
    context->setHomeName(home);
    context->setZoneNames(std::move(zones));
    context->setRoomNames(std::move(rooms));
    return context;
}

// Makes one filter for each room, then one for each zone, and never puts a room and a zone in the
// same filter. The home name, if given, is repeated in each of them.
PUHomeFilterList SendAnnouncementIntentHandler::makeHomeFilters(
    const std::optional<std::string>& homeName, const std::vector<std::string>& roomNames,
    const std::vector<std::string>& zoneNames) {
    const os_log_t& log = HXUtilityLog();
    PUHomeFilterList filters;
    if (roomNames.empty() && zoneNames.empty()) {
        os_log(log, "(%{public}s) Rooms and Zones empty: %s, %s", kHomeFilterTypeName,
               HXListText(roomNames), HXListText(zoneNames));
        // With no home, room or zone there is nothing to describe, so the list stays empty.
        if (!homeName) return filters;
        os_log(log, "(%{public}s) Creating filter with Home only", kHomeFilterTypeName);
        filters.push_back(HXMakeHomeFilter(homeName, std::nullopt, std::nullopt));
        return filters;
    }
    for (const auto& room : roomNames)
        filters.push_back(HXMakeHomeFilter(homeName, std::nullopt, room));
    for (const auto& zone : zoneNames)
        filters.push_back(HXMakeHomeFilter(homeName, zone, std::nullopt));
    return filters;
}

// True only when the recipients come down to one distinct room and the client says the endpoint is
// in it. The same room named twice still counts as one. Two different rooms pass even if one of
// them is the endpoint's own, and zones are not considered.
bool SendAnnouncementIntentHandler::isAnnouncingToOwnRoom(
    const PUSendAnnouncementIntent& intent, const std::shared_ptr<HRAnnounce>& client) {
    if (!intent.recipients) return false;
    auto context = homeContextFromRecipients(*intent.recipients);
    if (context->roomNames().size() != 1) return false;
    return client && client->isEndpointWithUUID(HXEndpointOf(intent), context->roomNames().front());
}

// Without a client the home counts as disabled. A speaker also accepts a home where announcements
// are enabled for a user, while other devices look at accessories alone.
bool SendAnnouncementIntentHandler::isAnnouncingDisabledForHome(
    const std::string& homeName, const PUSendAnnouncementIntent& intent,
    const std::shared_ptr<HRAnnounce>& client) {
    if (!client) return true;
    const bool enabled = intent._idiom == PUDeviceIdiomSpeaker
                             ? client->isAnnounceEnabledForAnyAccessoryOrUserInHome(homeName)
                             : client->isAnnounceEnabledForAnyAccessoryInHome(homeName);
    return !enabled;
}

void SendAnnouncementIntentHandler::resolveRecipientsForSendAnnouncement(
    const Intent& intent, std::function<void(RecipientResults)> completion) {
    // The captured pointer keeps the handler alive while resolveRecipients waits for the client's
    // replies.
    auto self = std::static_pointer_cast<SendAnnouncementIntentHandler>(shared_from_this());
    HXRunTask([self, intent, completion = std::move(completion)] {
        completion(self->resolveRecipients(intent));
    });
}

RecipientResults SendAnnouncementIntentHandler::resolveRecipients(const Intent& intent) {
    const os_log_t& log = logger();
    os_log(log, "Resolving Recipients: %s", sendIntentDescription(*intent));
    auto client = announce(*intent);
    // Does not wait: the prewarm runs alongside the resolution and its outcome is only logged.
    prewarm(client);
    // Checked before the split below, so it holds for replies as well as new announcements.
    if (isAnnouncingToOwnRoom(*intent, client)) {
        os_log_error(log, "Attempting to announce to the same room containing self");
        return {RecipientResult::unsupportedForReason(2)};
    }
    if (intent->isReply.value_or(false)) return resolveReplyRecipients(intent, client);
    return resolveHomeRecipients(intent, client);
}

// Makes sure that handle() will find a home name among the recipients of a reply. If they name
// none, the home is taken from the announcement being answered. If that announcement cannot be
// found, the recipients are unsupported.
RecipientResults SendAnnouncementIntentHandler::resolveReplyRecipients(
    const Intent& intent, const std::shared_ptr<HRAnnounce>& client) {
    const os_log_t& log = logger();
    if (!intent->recipients) {
        os_log(log, "Skipping Resolve Recipients for Reply without recipients");
        return {RecipientResult::notRequired()};
    }
    if (!homeContextFromRecipients(*intent->recipients)->homeName().empty()) {
        os_log(log, "Recipients contain home name. No additional resolution required.");
        return {RecipientResult::notRequired()};
    }
    std::optional<std::string> identifier;
    // The identifier in the intent takes precedence. The last played announcement is consulted
    // only when the intent has none.
    if (intent->announcement && intent->announcement->identifier) {
        identifier = intent->announcement->identifier;
    } else if (auto session = HRLocalPlaybackSession::init()) {
        FKDictionary info = session->lastPlayedAnnouncementInfo();
        auto it = info.find(HRAnnouncementInfoAnnouncementIDKey);
        // A value that is not text leaves the identifier unset, which ends in the unsupported
        // answer below.
        if (it != info.end())
            if (const std::string* s = it->second.asString()) identifier = *s;
    }
    if (!identifier) {
        os_log_error(log,
                     "Contains Recipients with no announcement identifier. Unable to determine "
                     "context for home.");
        return {RecipientResult::unsupported()};
    }
    HRAnnouncementContextPtr announcement;
    if (client) {
        HXAwaiter<HRAnnouncementContextPtr> reply;
        client->announcementForID(*identifier, reply.callback());
        announcement = reply.wait();
    }
    // The client can be used without a check here, because an announcement is only ever obtained
    // through one.
    std::shared_ptr<HRHomeContext> context =
        announcement ? client->contextFromAnnouncement(announcement) : nullptr;
    if (!context) return {RecipientResult::unsupported()};
    // The original recipients stay and a filter with only the home is added at the end. A
    // recipient room "Den" and the found home "Cabin" give two filters, which
    // homeContextFromRecipients later merges into home "Cabin", rooms ["Den"].
    PUHomeFilterList filters = *intent->recipients;
    filters.push_back(HXMakeHomeFilter(context->homeName(), std::nullopt, std::nullopt));
    return successForEach(filters);
}

// The number of matching homes decides the answer: one resolves, none is unsupported for reason 1,
// and several ask the user to choose.
RecipientResults SendAnnouncementIntentHandler::resolveHomeRecipients(
    const Intent& intent, const std::shared_ptr<HRAnnounce>& client) {
    const os_log_t& log = logger();
    auto context = intent->recipients ? homeContextFromRecipients(*intent->recipients)
                                      : std::make_shared<HRHomeContext>();
    std::vector<std::string> homes;
    // Without a client the list stays empty and the answer is the same as for no matching home.
    if (client) homes = client->homeNamesForContext(*context);
    os_log(log, "Found Homes: %s", HXListText(homes));

    if (homes.size() == 1) {
        os_log(log, "Found Single Home");
        // Recipients named by the intent are passed back unchanged. The matched home is filled in
        // only when the intent has no recipient list at all.
        PUHomeFilterList filters = intent->recipients.value_or(PUHomeFilterList{});
        if (!intent->recipients)
            filters.push_back(HXMakeHomeFilter(homes.front(), std::nullopt, std::nullopt));
        os_log(log, "Resolved Recipients: %s", PUHomeFilterListDescription(filters));
        // The enabled check is made only when the intent names no recipient, so named rooms, zones
        // or homes resolve without it.
        if (!intent->recipients || intent->recipients->empty()) {
            if (isAnnouncingDisabledForHome(homes.front(), *intent, client)) {
                os_log_error(log, "Announce Disabled for all Recipients");
                return {RecipientResult::unsupportedForReason(4)};
            }
        }
        return successForEach(filters);
    }
    if (homes.empty()) {
        os_log_error(log, "Did not find any Homes");
        return {RecipientResult::unsupportedForReason(1)};
    }
    os_log(log, "Found Multiple Homes. Need to disambiguate");
    // Offers the same rooms and zones again under each home. Two homes with rooms ["Den"] and
    // zones ["Upstairs"] give four filters, grouped by home; without rooms or zones there is one
    // filter per home.
    PUHomeFilterList joined;
    for (const auto& home : homes) {
        auto filters = makeHomeFilters(home, context->roomNames(), context->zoneNames());
        joined.insert(joined.end(), filters.begin(), filters.end());
    }
    // All choices go into a single result, so the user gets one question instead of one for each
    // filter.
    auto result = RecipientResult::initWithHomeFilterResolutionResult(
        PUHomeFilterResolutionResult::disambiguationWithHomeFiltersToDisambiguate(joined));
    os_log(log, "Disambiguation Result: %@", result);
    return {result};
}
