/*
 * Holds the public record of a service and converts it to and from a keyed archive. A service name
 * and a service ID are required, and both the plain factory and the decoder enforce this through
 * initWithServiceName; the other fields may stay empty. The key strings in encodeWithCoder and
 * initWithCoder must stay identical, or a field is lost on the way back.
 */
#include "provisa/PVPublicDBInfo.h"

#include "fundra/FKValue.h"

std::shared_ptr<PVPublicDBInfo> PVPublicDBInfo::initWithServiceName(std::string serviceName,
                                                                    std::string serviceID) {
    if (serviceName.empty() || serviceID.empty()) return nullptr;
    return std::make_shared<PVPublicDBInfo>(std::move(serviceName), std::move(serviceID));
}

std::string PVPublicDBInfo::description() const {
    return "<PVPublicDBInfo: serviceName: " + serviceName_ + " serviceID: " + serviceID_ + ">";
}

// An object of another class fails the cast and is unequal. A field added to the class must be
// added here too, or records that differ only in it compare equal.
bool PVPublicDBInfo::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const PVPublicDBInfo*>(&other);
    return o && o->serviceName_ == serviceName_ && o->serviceID_ == serviceID_ &&
           o->recordName_ == recordName_ && o->serviceType_ == serviceType_ &&
           o->bundleIDS_ == bundleIDS_ && o->serviceIconPath_ == serviceIconPath_ &&
           o->configurationPublicKey_ == configurationPublicKey_;
}

void PVPublicDBInfo::encodeWithCoder(FKCoder& coder) const {
    coder.encodeObject(FKValue(serviceName_), "serviceName");
    coder.encodeObject(FKValue(serviceID_), "serviceID");
    coder.encodeObject(FKValue(recordName_), "recordName");
    coder.encodeObject(FKValue(serviceType_), "serviceType");
    FKArray ids;
    for (const auto& b : bundleIDS_) ids.push_back(FKValue(b));
    coder.encodeObject(FKValue(std::move(ids)), "bundleIDS");
    coder.encodeObject(FKValue(serviceIconPath_), "serviceIconPath");
    coder.encodeObject(FKValue(configurationPublicKey_), "configurationPublicKey");
}

std::shared_ptr<PVPublicDBInfo> PVPublicDBInfo::initWithCoder(FKDecoder& decoder) {
    // A missing entry and one that is not a string both become an empty string, so the caller
    // cannot tell them apart.
    auto text = [&](const char* key) {
        FKValue v = decoder.decodeObjectOfClass(FKStringClassName, key);
        return v.asString() ? *v.asString() : std::string();
    };
    // An archive without "serviceID" yields an empty ID here, so the factory returns null and the
    // whole decode fails; a missing "recordName" merely leaves that field empty.
    auto info = initWithServiceName(text("serviceName"), text("serviceID"));
    if (!info) return nullptr;
    info->recordName_ = text("recordName");
    info->serviceType_ = text("serviceType");
    // Both the array and its string elements are named as expected classes. Elements that are not
    // strings are skipped, not treated as a failure.
    FKValue ids = decoder.decodeObjectOfClasses({FKArrayClassName, FKStringClassName}, "bundleIDS");
    if (ids.asArray())
        for (const auto& b : *ids.asArray())
            if (b.asString()) info->bundleIDS_.push_back(*b.asString());
    info->serviceIconPath_ = text("serviceIconPath");
    info->configurationPublicKey_ = text("configurationPublicKey");
    return info;
}
