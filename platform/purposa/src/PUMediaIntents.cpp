// The media intents' items, resolution results and printed forms.

#include "purposa/PUMediaIntents.h"

#include <cstdio>

#include "purposa/PUMediaIntentHandling.h"

namespace {
// An absent string prints as (null) while an empty one adds nothing, so the two can be told apart
// in the printed forms.
std::string text(const std::optional<std::string>& s) {
    return s ? *s : "(null)";
}
}  // namespace

// The arguments are taken by value and moved into the item. The strings may be absent, and type is
// stored as given, with no range check.
PUMediaItemPtr PUMediaItem::initWithIdentifier(std::optional<std::string> identifier,
                                               std::optional<std::string> title, int64_t type,
                                               std::shared_ptr<const void> artwork,
                                               std::optional<std::string> artist) {
    auto item = std::make_shared<PUMediaItem>();
    item->identifier = std::move(identifier);
    item->title = std::move(title);
    item->type = type;
    item->artwork = std::move(artwork);
    item->artist = std::move(artist);
    return item;
}

// Artist and artwork are left out, so items that differ only in those print the same.
std::string PUMediaItem::description() const {
    return "<PUMediaItem: identifier=" + text(identifier) + ", title=" + text(title) +
           ", type=" + std::to_string(type) + ">";
}

// Every part starts with a comma and a space so that the result can be appended to text already
// begun. A null mediaSearch is left out altogether, whereas the route is always printed: with
// neither set the result is ", mediaRouteId=(null)".
std::string PUMediaIntent::propertiesDescription() const {
    std::string out;
    if (mediaSearch)
        out += ", mediaSearch=<name=" + text(mediaSearch->mediaName) +
               ", type=" + std::to_string(mediaSearch->mediaType) +
               ", identifier=" + text(mediaSearch->mediaIdentifier) + ">";
    out += ", mediaRouteId=" + text(_mediaRouteId);
    return out;
}

PUPlayMediaMediaItemResolutionResult::Ptr
PUPlayMediaMediaItemResolutionResult::successWithResolvedMediaItem(PUMediaItemPtr item) {
    // Only the member that belongs to this result class is filled; the others stay as default
    // construction leaves them.
    Media m;
    m.mediaItem = std::move(item);
    return make(PUResolutionKind::Success, std::move(m));
}

PUPlaybackRepeatModeResolutionResult::Ptr
PUPlaybackRepeatModeResolutionResult::successWithResolvedPlaybackRepeatMode(int64_t mode) {
    Media m;
    m.integer = mode;
    return make(PUResolutionKind::Success, std::move(m));
}

PUBooleanResolutionResult::Ptr PUBooleanResolutionResult::successWithResolvedValue(bool value) {
    Media m;
    m.boolean = value;
    return make(PUResolutionKind::Success, std::move(m));
}

PUPlaybackQueueLocationResolutionResult::Ptr
PUPlaybackQueueLocationResolutionResult::successWithResolvedPlaybackQueueLocation(
    int64_t location) {
    Media m;
    // The location shares the integer member with the repeat mode, so the number alone does not
    // say which of the two it is; the result's class does.
    m.integer = location;
    return make(PUResolutionKind::Success, std::move(m));
}

PUDoubleResolutionResult::Ptr PUDoubleResolutionResult::successWithResolvedValue(double value) {
    Media m;
    m.number = value;
    return make(PUResolutionKind::Success, std::move(m));
}
