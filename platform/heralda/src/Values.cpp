// The announcement framework's value classes.

#include <cstdio>

#include "fundra/FKProcessShared.h"
#include "fundra/FKUserDefaults.h"
#include "heralda/HRAnnouncementContext.h"
#include "heralda/HRAnnouncementRequest.h"
#include "heralda/HRAnnouncementSendResult.h"
#include "heralda/HRConstants.h"
#include "heralda/HRDefaults.h"
#include "heralda/HRHomeContext.h"
#include "heralda/HRPlaybackCommand.h"

namespace {

// Separators go before every name but the first, so {"Up", "Den"} becomes "(Up, Den)" and an empty
// vector becomes "()".
std::string list(const std::vector<std::string>& names) {
    std::string out = "(";
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out + ")";
}

// Same layout as the overload for names, but each element is rendered by its own description(), so
// values that are not strings can be listed too.
std::string list(const FKArray& values) {
    std::string out = "(";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i].description();
    return out + ")";
}

}  // namespace

std::string HRHomeContext::description() const {
    return "<HRHomeContext home=" + homeName_ + " zones=" + list(zoneNames_) +
           " rooms=" + list(roomNames_) + ">";
}

std::string HRAnnouncementContext::description() const {
    // The buffer starts out as "(null)" and is overwritten only when a duration is present. With
    // %g, 2.5 prints as "2.5" and 3.0 as "3".
    char duration[64] = "(null)";
    if (audioFileDuration) std::snprintf(duration, sizeof duration, "%g", *audioFileDuration);
    return "<HRAnnouncementContext id=" + announcementID.value_or("(null)") +
           " home=" + homeName.value_or("(null)") + " duration=" + duration + ">";
}

std::shared_ptr<HRAnnouncementContent> HRAnnouncementContent::contentWithAudioFileURL(
    std::string url) {
    // The URL is stored as given; nothing here parses it or checks that the file exists.
    auto c = std::make_shared<HRAnnouncementContent>();
    c->audioFileURL_ = std::move(url);
    return c;
}

HRAnnouncementDestination::HRAnnouncementDestination(int64_t type, FKValue homeObject,
                                                     FKArray zoneObjects, FKArray roomObjects,
                                                     std::optional<std::string> replyTo)
    : type_(type),
      homeObject_(std::move(homeObject)),
      zoneObjects_(std::move(zoneObjects)),
      roomObjects_(std::move(roomObjects)),
      replyTo_(std::move(replyTo)) {}

std::shared_ptr<HRAnnouncementDestination>
HRAnnouncementDestination::destinationWithReplyToAnnouncementIdentifier(
    std::optional<std::string> identifier) {
    // A reply carries no places: home is an empty value and both arrays are empty. A missing
    // identifier is accepted and kept as nullopt, which description() prints as "latest".
    return std::make_shared<HRAnnouncementDestination>(
        HRAnnouncementDestinationTypeReply, FKValue(), FKArray{}, FKArray{}, std::move(identifier));
}

std::shared_ptr<HRAnnouncementDestination> HRAnnouncementDestination::destinationWithHomeName(
    const std::string& homeName, const std::vector<std::string>& zoneNames,
    const std::vector<std::string>& roomNames) {
    // The range constructor turns each string into an FKValue, because the destination holds
    // places as generic objects rather than strings. Empty name vectors give empty arrays.
    FKArray zones(zoneNames.begin(), zoneNames.end());
    FKArray rooms(roomNames.begin(), roomNames.end());
    return std::make_shared<HRAnnouncementDestination>(HRAnnouncementDestinationTypePlaces,
                                                       FKValue(homeName), std::move(zones),
                                                       std::move(rooms), std::nullopt);
}

std::string HRAnnouncementDestination::description() const {
    // Replies are handled first because their place fields are empty; any other type falls through
    // and prints its number with home, zones and rooms.
    if (type_ == HRAnnouncementDestinationTypeReply)
        return "<HRAnnouncementDestination reply to " + replyTo_.value_or("latest") + ">";
    return "<HRAnnouncementDestination type=" + std::to_string(type_) +
           " home=" + homeObject_.description() + " zones=" + list(zoneObjects_) +
           " rooms=" + list(roomObjects_) + ">";
}

std::shared_ptr<HRAnnouncementRequest> HRAnnouncementRequest::requestWithContent(
    HRAnnouncementContentPtr content, HRAnnouncementDestinationPtr destination) {
    // Both pointers are stored without a null check, and the request shares the objects with the
    // caller instead of copying them.
    auto r = std::make_shared<HRAnnouncementRequest>();
    r->content_ = std::move(content);
    r->destination_ = std::move(destination);
    return r;
}

std::string HRAnnouncementSendResult::description() const {
    // A result may have no destination, so the pointer is tested before its description is nested
    // in this one. The explicit std::string gives both branches of the conditional the same type.
    return "<HRAnnouncementSendResult destination=" +
           (destination_ ? destination_->description() : std::string("(null)")) + ">";
}

std::shared_ptr<const HRPlaybackCommand> HRPlaybackCommand::stopCommand() {
    // Stopping needs neither options nor identifiers, hence 0 and an empty list.
    return std::make_shared<const HRPlaybackCommand>(Stop, 0, std::vector<std::string>{});
}

std::shared_ptr<const HRPlaybackCommand> HRPlaybackCommand::playCommandWithOptions(
    HRPlaybackOptions options, std::vector<std::string> announcementIdentifiers) {
    return std::make_shared<const HRPlaybackCommand>(Play, options,
                                                     std::move(announcementIdentifiers));
}

std::shared_ptr<HRDefaults> HRDefaults::sharedInstance() {
    // A function-local static is initialised once, even when several threads make the first call
    // together; each caller then gets its own shared pointer to the same object.
    static const auto& instance = FKMakeProcessShared<HRDefaults>();
    return instance;
}

bool HRDefaults::boolForDefault(const std::string& key) const {
    // The suite is looked up on every call and not cached here. If it cannot be had, the answer is
    // false for every key.
    auto suite = FKUserDefaults::initWithSuiteName(HRDefaultsSuiteName);
    return suite && suite->boolForKey(key);
}
