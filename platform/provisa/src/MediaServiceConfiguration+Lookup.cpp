/*
 * Answers service lookups and authentication renewals from a user-defaults suite, in which each
 * bundle identifier keys a dictionary describing the reply. A lookup tests for a missing
 * identifier, a missing entry, a set error, silence and an empty answer, in that order, before it
 * builds a MediaService. That service carries the bundle identifier a later renewal uses to find
 * the same entry. Completions go out through a global dispatch queue, so callers must expect them
 * on another thread.
 */
#include "fundra/FKUserDefaults.h"
#include "provisa/MediaServiceConfiguration.h"
#include "system/Dispatch.h"

const char* const kMediaServiceInfoFixtureDomain = "com.korvane.provisa.mediaservices";
const char* const MediaServiceConfigurationErrorDomain = "MediaServiceConfigurationErrorDomain";

namespace {

// An absent key and a value of another type both give nothing. An empty string counts as a value,
// so an empty homeUserID in the entry still replaces the caller's.
std::optional<std::string> text(const FKDictionary& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end() || !it->second.asString()) return std::nullopt;
    return *it->second.asString();
}

std::optional<FKDictionary> fixtureEntry(const std::string& bundleIdentifier) {
    auto suite = FKUserDefaults::initWithSuiteName(kMediaServiceInfoFixtureDomain);
    if (!suite) return std::nullopt;
    return suite->dictionaryForKey(bundleIdentifier);
}

// Null means no error was asked for. The test is for a number and not for a nonzero one, so an
// entry of 0 still produces an error, with code 0.
FKErrorPtr fixtureError(const FKDictionary& d, const char* key, const std::string& what) {
    auto it = d.find(key);
    if (it == d.end() || !it->second.isNumber()) return nullptr;
    return FKError::make(MediaServiceConfigurationErrorDomain, it->second.integerValue(), what);
}

// Keeps the completion off the caller's stack, so a caller holding a lock is not re-entered on its
// own thread. The global queue is concurrent, so completions of separate requests may overlap or
// arrive out of order.
void later(std::function<void()> block) {
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), std::move(block));
}

}  // namespace

void MediaServiceConfiguration::getCachedServiceInfo(
    const std::optional<std::string>& serviceIdentifier,
    const std::optional<std::string>& homeUserID, const std::optional<std::string>&,
    ServiceInfoCompletion completion) {
    if (!serviceIdentifier || serviceIdentifier->empty()) {
        later([completion] {
            completion(nullptr, std::nullopt,
                       FKError::make(MediaServiceConfigurationErrorDomain,
                                     MediaServiceConfigurationErrorNoServiceIdentifier,
                                     "no service identifier"));
        });
        return;
    }
    auto entry = fixtureEntry(*serviceIdentifier);
    if (!entry) {
        later([completion] {
            completion(
                nullptr, std::nullopt,
                FKError::make(MediaServiceConfigurationErrorDomain,
                              MediaServiceConfigurationErrorNoSuchService, "no such service"));
        });
        return;
    }
    if (FKErrorPtr error = fixtureError(*entry, "lookupError", "the service lookup failed")) {
        later([completion, error] { completion(nullptr, std::nullopt, error); });
        return;
    }
    // A lookup that hangs: the completion is never called.
    if (FKValue(*entry).objectForKey("lookupNeverAnswers").boolValue()) return;
    // Delivers no service and no error, so callers cannot take a null error as proof that a
    // service was found.
    if (FKValue(*entry).objectForKey("lookupGivesNothing").boolValue()) {
        later([completion] { completion(nullptr, std::nullopt, nullptr); });
        return;
    }
    auto id = text(*entry, "serviceID");
    // A missing or malformed serviceID does not fail the lookup: a default-constructed FKUUID is
    // used instead.
    auto uuid = id ? FKUUID::initWithUUIDString(*id) : std::nullopt;
    auto service = std::make_shared<MediaService>(uuid.value_or(FKUUID()));
    service->setBundleIdentifier(*serviceIdentifier);
    service->setServiceName(text(*entry, "serviceName").value_or(""));
    service->setConfigPublicKey(text(*entry, "configPublicKey").value_or(""));
    // The entry's user wins over the caller's. With "B" in the entry and "A" passed in, the
    // completion gets "B"; with none in the entry it gets "A".
    std::optional<std::string> user = text(*entry, "homeUserID");
    if (!user) user = homeUserID;
    later([completion, service, user] { completion(service, user, nullptr); });
}

void MediaServiceConfiguration::requestAuthRenewalForMediaService(
    const std::shared_ptr<const MediaService>& service, const std::optional<std::string>&,
    const std::shared_ptr<void>&, RenewalCompletion completion) {
    // A null service and one whose bundle identifier has no entry end in the same "no such
    // service" error.
    auto entry = service ? fixtureEntry(service->bundleIdentifier()) : std::nullopt;
    if (!entry) {
        later([completion] {
            completion(std::nullopt, FKError::make(MediaServiceConfigurationErrorDomain,
                                                   MediaServiceConfigurationErrorNoSuchService,
                                                   "no such service"));
        });
        return;
    }
    // A missing "renewal" dictionary is treated as an empty one, which gives a result without
    // tokens and a null error.
    FKValue renewalValue = FKValue(*entry).objectForKey("renewal");
    const FKDictionary* renewal = renewalValue.asDictionary();
    FKDictionary r = renewal ? *renewal : FKDictionary{};
    // An error does not hold back the result: if the dictionary has both an error and tokens, the
    // completion receives both and has to check the error itself.
    FKErrorPtr error = fixtureError(r, "error", "the renewal failed");
    MediaServiceAuthRenewalResult result;
    result.authCredential.authToken = text(r, "authToken");
    result.authCredential.authHeader = text(r, "authHeader");
    result.authCredential.tokenType = text(r, "tokenType");
    later([completion, result, error] { completion(result, error); });
}
