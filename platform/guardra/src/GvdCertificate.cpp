/*
 * Turns DER bytes into certificate, key and identity objects and signs data with a private key.
 * The objects keep only bytes; OpenSSL structures are parsed from them when needed and freed on
 * return. GvdIdentityCreate is the strict way in, since it proves that key and certificate belong
 * together, while the constructors check nothing.
 */
#include "guardra/GvdCertificate.h"

#include <openssl/x509.h>

#include "OpenSSLHelpers.h"

using namespace guardra_internal;

namespace guardra_internal {

X509Ptr parseCertificate(const FKData& der) {
    // The limit is 1,048,576 bytes, which also keeps the cast to long below in range.
    if (der.empty() || der.size() > (1u << 20)) return nullptr;
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
    // d2i_X509 moves p past what it read, so a p short of the end means trailing bytes. An
    // 800-byte certificate followed by one more byte is refused.
    if (cert && p != der.data() + der.size()) return nullptr;
    return cert;
}

PKeyPtr parsePrivateKey(const FKData& der) {
    if (der.empty() || der.size() > (1u << 20)) return nullptr;
    const unsigned char* p = der.data();
    return PKeyPtr(d2i_AutoPrivateKey(nullptr, &p, long(der.size())));
}

std::optional<FKData> sign(EVP_PKEY* key, const FKData& data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx) return std::nullopt;
    int type = EVP_PKEY_get_base_id(key);
    // The Edwards-curve schemes hash the message themselves, and OpenSSL wants a null digest for
    // them.
    const EVP_MD* md =
        (type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448) ? nullptr : EVP_sha256();
    if (EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1) return std::nullopt;
    size_t length = 0;
    if (EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1)
        return std::nullopt;
    FKData signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1)
        return std::nullopt;
    // The first EVP_DigestSign call gives only an upper bound. For P-256 that is 72 bytes, while
    // an actual signature may take 70, so the unused tail must be cut off.
    signature.resize(length);
    return signature;
}

}  // namespace guardra_internal

std::string GvdCertificate::description() const {
    // The question mark stays when the bytes do not parse, because the constructor accepts any
    // data.
    std::string subject = "?";
    if (X509Ptr cert = parseCertificate(der_)) {
        char buffer[256];
        if (X509_NAME_oneline(X509_get_subject_name(cert.get()), buffer, sizeof buffer))
            subject = buffer;
    }
    return "<GvdCertificate: " + subject + ">";
}

bool GvdCertificate::isEqual(const FKObject& other) const {
    auto o = dynamic_cast<const GvdCertificate*>(&other);
    return o && o->der_ == der_;
}

bool GvdKey::isEqual(const FKObject& other) const {
    auto o = dynamic_cast<const GvdKey*>(&other);
    return o && o->pkcs8_ == pkcs8_;
}

std::string GvdIdentity::description() const {
    return "<GvdIdentity: " + (certificate_ ? certificate_->description() : "(null)") + ">";
}

bool GvdIdentity::isEqual(const FKObject& other) const {
    auto o = dynamic_cast<const GvdIdentity*>(&other);
    // An identity lacking either half equals nothing, not even itself.
    return o && certificate_ && o->certificate_ && key_ && o->key_ &&
           certificate_->isEqual(*o->certificate_) && key_->isEqual(*o->key_);
}

GvdCertificateRef GvdCertificateCreateWithData(const FKData& der) {
    if (!parseCertificate(der)) return nullptr;
    return std::make_shared<GvdCertificate>(der);
}

std::optional<FKData> GvdCertificateCopyData(const GvdCertificateRef& certificate) {
    if (!certificate) return std::nullopt;
    return certificate->der();
}

GvdIdentityRef GvdIdentityCreate(const FKData& certificateDER, const FKData& privateKeyDER) {
    X509Ptr cert = parseCertificate(certificateDER);
    PKeyPtr key = parsePrivateKey(privateKeyDER);
    if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1) return nullptr;
    // Whichever encoding the key came in, it is written out again as PKCS #8, the form GvdKey
    // holds.
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        EVP_PKEY2PKCS8(key.get()), PKCS8_PRIV_KEY_INFO_free);
    if (!info) return nullptr;
    unsigned char* out = nullptr;
    int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out);
    if (length <= 0) return nullptr;
    FKData pkcs8(out, out + length);
    // OpenSSL's buffer holds the unencrypted key, so it is wiped as well as freed once the copy is
    // made.
    OPENSSL_clear_free(out, size_t(length));
    return std::make_shared<GvdIdentity>(std::make_shared<GvdCertificate>(certificateDER),
                                         std::make_shared<GvdKey>(std::move(pkcs8)));
}

OSStatus GvdIdentityCopyCertificate(const GvdIdentityRef& identity,
                                    GvdCertificateRef* certificate) {
    if (!identity || !certificate || !identity->certificate()) return errGvdParam;
    *certificate = identity->certificate();
    return errGvdSuccess;
}

OSStatus GvdIdentityCopyPrivateKey(const GvdIdentityRef& identity, GvdKeyRef* key) {
    if (!identity || !key || !identity->privateKey()) return errGvdParam;
    *key = identity->privateKey();
    return errGvdSuccess;
}
