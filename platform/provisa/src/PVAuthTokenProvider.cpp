#include "provisa/PVAuthTokenProvider.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKProcessShared.h"
#include "fundra/RapidJson.h"
#include "provisa/PVAuthTokenProviderTesting.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

namespace {

constexpr size_t kMaxFixtureBytes = 64 * 1024;
constexpr size_t kMaxTokenBytes = 4096;
constexpr double kMaxDelaySeconds = 3600;
const char* const kFetchCall = "fetchAuthTokens";
const char* const kValidateCall = "validateConfigurationResource";

struct Testing {
    std::mutex mu;
    std::map<std::string, FKErrorPtr> faults;
    std::vector<std::string> journal;
};
Testing& testing() {
    static Testing t;
    return t;
}

// Records the call and answers the fault set for it, if any.
FKErrorPtr recordCall(const char* call, const std::shared_ptr<const MediaService>& service) {
    auto& t = testing();
    std::lock_guard<std::mutex> lock(t.mu);
    t.journal.push_back(std::string(call) + " " +
                        (service ? service->serviceID().UUIDString() : std::string("(null)")));
    auto it = t.faults.find(call);
    return it == t.faults.end() ? nullptr : it->second;
}

// The fixture entry of the service, answered through `entry`; false when there is none.
struct Entry {
    std::string accessToken, refreshToken, tokenType;
    FKErrorPtr error, validateError;
    double delay = 0;
};

FKErrorPtr readError(const rapidjson::Value& v) {
    if (!v.IsObject() || !v.HasMember("code") || !v["code"].IsInt64()) return nullptr;
    std::string domain = PVErrorDomain;
    if (v.HasMember("domain") && v["domain"].IsString() && v["domain"].GetStringLength() <= 256)
        domain = v["domain"].GetString();
    return FKError::errorWithDomain(domain, v["code"].GetInt64());
}

std::optional<Entry> lookUp(const FKUUID& serviceID) {
    auto data = FKReadFile(FKDevicePath("/etc/provisa/auth-tokens.json"), kMaxFixtureBytes);
    if (!data) return std::nullopt;
    FKJsonDocument doc;
    doc.Parse(reinterpret_cast<const char*>(data->data()), data->size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("services") ||
        !doc["services"].IsObject())
        return std::nullopt;
    const auto& services = doc["services"];
    for (auto it = services.MemberBegin(); it != services.MemberEnd(); ++it) {
        auto id = FKUUID::initWithUUIDString(it->name.GetString());
        if (!id || *id != serviceID || !it->value.IsObject()) continue;
        const auto& e = it->value;
        Entry entry;
        auto text = [&](const char* key, std::string& out) {
            if (e.HasMember(key) && e[key].IsString() && e[key].GetStringLength() <= kMaxTokenBytes)
                out = e[key].GetString();
        };
        text("accessToken", entry.accessToken);
        text("refreshToken", entry.refreshToken);
        text("tokenType", entry.tokenType);
        if (e.HasMember("error")) entry.error = readError(e["error"]);
        if (e.HasMember("validateError")) entry.validateError = readError(e["validateError"]);
        if (e.HasMember("delay") && e["delay"].IsNumber())
            entry.delay = std::clamp(e["delay"].GetDouble(), 0.0, kMaxDelaySeconds);
        return entry;
    }
    return std::nullopt;
}

void deliver(double delay, dispatch_block_t block) {
    auto queue = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    if (delay <= 0) return dispatch_async(queue, std::move(block));
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(delay * NSEC_PER_SEC)),
                   queue, std::move(block));
}

FKErrorPtr missingService() {
    return FKError::make(PVErrorDomain, PVErrorNotAvailable, "No auth tokens for the service");
}

}  // namespace

std::shared_ptr<PVAuthTokenProvider> PVAuthTokenProvider::sharedProvider() {
    static const auto& instance = FKMakeProcessShared<PVAuthTokenProvider>();
    return instance;
}

void PVAuthTokenProvider::fetchAuthTokensForMediaService(
    const std::shared_ptr<const MediaService>& service, const std::optional<std::string>&,
    TokensCompletion completion) {
    if (!completion) return;
    FKErrorPtr fault = recordCall(kFetchCall, service);
    if (!service) {
        return deliver(0, [completion] {
            completion(nullptr, FKError::make(PVErrorDomain, PVErrorInvalidArgument,
                                              "No media service given"));
        });
    }
    auto entry = lookUp(service->serviceID());
    double delay = entry ? entry->delay : 0;
    FKErrorPtr error = fault ? fault : !entry ? missingService() : entry->error;
    std::shared_ptr<MediaService> answer;
    if (!error) {
        answer = service->copy();
        answer->setAccessToken(entry->accessToken);
        answer->setRefreshToken(entry->refreshToken);
        answer->setTokenType(entry->tokenType);
        auto credential = std::make_shared<PLVAuthenticationCredential>();
        credential->accessToken = entry->accessToken;
        credential->refreshToken = entry->refreshToken;
        credential->tokenType = entry->tokenType;
        answer->setAuthCredential(std::move(credential));
    }
    deliver(delay, [completion, answer, error] { completion(answer, error); });
}

void PVAuthTokenProvider::validateConfigurationResourceForMediaService(
    const std::shared_ptr<const MediaService>& service, const std::optional<std::string>&,
    ValidationCompletion completion) {
    if (!completion) return;
    FKErrorPtr fault = recordCall(kValidateCall, service);
    std::optional<Entry> entry = service ? lookUp(service->serviceID()) : std::nullopt;
    FKErrorPtr error =
        fault      ? fault
        : !service ? FKError::make(PVErrorDomain, PVErrorInvalidArgument, "No media service given")
        : !entry   ? missingService()
                   : entry->validateError;
    deliver(entry ? entry->delay : 0, [completion, error] { completion(!error, error); });
}

namespace PVAuthTokenProviderTesting {

void failCall(const std::string& call, FKErrorPtr error) {
    auto& t = testing();
    std::lock_guard<std::mutex> lock(t.mu);
    t.faults[call] = std::move(error);
}

std::vector<std::string> journal() {
    auto& t = testing();
    std::lock_guard<std::mutex> lock(t.mu);
    return t.journal;
}

void reset() {
    auto& t = testing();
    std::lock_guard<std::mutex> lock(t.mu);
    t.faults.clear();
    t.journal.clear();
}

}  // namespace PVAuthTokenProviderTesting
