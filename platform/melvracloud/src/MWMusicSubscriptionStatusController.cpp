/*
 * Answers subscription status requests from a JSON fixture. A request is journalled first, then
 * the fixture is read anew, the account's entry becomes a response or an error, and the handler is
 * queued at once or after a delay. The controller itself keeps no state between requests; it
 * shares only the two files with the testing functions at the end.
 */
#include "melvracloud/MWMusicSubscriptionStatusController.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKProcessShared.h"
#include "fundra/FKStandInFiles.h"
#include "fundra/RapidJson.h"
#include "melvracloud/MelvraCloudTesting.h"
#include "system/Dispatch.h"

const char* const MWErrorDomain = "MWErrorDomain";

namespace {

constexpr size_t kMaxFixtureBytes = 64 * 1024;
constexpr double kMaxDelaySeconds = 3600;

std::string fixturePath() {
    return FKDevicePath("/etc/melvracloud/subscriptions.json");
}
std::string journalPath() {
    return FKDevicePath("/var/db/melvracloud/requests.log");
}

}  // namespace

std::shared_ptr<MWMusicSubscriptionStatusRequest>
MWMusicSubscriptionStatusRequest::initWithStoreRequestContext(
    std::shared_ptr<const MWStoreRequestContext> context) {
    auto request = std::make_shared<MWMusicSubscriptionStatusRequest>();
    request->context_ = std::move(context);
    return request;
}

std::shared_ptr<MWMusicSubscriptionStatusController>
MWMusicSubscriptionStatusController::sharedStatusController() {
    static const auto& shared = FKMakeProcessShared<MWMusicSubscriptionStatusController>();
    return shared;
}

void MWMusicSubscriptionStatusController::performSubscriptionStatusRequest(
    const std::shared_ptr<MWMusicSubscriptionStatusRequest>& request,
    std::function<void(std::shared_ptr<const MWMusicSubscriptionStatusResponse>, FKErrorPtr)>
        handler) {
    // Returns before the journal is touched, so a request without a handler is not counted.
    if (!handler) return;
    std::string QXID;
    if (request && request->storeRequestContext() && request->storeRequestContext()->identity())
        QXID = request->storeRequestContext()->identity()->QXID();
    // One line per request: the identifier may not hold a line break.
    if (QXID.find('\n') == std::string::npos) FKAppendLine(journalPath(), QXID);

    std::shared_ptr<MWMusicSubscriptionStatusResponse> response;
    FKErrorPtr error;
    double delay = 0;
    // entry will point into doc, so doc must outlive its use; the queued answer captures only the
    // finished response and error.
    FKJsonDocument doc;
    auto text = FKReadFileUpTo(fixturePath(), kMaxFixtureBytes);
    if (text) doc.Parse(text->data(), text->size());
    const rapidjson::Value* entry = nullptr;
    if (text && !doc.HasParseError() && doc.IsObject()) {
        // The length is passed so that an identifier holding a NUL byte is compared whole.
        auto it = doc.FindMember(rapidjson::Value(QXID.c_str(), rapidjson::SizeType(QXID.size())));
        if (it != doc.MemberEnd() && it->value.IsObject()) entry = &it->value;
    }
    if (entry) {
        auto member = [entry](const char* name) -> const rapidjson::Value* {
            auto it = entry->FindMember(name);
            return it == entry->MemberEnd() ? nullptr : &it->value;
        };
        // Silence wins over every other member, but the request is already in the journal by now.
        if (auto s = member("silent"); s && s->IsBool() && s->GetBool()) return;
        // Non-finite values are kept out because clamp would let a NaN through. A delay of -5
        // becomes 0 and 7200 becomes 3600, which in nanoseconds (3.6e12) fits int64_t easily.
        if (auto d = member("delay"); d && d->IsNumber() && std::isfinite(d->GetDouble()))
            delay = std::clamp(d->GetDouble(), 0.0, kMaxDelaySeconds);
        // An integer error wins over capabilities; an error of another type is ignored and
        // capabilities are still tried.
        if (auto e = member("error"); e && e->IsInt64()) {
            error = FKError::make(MWErrorDomain, e->GetInt64(), "Subscription status unavailable");
        } else if (auto c = member("capabilities"); c && c->IsUint64()) {
            response = std::make_shared<MWMusicSubscriptionStatusResponse>();
            response->subscriptionStatus.capabilities = c->GetUint64();
        }
    }
    // Also catches an entry without a usable member: {"delay": 2} alone gives code 1 after 2 s.
    // From here on exactly one of response and error is set.
    if (!response && !error) error = FKError::make(MWErrorDomain, 1, "Unknown store account");
    auto answer = [handler = std::move(handler), response, error] { handler(response, error); };
    auto queue = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    if (delay > 0)
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(delay * double(NSEC_PER_SEC))),
                       queue, std::move(answer));
    else
        dispatch_async(queue, std::move(answer));
}

void MWTestingWriteSubscriptions(const std::string& json) {
    FKWriteFileAtomically(fixturePath(), json.data(), json.size());
}

size_t MWTestingRequestCount(const std::string& QXID) {
    size_t count = 0;
    auto text = FKReadFileUpTo(journalPath(), 16u << 20).value_or("");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line break still counts; start then passes the end of the text and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        // Compares the whole line, so "A" does not match "AB". With "A\nD\n" the lines compared
        // are [0,1) and [2,3).
        if (text.compare(start, end - start, QXID) == 0) ++count;
        start = end + 1;
    }
    return count;
}

void MWTestingClearRequests() {
    ::unlink(journalPath().c_str());
}
