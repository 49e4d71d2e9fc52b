/*
 * Archives a playback queue context, which joins a user activity dictionary with a player pointer,
 * and restores it from data. The two free functions are the entry points: each registers the
 * coding classes first and then runs the keyed archiver or unarchiver, which rely on
 * encodeWithCoder and initWithCoder for the fields. A restored context has a player pointer or
 * isn't returned at all.
 */
#include "plavorainterfacekit/PLVPlaybackQueueContext.h"

#include <mutex>

const char* const kPLVPlaybackQueueContextClassName = "PLVPlaybackQueueContext";

namespace {
// Encoding and decoding share these keys, so changing one makes existing archives unreadable or
// loses their activity.
constexpr const char* kUserActivityKey = "userActivityDictionary";
constexpr const char* kPointerKey = "playerPointer";
}  // namespace

std::string PLVPlaybackQueueContext::description() const {
    return "<PLVPlaybackQueueContext: userActivityDictionary=" +
           FKValue(userActivityDictionary).description() +
           " playerPointer=" + (playerPointer ? playerPointer->description() : "(null)") + ">";
}

void PLVPlaybackQueueContext::encodeWithCoder(FKCoder& coder) const {
    coder.encodeObject(FKValue(userActivityDictionary), kUserActivityKey);
    // A context without a pointer can be encoded, but initWithCoder refuses the result.
    if (playerPointer) coder.encodeObject(FKValue(FKObjectPtr(playerPointer)), kPointerKey);
}

std::shared_ptr<PLVPlaybackQueueContext> PLVPlaybackQueueContext::initWithCoder(
    FKDecoder& decoder) {
    auto context = std::make_shared<PLVPlaybackQueueContext>();
    // Lists the classes accepted for the dictionary and its contents. If no dictionary comes back,
    // the activity stays as a new context has it and decoding goes on, unlike a missing pointer.
    FKValue activity = decoder.decodeObjectOfClasses(
        {FKDictionaryClassName, FKArrayClassName, FKStringClassName, FKNumberClassName,
         FKNullClassName, FKDataClassName, FKDateClassName, FKUUIDClassName},
        kUserActivityKey);
    if (const FKDictionary* d = activity.asDictionary()) context->userActivityDictionary = *d;
    FKValue pointer = decoder.decodeObjectOfClass(kPLVPlayerPointerClassName, kPointerKey);
    auto p = pointer.asObject<PLVPlayerPointer>();
    if (!p) return nullptr;  // a context always names its pointer
    // The context gets its own copy and doesn't share the decoder's object.
    context->playerPointer = std::make_shared<PLVPlayerPointer>(*p);
    return context;
}

// Registers the pointer class too, since an archived context contains one. Repeated calls do
// nothing.
void PLVPlaybackQueueContext::registerCodingClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        PLVPlayerPointer::registerCodingClass();
        FKRegisterSecureCodingClass<PLVPlaybackQueueContext>(kPLVPlaybackQueueContextClassName);
    });
}

std::shared_ptr<PLVPlaybackQueueContext> PLVPlaybackQueueContextFromData(const FKData* data) {
    // The size is checked before the unarchiver sees any of the data.
    if (!data || data->empty() || data->size() > kPLVPlaybackQueueContextMaxData) return nullptr;
    PLVPlaybackQueueContext::registerCodingClass();
    FKValue root = FKKeyedUnarchiver::unarchivedObjectOfClasses(
        {kPLVPlaybackQueueContextClassName, kPLVPlayerPointerClassName}, *data);
    auto context = root.asObject<PLVPlaybackQueueContext>();
    if (!context || !context->playerPointer) return nullptr;
    return std::make_shared<PLVPlaybackQueueContext>(*context);
}

// The archiver takes a shared object, so the context is copied first and the caller keeps
// ownership of its own.
std::optional<FKData> PLVPlaybackQueueContextToData(const PLVPlaybackQueueContext& context) {
    PLVPlaybackQueueContext::registerCodingClass();
    return FKKeyedArchiver::archivedDataWithRootObject(
        FKValue(FKObjectPtr(std::make_shared<PLVPlaybackQueueContext>(context))), true);
}
