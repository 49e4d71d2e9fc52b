#include "provisa/PVDDefaultsInfo.h"

#include "provisa/ProvisaConstants.h"

namespace {
const char* const kServiceKey = "service";
const char* const kHomeIDKey = "homeID";
const char* const kHomeUserIDKey = "homeUserID";
const char* const kRecordNameKey = "recordName";
const char* const kRecordTypeKey = "recordType";
const char* const kRecordZoneNameKey = "recordZoneName";

std::string DecodeString(FKDecoder& decoder, const char* key) {
    FKValue value = decoder.decodeObjectOfClass(FKStringClassName, key);
    const std::string* text = value.asString();
    return text ? *text : std::string();
}
}  // namespace

std::shared_ptr<PVDDefaultsInfo> PVDDefaultsInfo::initWithService(
    std::shared_ptr<const MediaService> service, FKUUID homeID, FKUUID homeUserID) {
    if (!service) return nullptr;
    return std::make_shared<PVDDefaultsInfo>(std::move(service), homeID, homeUserID);
}

std::string PVDDefaultsInfo::className() const {
    return kPVDDefaultsInfoClassName;
}

std::string PVDDefaultsInfo::description() const {
    return "<PVDDefaultsInfo: recordName: " + recordName_ + " recordType: " + recordType_ +
           " zone: " + recordZoneName_ + " homeID: " + homeID_.UUIDString() +
           " homeUserID: " + homeUserID_.UUIDString() +
           " service: " + (service_ ? service_->description() : std::string("(null)")) + ">";
}

bool PVDDefaultsInfo::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const PVDDefaultsInfo*>(&other);
    return o &&
           (o->service_ == service_ ||
            (o->service_ && service_ && o->service_->isEqual(*service_))) &&
           o->homeID_ == homeID_ && o->homeUserID_ == homeUserID_ &&
           o->recordName_ == recordName_ && o->recordType_ == recordType_ &&
           o->recordZoneName_ == recordZoneName_;
}

void PVDDefaultsInfo::encodeWithCoder(FKCoder& coder) const {
    if (service_) {
        coder.encodeObject(FKValue(std::static_pointer_cast<const FKObject>(service_)),
                           kServiceKey);
    }
    coder.encodeObject(FKValue(homeID_), kHomeIDKey);
    coder.encodeObject(FKValue(homeUserID_), kHomeUserIDKey);
    coder.encodeObject(FKValue(recordName_), kRecordNameKey);
    coder.encodeObject(FKValue(recordType_), kRecordTypeKey);
    coder.encodeObject(FKValue(recordZoneName_), kRecordZoneNameKey);
}

std::shared_ptr<PVDDefaultsInfo> PVDDefaultsInfo::initWithCoder(FKDecoder& decoder) {
    auto service =
        decoder.decodeObjectOfClass(kMediaServiceClassName, kServiceKey).asObject<MediaService>();
    auto homeID = decoder.decodeObjectOfClass(FKUUIDClassName, kHomeIDKey).asUUID();
    auto homeUserID = decoder.decodeObjectOfClass(FKUUIDClassName, kHomeUserIDKey).asUUID();
    if (!service || !homeID || !homeUserID) return nullptr;
    auto info = initWithService(std::move(service), *homeID, *homeUserID);
    info->setRecordName(DecodeString(decoder, kRecordNameKey));
    info->setRecordType(DecodeString(decoder, kRecordTypeKey));
    info->setRecordZoneName(DecodeString(decoder, kRecordZoneNameKey));
    return info;
}
