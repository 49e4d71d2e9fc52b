/*
 * Imports PKCS#12 files into the keychain and lists the identities held there. An import parses
 * the file with OpenSSL, re-encodes the key and certificates as DER, and adds them as keychain
 * items in the kPXIdentityAccessGroup group. Both directions work with persistent references: the
 * import returns them, and the listing can be narrowed to one of them.
 */
#include "plexon/PXIdentityKeychainItem.h"

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

#include "guardra/GvdCertificate.h"
#include "guardra/GvdItem.h"

namespace {

constexpr size_t kMaxPKCS12Bytes = 1u << 20;

// Turns an OpenSSL free function into a stateless unique_ptr deleter, so every early return
// releases the object.
template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using P12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// Frees the certificates along with the stack. The wrapper gives sk_X509_pop_free the
// single-argument form that Deleter needs.
void freeCertStack(STACK_OF(X509) * s) {
    sk_X509_pop_free(s, X509_free);
}

FKData der(X509* cert) {
    unsigned char* out = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, which is why it must be
    // released with OPENSSL_free after copying.
    int n = i2d_X509(cert, &out);
    if (n <= 0) return {};
    FKData d(out, out + n);
    OPENSSL_free(out);
    return d;
}

FKData pkcs8(EVP_PKEY* key) {
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>
        info(EVP_PKEY2PKCS8(key));
    if (!info) return {};
    unsigned char* out = nullptr;
    int n = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out);
    if (n <= 0) return {};
    FKData d(out, out + n);
    // The buffer holds the unencrypted private key, so it is wiped before being returned to the
    // allocator.
    OPENSSL_cleanse(out, size_t(n));
    OPENSSL_free(out);
    return d;
}

std::string commonName(X509* cert) {
    // The zeroed buffer makes a certificate without a common name yield an empty string; longer
    // names are cut to 255 bytes.
    char buf[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
    return buf;
}

// Adds the item (or finds the same one) and answers its persistent reference.
std::optional<FKData> addItem(const char* cls, const FKValue& ref, const std::string& label) {
    FKDictionary add{{kGvdClass, FKValue(cls)},
                     {kGvdAttrAccessGroup, FKValue(kPXIdentityAccessGroup)},
                     {kGvdAttrLabel, FKValue(label)},
                     {kGvdValueRef, ref},
                     {kGvdReturnPersistentRef, FKValue(true)}};
    FKValue result;
    OSStatus status = GvdItemAdd(add, &result);
    if (status == errGvdDuplicateItem) {
        FKDictionary q = add;
        // The lookup after a duplicate reuses the add dictionary without the value itself, so it
        // matches on class, access group and label and still asks for a persistent reference.
        q.erase(kGvdValueRef);
        status = GvdItemCopyMatching(q, &result);
    }
    if (status != errGvdSuccess || !result.isData()) return std::nullopt;
    return *result.asData();
}

}  // namespace

// Returns the identity's reference first, followed by those of the extra certificates. An empty
// vector means that nothing usable was parsed or the identity couldn't be stored.
std::vector<FKData> PXIdentityKeychainItem::importPKCS12Data(const FKData& data,
                                                             const std::string& passphrase) {
    if (data.empty() || data.size() > kMaxPKCS12Bytes) return {};
    // d2i_PKCS12 advances the pointer it is given, so it gets a local copy.
    const unsigned char* p = data.data();
    P12Ptr p12(d2i_PKCS12(nullptr, &p, long(data.size())));
    if (!p12) return {};
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    STACK_OF(X509)* rawCA = nullptr;
    if (PKCS12_parse(p12.get(), passphrase.c_str(), &rawKey, &rawCert, &rawCA) != 1) return {};
    // PKCS12_parse hands over ownership of all three results, so they are wrapped before the first
    // return that could leak them.
    KeyPtr key(rawKey);
    CertPtr cert(rawCert);
    std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCertStack>> ca(rawCA);
    if (!key || !cert) return {};
    std::vector<FKData> refs;
    GvdIdentityRef identity = GvdIdentityCreate(der(cert.get()), pkcs8(key.get()));
    if (!identity) return {};
    auto first = addItem(kGvdClassIdentity, FKValue(std::const_pointer_cast<GvdIdentity>(identity)),
                         commonName(cert.get()));
    if (!first) return {};
    refs.push_back(*first);
    for (int i = 0; ca && i < sk_X509_num(ca.get()); ++i) {
        X509* c = sk_X509_value(ca.get(), i);
        GvdCertificateRef certificate = GvdCertificateCreateWithData(der(c));
        // From here the identity is already stored, so an extra certificate that fails is skipped
        // and doesn't undo the import.
        if (!certificate) continue;
        if (auto r = addItem(kGvdClassCertificate,
                             FKValue(std::const_pointer_cast<GvdCertificate>(certificate)),
                             commonName(c)))
            refs.push_back(*r);
    }
    return refs;
}

FKValue PXIdentityKeychainItem::copyIdentities(const std::optional<FKData>& reference,
                                               int64_t domain) {
    // Only domain 0 is served; any other value gives an empty result.
    if (domain != 0) return {};
    FKDictionary q{{kGvdClass, FKValue(kGvdClassIdentity)},
                   {kGvdAttrAccessGroup, FKValue(kPXIdentityAccessGroup)},
                   {kGvdReturnAttributes, FKValue(true)},
                   {kGvdReturnPersistentRef, FKValue(true)},
                   {kGvdMatchLimit, FKValue(kGvdMatchLimitAll)}};
    FKValue result;
    if (GvdItemCopyMatching(q, &result) != errGvdSuccess || !result.isArray()) return {};
    FKArray out;
    for (const FKValue& item : *result.asArray()) {
        FKValue ref = item.objectForKey(kGvdValuePersistentRef);
        // The query fetches every identity in the group, and the optional reference is compared
        // here.
        if (!ref.isData() || (reference && *ref.asData() != *reference)) continue;
        FKValue label = item.objectForKey(kGvdAttrLabel);
        out.emplace_back(FKDictionary{{"persistent-reference", ref},
                                      {"label", label.isString() ? label : FKValue("")}});
    }
    // No match is reported as an empty value, not as an empty array.
    if (out.empty()) return {};
    return FKValue(std::move(out));
}
