/*
 * Supplies test fixtures: the keychain file's path, a new self-signed P-256 identity, and a
 * signature check against a certificate's public key. The identity comes back as two DER buffers,
 * which GvdIdentityCreate can read.
 */
#include "guardra/GuardraTesting.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "KeychainFile.h"
#include "OpenSSLHelpers.h"

using namespace guardra_internal;

std::string GuardraTestingKeychainPath() {
    return keychainPath();
}

GuardraTestingIdentity GuardraTestingMakeIdentity(const std::string& commonName) {
    GuardraTestingIdentity out;
    PKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    X509Ptr cert(X509_new());
    if (!key || !cert) return out;
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // Subject and issuer are the same name and the key signs its own certificate. Signing comes
    // last because the signature covers all the fields set before it.
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return out;
    // A null pointer makes OpenSSL allocate the output buffer, which must then go back through
    // OPENSSL_free.
    unsigned char* der = nullptr;
    int length = i2d_X509(cert.get(), &der);
    if (length > 0) out.certificate.assign(der, der + length);
    OPENSSL_free(der);
    unsigned char* pk = nullptr;
    length = i2d_PrivateKey(key.get(), &pk);
    if (length > 0) out.privateKey.assign(pk, pk + length);
    OPENSSL_free(pk);
    return out;
}

bool GuardraTestingVerify(const FKData& certificate, const FKData& data, const FKData& signature) {
    X509Ptr cert = parseCertificate(certificate);
    if (!cert) return false;
    PKeyPtr key(X509_get_pubkey(cert.get()));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!key || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    // OpenSSL answers 1 for a match, 0 for a mismatch and possibly a negative number for an error,
    // so only 1 counts.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(),
                            data.size()) == 1;
}
