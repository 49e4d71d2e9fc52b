/*
 * Prints, compares and archives a change token held as raw bytes. What encodeWithCoder() stores
 * under "data" is what initWithCoder() reads back.
 */
#include "cirrak/CRServerChangeToken.h"

#include "cirrak/CRRecordZoneID.h"

std::string CRServerChangeToken::description() const {
    return "<CRServerChangeToken: " + std::to_string(data_.size()) + " bytes>";
}

bool CRServerChangeToken::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const CRServerChangeToken*>(&other);
    return o && o->data_ == data_;
}

void CRServerChangeToken::encodeWithCoder(FKCoder& coder) const {
    coder.encodeObject(FKValue(data_), "data");
}

std::shared_ptr<CRServerChangeToken> CRServerChangeToken::initWithCoder(FKDecoder& decoder) {
    FKValue v = decoder.decodeObjectOfClass(FKDataClassName, "data");
    const FKData* d = v.asData();
    // A missing value, one that is not data, an empty one or one over kMaxBytes gives null;
    // exactly kMaxBytes bytes still decode.
    if (!d || d->empty() || d->size() > kMaxBytes) return nullptr;
    return std::make_shared<CRServerChangeToken>(*d);
}
