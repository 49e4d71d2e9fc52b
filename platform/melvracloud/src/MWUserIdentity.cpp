/*
 * Builds identities and request contexts in factories that fill the private field before handing
 * the object out as const; arguments are not checked, so a null identity is stored as it is.
 */
#include "melvracloud/MWUserIdentity.h"

std::shared_ptr<const MWUserIdentity> MWUserIdentity::specificAccountWithQXID(std::string QXID) {
    auto identity = std::make_shared<MWUserIdentity>();
    identity->QXID_ = std::move(QXID);
    return identity;
}

std::string MWUserIdentity::description() const {
    return "<MWUserIdentity: specific account>";
}

std::shared_ptr<const MWStoreRequestContext> MWStoreRequestContext::initWithIdentity(
    std::shared_ptr<const MWUserIdentity> identity) {
    auto context = std::make_shared<MWStoreRequestContext>();
    context->identity_ = std::move(identity);
    return context;
}
