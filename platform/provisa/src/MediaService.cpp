#include "provisa/MediaService.h"

#include "provisa/ProvisaConstants.h"

namespace {
const char* const kServiceIDKey = "serviceID";
const char* const kServiceNameKey = "serviceName";
const char* const kRemovableKey = "isServiceRemovable";
const char* const kListeningHistoryKey = "updateListeningHistoryEnabled";
const char* const kAuthFatalErrorKey = "authFatalError";
const char* const kAccessTokenKey = "accessToken";
const char* const kRefreshTokenKey = "refreshToken";
const char* const kTokenTypeKey = "tokenType";
}  // namespace

std::string MediaService::className() const {
    return kMediaServiceClassName;
}

std::string MediaService::description() const {
    std::string d = "<MediaService: serviceID: " + serviceID_.UUIDString();
    if (!serviceName_.empty()) d += " serviceName: " + serviceName_;
    if (authFatalError_) d += " authFatalError: YES";
    return d + ">";
}

bool MediaService::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const MediaService*>(&other);
    return o && o->serviceID_ == serviceID_;
}

void MediaService::encodeWithCoder(FKCoder& coder) const {
    coder.encodeObject(FKValue(serviceID_), kServiceIDKey);
    if (!serviceName_.empty()) coder.encodeObject(FKValue(serviceName_), kServiceNameKey);
    coder.encodeBool(isServiceRemovable_, kRemovableKey);
    coder.encodeBool(updateListeningHistoryEnabled_, kListeningHistoryKey);
    coder.encodeBool(authFatalError_, kAuthFatalErrorKey);
    if (!accessToken_.empty()) coder.encodeObject(FKValue(accessToken_), kAccessTokenKey);
    if (!refreshToken_.empty()) coder.encodeObject(FKValue(refreshToken_), kRefreshTokenKey);
    if (!tokenType_.empty()) coder.encodeObject(FKValue(tokenType_), kTokenTypeKey);
}

std::shared_ptr<MediaService> MediaService::initWithCoder(FKDecoder& decoder) {
    auto serviceID = decoder.decodeObjectOfClass(FKUUIDClassName, kServiceIDKey).asUUID();
    if (!serviceID) return nullptr;
    auto service = std::make_shared<MediaService>(*serviceID);
    auto text = [&](const char* key) {
        FKValue v = decoder.decodeObjectOfClass(FKStringClassName, key);
        return v.asString() ? *v.asString() : std::string();
    };
    service->serviceName_ = text(kServiceNameKey);
    if (decoder.containsValueForKey(kRemovableKey))
        service->isServiceRemovable_ = decoder.decodeBoolForKey(kRemovableKey);
    service->updateListeningHistoryEnabled_ = decoder.decodeBoolForKey(kListeningHistoryKey);
    service->authFatalError_ = decoder.decodeBoolForKey(kAuthFatalErrorKey);
    service->accessToken_ = text(kAccessTokenKey);
    service->refreshToken_ = text(kRefreshTokenKey);
    service->tokenType_ = text(kTokenTypeKey);
    return service;
}
