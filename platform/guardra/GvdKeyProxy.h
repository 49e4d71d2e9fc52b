// A key proxy lets another process use an identity's private key without holding it: the proxy
// listens on an anonymous relm listener whose endpoint it hands out, and signs what its clients
// send with the key.
//
// Requests (dictionaries): "gvd-operation" (string) "sign" with "gvd-data" (data to sign, at most
// 1 MiB), signed with SHA-256 (RSA PKCS #1 v1.5, ECDSA) or as it is (Ed25519), or "certificate".
// Replies: "gvd-status" (signed 64-bit, a keychain status) and "gvd-signature" or
// "gvd-certificate-data" (data).
#pragma once

#include <memory>

#include "guardra/GvdCertificate.h"
#include "relm/relm.h"

inline constexpr const char* kGvdKeyProxyOperationKey = "gvd-operation";
inline constexpr const char* kGvdKeyProxyOperationSign = "sign";
inline constexpr const char* kGvdKeyProxyOperationCertificate = "certificate";
inline constexpr const char* kGvdKeyProxyDataKey = "gvd-data";
inline constexpr const char* kGvdKeyProxyStatusKey = "gvd-status";
inline constexpr const char* kGvdKeyProxySignatureKey = "gvd-signature";
inline constexpr const char* kGvdKeyProxyCertificateDataKey = "gvd-certificate-data";

class GvdKeyProxy {
  public:
    // A proxy for the identity's key; null when the identity has no usable key or the listener
    // cannot be made.
    static std::shared_ptr<GvdKeyProxy> initWithIdentity(const GvdIdentityRef& identity);
    ~GvdKeyProxy();

    // A connectable endpoint of the proxy's listener (a new object on every call).
    relm_object_t endpoint() const;
    const GvdIdentityRef& identity() const { return identity_; }

    struct State;
    GvdKeyProxy(GvdIdentityRef identity, std::shared_ptr<State> state, relm_connection_t listener);

  private:
    GvdIdentityRef identity_;
    std::shared_ptr<State> state_;
    relm_connection_t listener_;
};
