// The class operations that make resolution results.

#include "purposa/PUResolutionResult.h"

namespace {

using Value = PUIntentResolutionResult::Value;

// R cannot be deduced from the argument, so callers name it. Because the parameter is a plain
// Value, they can pass a braced list, whose order is kind, reason, announcement, home filter, list
// of home filters. The result is pointer-to-const, so holders that share it cannot change it.
template <class R>
std::shared_ptr<const R> make(Value v) {
    return std::make_shared<const R>(std::move(v));
}

}  // namespace

// The names are string literals, so the returned pointer stays valid for the whole run and must
// not be freed.
const char* PUResolutionKindName(PUResolutionKind kind) {
    switch (kind) {
        case PUResolutionKind::Success:
            return "success";
        case PUResolutionKind::NeedsValue:
            return "needsValue";
        case PUResolutionKind::Unsupported:
            return "unsupported";
        case PUResolutionKind::UnsupportedForReason:
            return "unsupportedForReason";
        case PUResolutionKind::ConfirmationRequired:
            return "confirmationRequired";
        case PUResolutionKind::NotRequired:
            return "notRequired";
        case PUResolutionKind::Disambiguation:
            return "disambiguation";
    }
    // Reached only when kind holds a number that matches no case above, for instance one cast from
    // an integer.
    return "unknown";
}

using AnnouncementResult = PUSendAnnouncementAnnouncementResolutionResult;

AnnouncementResult::Ptr AnnouncementResult::needsValue() {
    return make<AnnouncementResult>({PUResolutionKind::NeedsValue, 0, nullptr, nullptr, {}});
}
AnnouncementResult::Ptr AnnouncementResult::unsupported() {
    return make<AnnouncementResult>({PUResolutionKind::Unsupported, 0, nullptr, nullptr, {}});
}
// The reason is kept unchecked. With a reason of 0 the value differs from that of unsupported()
// only in its kind, so readers must go by the kind.
AnnouncementResult::Ptr AnnouncementResult::unsupportedForReason(int64_t reason) {
    return make<AnnouncementResult>(
        {PUResolutionKind::UnsupportedForReason, reason, nullptr, nullptr, {}});
}
// Both the announcement and the reason are filled here, unlike in the success result, where the
// reason stays 0.
AnnouncementResult::Ptr AnnouncementResult::confirmationRequiredWithAnnouncementToConfirm(
    PUAnnouncementPtr announcement, int64_t reason) {
    return make<AnnouncementResult>(
        {PUResolutionKind::ConfirmationRequired, reason, std::move(announcement), nullptr, {}});
}
AnnouncementResult::Ptr AnnouncementResult::successWithResolvedAnnouncement(
    PUAnnouncementPtr announcement) {
    return make<AnnouncementResult>(
        {PUResolutionKind::Success, 0, std::move(announcement), nullptr, {}});
}

PUHomeFilterResolutionResult::Ptr PUHomeFilterResolutionResult::successWithResolvedHomeFilter(
    PUHomeFilterPtr filter) {
    return make<PUHomeFilterResolutionResult>(
        {PUResolutionKind::Success, 0, nullptr, std::move(filter), {}});
}
// The candidates go into the list slot and the single filter slot stays null, the reverse of the
// success result. An empty list is accepted as it is.
PUHomeFilterResolutionResult::Ptr
PUHomeFilterResolutionResult::disambiguationWithHomeFiltersToDisambiguate(
    PUHomeFilterList filters) {
    return make<PUHomeFilterResolutionResult>(
        {PUResolutionKind::Disambiguation, 0, nullptr, nullptr, std::move(filters)});
}

using RecipientResult = PUSendAnnouncementRecipientResolutionResult;

RecipientResult::Ptr RecipientResult::notRequired() {
    return make<RecipientResult>({PUResolutionKind::NotRequired, 0, nullptr, nullptr, {}});
}
RecipientResult::Ptr RecipientResult::unsupported() {
    return make<RecipientResult>({PUResolutionKind::Unsupported, 0, nullptr, nullptr, {}});
}
RecipientResult::Ptr RecipientResult::unsupportedForReason(int64_t reason) {
    return make<RecipientResult>(
        {PUResolutionKind::UnsupportedForReason, reason, nullptr, nullptr, {}});
}
// Built with make_shared directly, because make returns a pointer to const and wrapped_ has to be
// set after construction. The blank Value is read only if result is null.
RecipientResult::Ptr RecipientResult::initWithHomeFilterResolutionResult(
    PUHomeFilterResolutionResult::Ptr result) {
    auto made = std::make_shared<RecipientResult>(Value{});
    made->wrapped_ = std::move(result);
    return made;
}

// A wrapping result answers with the wrapped result's value, so a wrapped home filter success
// reads as a success carrying that filter. Results built by make have nothing wrapped and give
// their own value. The reference may point into the wrapped result, so keep this object alive
// while using it.
const PUIntentResolutionResult::Value& RecipientResult::value() const {
    return wrapped_ ? wrapped_->value() : PUIntentResolutionResult::value();
}
