// Small owners of libcrypto objects.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "fundra/FKValue.h"

namespace guardra_internal {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

X509Ptr parseCertificate(const FKData& der);
// PKCS #8 or traditional DER.
PKeyPtr parsePrivateKey(const FKData& der);
// The signature of data with the key: SHA-256 for RSA and EC keys, none for Ed25519. Nothing
// on failure.
std::optional<FKData> sign(EVP_PKEY* key, const FKData& data);

}  // namespace guardra_internal
