/*
 * Creates, compares and archives a media service record. Encoding and decoding share one set of
 * key strings, so a field added to one side needs the same key on the other. Empty texts and lists
 * are left out of the archive and read back as empty, while a service identifier is required. The
 * authentication configuration and credential are nested as separately archived data, which their
 * own classes produce and read.
 */
#include "provisa/MediaService.h"

#include "provisa/ProvisaConstants.h"

namespace {
// These strings are the archive format. Renaming one leaves that field unread in archives written
// earlier, and renaming this first one makes their whole decode return null.
const char* const kServiceIDKey = "serviceID";
const char* const kServiceNameKey = "serviceName";
const char* const kRemovableKey = "isServiceRemovable";
const char* const kListeningHistoryKey = "updateListeningHistoryEnabled";
const char* const kAuthFatalErrorKey = "authFatalError";
const char* const kAccessTokenKey = "accessToken";
const char* const kRefreshTokenKey = "refreshToken";
const char* const kTokenTypeKey = "tokenType";
const char* const kAccountNameKey = "accountName";
const char* const kConfigURLKey = "configURL";
const char* const kServiceTypeKey = "serviceType";
const char* const kAlternatesKey = "alternateBundleIdentifiers";
const char* const kBundleIdentifierKey = "bundleIdentifier";
const char* const kConfigPublicKeyKey = "configPublicKey";
const char* const kRemoteIconURLKey = "remoteIconURL";
const char* const kIconImageURLKey = "iconImageURL";
const char* const kAuthConfigurationKey = "authConfigurationData";
const char* const kAuthCredentialKey = "authCredentialData";
// Longest list of alternate bundle identifiers an archive may hold.
constexpr size_t kMaxAlternates = 64;

void encodeText(FKCoder& coder, const std::string& text, const char* key) {
    if (!text.empty()) coder.encodeObject(FKValue(text), key);
}
}  // namespace

// Null when the text yields no UUID, so callers must test the result before use.
std::shared_ptr<MediaService> MediaService::initWithMediaServiceIdentifier(
    std::string_view uuidText) {
    auto id = FKUUID::initWithUUIDString(uuidText);
    return id ? std::make_shared<MediaService>(*id) : nullptr;
}

std::string MediaService::className() const {
    return kMediaServiceClassName;
}

// Shows identity and the fatal-error flag, and leaves out tokens, account name and keys. Keep it
// so when adding fields, since descriptions tend to end up in logs.
std::string MediaService::description() const {
    std::string d = "<MediaService: serviceID: " + serviceID_.UUIDString();
    if (!serviceName_.empty()) d += " serviceName: " + serviceName_;
    if (authFatalError_) d += " authFatalError: YES";
    return d + ">";
}

// Identity is the serviceID alone: two records with the same identifier but different names or
// tokens are equal, so this cannot be used to detect a changed field.
bool MediaService::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const MediaService*>(&other);
    return o && o->serviceID_ == serviceID_;
}

void MediaService::encodeWithCoder(FKCoder& coder) const {
    coder.encodeObject(FKValue(serviceID_), kServiceIDKey);
    if (!serviceName_.empty()) coder.encodeObject(FKValue(serviceName_), kServiceNameKey);
    coder.encodeBool(isServiceRemovable_, kRemovableKey);
    coder.encodeBool(updateListeningHistoryEnabled_, kListeningHistoryKey);
    coder.encodeBool(authFatalError_, kAuthFatalErrorKey);
    if (!accessToken_.empty()) coder.encodeObject(FKValue(accessToken_), kAccessTokenKey);
    if (!refreshToken_.empty()) coder.encodeObject(FKValue(refreshToken_), kRefreshTokenKey);
    if (!tokenType_.empty()) coder.encodeObject(FKValue(tokenType_), kTokenTypeKey);
    encodeText(coder, accountName_, kAccountNameKey);
    encodeText(coder, configURL_, kConfigURLKey);
    encodeText(coder, serviceType_, kServiceTypeKey);
    encodeText(coder, bundleIdentifier_, kBundleIdentifierKey);
    encodeText(coder, configPublicKey_, kConfigPublicKeyKey);
    encodeText(coder, remoteIconURL_, kRemoteIconURLKey);
    encodeText(coder, iconImageURL_, kIconImageURLKey);
    if (!alternates_.empty()) {
        FKArray list;
        for (const auto& b : alternates_) list.emplace_back(b);
        coder.encodeObject(FKValue(std::move(list)), kAlternatesKey);
    }
    // When archivedData gives nothing, the key is left out and the rest of the service is still
    // encoded; decoding then leaves this member unset.
    if (authConfiguration_)
        if (auto data = authConfiguration_->archivedData())
            coder.encodeObject(FKValue(std::move(*data)), kAuthConfigurationKey);
    if (authCredential_)
        if (auto data = authCredential_->archivedData())
            coder.encodeObject(FKValue(std::move(*data)), kAuthCredentialKey);
}

std::shared_ptr<MediaService> MediaService::initWithCoder(FKDecoder& decoder) {
    auto serviceID = decoder.decodeObjectOfClass(FKUUIDClassName, kServiceIDKey).asUUID();
    if (!serviceID) return nullptr;
    auto service = std::make_shared<MediaService>(*serviceID);
    // Turns an absent text into an empty string, matching the encoder, which omits empty texts.
    auto text = [&](const char* key) {
        FKValue v = decoder.decodeObjectOfClass(FKStringClassName, key);
        return v.asString() ? *v.asString() : std::string();
    };
    service->serviceName_ = text(kServiceNameKey);
    // The flag is overwritten just when the archive holds the key, so without it the value set at
    // construction stays. The two flags after it have no such test and take whatever the decoder
    // returns for their keys.
    if (decoder.containsValueForKey(kRemovableKey))
        service->isServiceRemovable_ = decoder.decodeBoolForKey(kRemovableKey);
    service->updateListeningHistoryEnabled_ = decoder.decodeBoolForKey(kListeningHistoryKey);
    service->authFatalError_ = decoder.decodeBoolForKey(kAuthFatalErrorKey);
    service->accessToken_ = text(kAccessTokenKey);
    service->refreshToken_ = text(kRefreshTokenKey);
    service->tokenType_ = text(kTokenTypeKey);
    service->accountName_ = text(kAccountNameKey);
    service->configURL_ = text(kConfigURLKey);
    service->serviceType_ = text(kServiceTypeKey);
    service->bundleIdentifier_ = text(kBundleIdentifierKey);
    service->configPublicKey_ = text(kConfigPublicKeyKey);
    service->remoteIconURL_ = text(kRemoteIconURLKey);
    service->iconImageURL_ = text(kIconImageURLKey);
    // Both classes are named because the array is the container and the strings are its entries.
    FKValue alternates =
        decoder.decodeObjectOfClasses({FKArrayClassName, FKStringClassName}, kAlternatesKey);
    // A list of 64 entries is kept, but one of 65 is dropped whole, leaving no alternates while
    // the service itself still decodes. Within an accepted list, entries that are not strings are
    // skipped one by one.
    if (const FKArray* list = alternates.asArray(); list && list->size() <= kMaxAlternates)
        for (const auto& b : *list)
            if (b.asString()) service->alternates_.push_back(*b.asString());
    // Absent data comes back empty, which the two tests below read as "no such object".
    auto data = [&](const char* key) {
        FKValue v = decoder.decodeObjectOfClass(FKDataClassName, key);
        return v.asData() ? *v.asData() : FKData();
    };
    // A blob that cannot be unarchived leaves a null configuration and does not fail the service;
    // the credential is handled the same way.
    if (FKData d = data(kAuthConfigurationKey); !d.empty())
        service->authConfiguration_ = PLVAuthenticationConfiguration::unarchivedFromData(d);
    if (FKData d = data(kAuthCredentialKey); !d.empty())
        service->authCredential_ = PLVAuthenticationCredential::unarchivedFromData(d);
    return service;
}
