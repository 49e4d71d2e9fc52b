#include "provisa/MediaService.h"

#include "provisa/ProvisaConstants.h"

namespace {
const char* const kServiceIDKey = "serviceID";
}

std::string MediaService::className() const {
    return kMediaServiceClassName;
}

std::string MediaService::description() const {
    return "<MediaService: serviceID: " + serviceID_.UUIDString() + ">";
}

bool MediaService::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const MediaService*>(&other);
    return o && o->serviceID_ == serviceID_;
}

void MediaService::encodeWithCoder(FKCoder& coder) const {
    coder.encodeObject(FKValue(serviceID_), kServiceIDKey);
}

std::shared_ptr<MediaService> MediaService::initWithCoder(FKDecoder& decoder) {
    auto serviceID = decoder.decodeObjectOfClass(FKUUIDClassName, kServiceIDKey).asUUID();
    if (!serviceID) return nullptr;
    return std::make_shared<MediaService>(*serviceID);
}
