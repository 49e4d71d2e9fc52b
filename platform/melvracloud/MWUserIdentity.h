// A store user's identity and the request context made from it.
#pragma once

#include <memory>
#include <string>

class MWUserIdentity {
  public:
    // specificAccountWithQXID: — the identity of the store account with that directory identifier.
    static std::shared_ptr<const MWUserIdentity> specificAccountWithQXID(std::string QXID);
    const std::string& QXID() const { return QXID_; }
    // The identifier stays out: "<MWUserIdentity: specific account>".
    std::string description() const;

  private:
    std::string QXID_;
};

class MWStoreRequestContext {
  public:
    // initWithIdentity:
    static std::shared_ptr<const MWStoreRequestContext> initWithIdentity(
        std::shared_ptr<const MWUserIdentity> identity);
    const std::shared_ptr<const MWUserIdentity>& identity() const { return identity_; }

  private:
    std::shared_ptr<const MWUserIdentity> identity_;
};
