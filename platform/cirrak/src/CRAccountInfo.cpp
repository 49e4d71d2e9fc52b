/*
 * Prints account facts and compares two infos by status, both flags and identity_; the printed
 * text omits identity_, so two unequal infos can read the same.
 */
#include "cirrak/CRAccountInfo.h"

std::string CRAccountInfo::description() const {
    return std::string("<CRAccountInfo: accountStatus=") + CRStringFromAccountStatus(status_) +
           ", supportsDeviceToDeviceEncryption=" + (d2d_ ? "YES" : "NO") +
           ", hasValidCredentials=" + (credentials_ ? "YES" : "NO") + ">";
}

bool CRAccountInfo::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const CRAccountInfo*>(&other);
    return o && o->status_ == status_ && o->d2d_ == d2d_ && o->credentials_ == credentials_ &&
           o->identity_ == identity_;
}
