// Printed forms ("%@") of the intents framework's objects.

#include <cstdio>
#include <string>

#include "purposa/PUAnnouncementIntents.h"
#include "purposa/PUAnnouncementRecord.h"
#include "purposa/PUExtension.h"
#include "purposa/PUHomeFilter.h"
#include "purposa/PUIntentResponse.h"
#include "purposa/PUResolutionResult.h"

namespace {

std::string text(const std::optional<std::string>& s) {
    return s ? *s : "(null)";
}
std::string text(const PUSpeakableStringPtr& s) {
    return s ? s->spokenPhrase() : "(null)";
}
// %g keeps six significant digits and drops trailing zeros: 2.5 gives 2.5, and 1234567 gives
// 1.23457e+06.
std::string number(double d) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", d);
    return buffer;
}

}  // namespace

// Takes a plain integer because the idiom may come from decoded JSON, where any 64-bit value
// passes; one without a name here prints as its digits.
std::string PUDeviceIdiomDescription(int64_t idiom) {
    switch (idiom) {
        case PUDeviceIdiomUnknown:
            return "unknown";
        case PUDeviceIdiomPhone:
            return "phone";
        case PUDeviceIdiomPad:
            return "pad";
        case PUDeviceIdiomWatch:
            return "watch";
        case PUDeviceIdiomSpeaker:
            return "speaker";
        case PUDeviceIdiomCar:
            return "car";
        case PUDeviceIdiomTV:
            return "tv";
        default:
            return std::to_string(idiom);
    }
}

PUHomeFilterPtr PUHomeFilter::initWithEntityIdentifiers(
    std::optional<std::vector<std::string>> entityIdentifiers, PUSpeakableStringPtr entityName,
    int64_t entityType, int64_t outerDeviceType, PUSpeakableStringPtr outerDeviceName,
    int64_t deviceType, PUSpeakableStringPtr home, PUSpeakableStringPtr zone,
    PUSpeakableStringPtr group, PUSpeakableStringPtr room, bool isExcludeFilter,
    bool hasAllQuantifier) {
    // Fields is filled by position, and several neighbours share a type, so a swap of home and
    // zone, or of the two flags, would still compile. The order here must follow the declaration
    // in PUHomeFilter.
    return std::make_shared<const PUHomeFilter>(
        Fields{std::move(entityIdentifiers), std::move(entityName), entityType, outerDeviceType,
               std::move(outerDeviceName), deviceType, std::move(home), std::move(zone),
               std::move(group), std::move(room), isExcludeFilter, hasAllQuantifier});
}

// Entity identifiers and the entity and outer device names are left out. The two flags appear only
// when set: a filter with the room Kitchen, zero types and the exclude flag ends in room=Kitchen
// entityType=0 outerDeviceType=0 deviceType=0 exclude>.
std::string PUHomeFilter::description() const {
    return "<PUHomeFilter home=" + text(f_.home) + " zone=" + text(f_.zone) +
           " group=" + text(f_.group) + " room=" + text(f_.room) +
           " entityType=" + std::to_string(f_.entityType) +
           " outerDeviceType=" + std::to_string(f_.outerDeviceType) +
           " deviceType=" + std::to_string(f_.deviceType) + (f_.isExcludeFilter ? " exclude" : "") +
           (f_.hasAllQuantifier ? " all" : "") + ">";
}

// Prints one filter per line, indented by four spaces. The separating comma is written ahead of
// each filter from the second on, so the last one has none after it; a null entry keeps its line
// as (null).
std::string PUHomeFilterListDescription(const PUHomeFilterList& filters) {
    if (filters.empty()) return "(\n)";
    std::string out = "(";
    for (size_t i = 0; i < filters.size(); ++i) {
        out += i == 0 ? "\n    " : ",\n    ";
        out += filters[i] ? filters[i]->description() : "(null)";
    }
    return out + "\n)";
}

std::string PUAnnouncementRecord::description() const {
    return "<PUAnnouncementRecord originator=" +
           (originator_ ? originator_->description() : std::string("(null)")) +
           " identifier=" + text(identifier_) +
           " duration=" + (duration_ ? number(*duration_) : std::string("(null)")) + ">";
}

// Shows whether there is a transcription, not its words.
std::string PUAnnouncement::description() const {
    return "<PUAnnouncement identifier=" + text(identifier) +
           " speechDataURL=" + text(speechDataURL) +
           " transcription=" + (speechDataTranscription ? "yes" : "no") + ">";
}

// Frames the class's own part: propertiesDescription() supplies text that begins with a comma, so
// it can follow the shared fields directly. The endpoint shown is the one in _metadata, not the
// separate _endpointId member.
std::string PUIntent::description() const {
    std::string out = std::string("<") + className() + ": identifier=" + text(identifier) +
                      ", idiom=" + PUDeviceIdiomDescription(_idiom) + ", endpointId=" +
                      (_metadata ? text(_metadata->endpointId) : std::string("(null)"));
    return out + propertiesDescription() + ">";
}

// Recipients are given as a count, with an absent list and an empty one both shown as 0; isReply
// keeps its third state, (null) for not given.
std::string PUSendAnnouncementIntent::propertiesDescription() const {
    return ", announcement=" +
           (announcement ? announcement->description() : std::string("(null)")) +
           ", recipients=" + std::to_string(recipients ? recipients->size() : 0) +
           ", isReply=" + (isReply ? (*isReply ? "true" : "false") : "(null)") +
           ", sharedUserID=" + text(sharedUserID);
}

std::string PUReadAnnouncementIntent::propertiesDescription() const {
    return ", startAnnouncementIdentifier=" + text(startAnnouncementIdentifier);
}

std::string PUPlayAnnouncementSoundIntent::propertiesDescription() const {
    return ", soundType=" + std::to_string(soundType) +
           ", audioSessionID=" + std::to_string(audioSessionID);
}

std::string PUIntentResponse::description() const {
    return std::string("<") + className() + ": code=" + std::to_string(code_) +
           ", records=" + (records_ ? std::to_string(records_->size()) : std::string("(null)")) +
           ">";
}

// A reason is printed just for the two kinds tested below, the same test encodeResult makes. The
// list of a disambiguation is printed even when it is empty.
std::string PUIntentResolutionResult::description() const {
    const Value& v = value();
    std::string out = std::string("<") + className() + ": " + PUResolutionKindName(v.kind);
    if (v.kind == PUResolutionKind::UnsupportedForReason ||
        v.kind == PUResolutionKind::ConfirmationRequired)
        out += " reason=" + std::to_string(v.reason);
    if (v.homeFilter) out += " " + v.homeFilter->description();
    if (v.kind == PUResolutionKind::Disambiguation)
        out += " " + PUHomeFilterListDescription(v.homeFilters);
    return out + ">";
}

// By default the extension handles the intent itself. shared_from_this() needs the object to be
// owned by a shared_ptr already, and throws std::bad_weak_ptr otherwise.
std::shared_ptr<PUExtension> PUExtension::handlerForIntent(const PUIntentPtr&) {
    return shared_from_this();
}

std::string PUExtension::description() const {
    char buffer[32];
    // The address tells two live instances of one class apart.
    std::snprintf(buffer, sizeof buffer, "%p", static_cast<const void*>(this));
    return std::string("<") + className() + ": " + buffer + ">";
}
