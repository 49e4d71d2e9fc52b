/*
 * Carries a home ID and a home user ID as one archivable value. Both are plain UUIDs, so
 * description and encoding need no null handling, and only the reader has to deal with absence.
 */
#include "provisa/PVSetupBundle.h"

#include "fundra/FKValue.h"

namespace {
const char* const kHomeIDKey = "homeID";
const char* const kHomeUserIDKey = "homeUserID";
}  // namespace

std::string PVSetupBundle::description() const {
    return "<PVSetupBundle: homeID: " + homeID_.UUIDString() +
           " homeUserID: " + homeUserID_.UUIDString() + ">";
}

bool PVSetupBundle::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const PVSetupBundle*>(&other);
    return o && o->homeID_ == homeID_ && o->homeUserID_ == homeUserID_;
}

void PVSetupBundle::encodeWithCoder(FKCoder& coder) const {
    coder.encodeObject(FKValue(homeID_), kHomeIDKey);
    coder.encodeObject(FKValue(homeUserID_), kHomeUserIDKey);
}

std::shared_ptr<PVSetupBundle> PVSetupBundle::initWithCoder(FKDecoder& decoder) {
    auto home = decoder.decodeObjectOfClass(FKUUIDClassName, kHomeIDKey).asUUID();
    auto user = decoder.decodeObjectOfClass(FKUUIDClassName, kHomeUserIDKey).asUUID();
    // Both IDs are required: an archive with only a home ID, or with text in place of a UUID,
    // gives nullptr.
    if (!home || !user) return nullptr;
    return std::make_shared<PVSetupBundle>(*home, *user);
}
