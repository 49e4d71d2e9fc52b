// Certificates, identities (a certificate with its private key) and keys, as reference objects
// that travel in keychain queries and results. Descriptions never show key material.
#pragma once

#include <memory>
#include <string>

#include "fundra/FKObject.h"
#include "fundra/FKValue.h"
#include "guardra/GvdItem.h"

class GvdCertificate final : public FKObject {
  public:
    explicit GvdCertificate(FKData der) : der_(std::move(der)) {}
    const FKData& der() const { return der_; }
    std::string className() const override { return "GvdCertificate"; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

  private:
    FKData der_;
};

// A private key (PKCS #8, DER).
class GvdKey final : public FKObject {
  public:
    explicit GvdKey(FKData pkcs8) : pkcs8_(std::move(pkcs8)) {}
    const FKData& pkcs8() const { return pkcs8_; }
    std::string className() const override { return "GvdKey"; }
    std::string description() const override { return "<GvdKey>"; }
    bool isEqual(const FKObject& other) const override;

  private:
    FKData pkcs8_;
};

class GvdIdentity final : public FKObject {
  public:
    GvdIdentity(std::shared_ptr<const GvdCertificate> certificate,
                std::shared_ptr<const GvdKey> key)
        : certificate_(std::move(certificate)), key_(std::move(key)) {}
    const std::shared_ptr<const GvdCertificate>& certificate() const { return certificate_; }
    const std::shared_ptr<const GvdKey>& privateKey() const { return key_; }
    std::string className() const override { return "GvdIdentity"; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

  private:
    std::shared_ptr<const GvdCertificate> certificate_;
    std::shared_ptr<const GvdKey> key_;
};

using GvdCertificateRef = std::shared_ptr<const GvdCertificate>;
using GvdIdentityRef = std::shared_ptr<const GvdIdentity>;
using GvdKeyRef = std::shared_ptr<const GvdKey>;

// A certificate from DER bytes; null when the bytes are not a certificate.
GvdCertificateRef GvdCertificateCreateWithData(const FKData& der);
// The certificate's DER bytes; nothing for a null certificate.
std::optional<FKData> GvdCertificateCopyData(const GvdCertificateRef& certificate);
// An identity from a certificate and a private key (PKCS #8 or traditional DER); null when either
// cannot be read or the key does not belong to the certificate.
GvdIdentityRef GvdIdentityCreate(const FKData& certificateDER, const FKData& privateKeyDER);
OSStatus GvdIdentityCopyCertificate(const GvdIdentityRef& identity, GvdCertificateRef* certificate);
OSStatus GvdIdentityCopyPrivateKey(const GvdIdentityRef& identity, GvdKeyRef* key);
