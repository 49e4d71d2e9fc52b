/*
 * Answers which home user a shared or recognised user is, from a JSON fixture that is read again
 * on each request. Both public methods lead to one helper, which reads and parses on the caller's
 * thread and then hands the outcome to a global queue, where the completion runs.
 */
#include "helpora/HLMultiUserConnection.h"

#include <fstream>
#include <sstream>

#include "fundra/DeviceRoot.h"
#include "fundra/RapidJson.h"
#include "system/Dispatch.h"

const char* const HLErrorDomain = "HLErrorDomain";

std::shared_ptr<HLInstanceContext> HLInstanceContext::defaultContext() {
    return std::make_shared<HLInstanceContext>(std::nullopt);
}

std::shared_ptr<HLInstanceContext> HLInstanceContext::initWithEndpointUUID(const FKUUID& endpoint) {
    return std::make_shared<HLInstanceContext>(endpoint);
}

std::shared_ptr<HLMultiUserConnection> HLMultiUserConnection::initWithConnectionFactory(
    HLInstanceContextPtr context) {
    return std::make_shared<HLMultiUserConnection>(std::move(context));
}

namespace {

// 1 << 20 is 1,048,576 bytes; a longer file is cut off there.
constexpr std::streamsize kMaxFixture = 1 << 20;

// The answer for a shared user (or, with none, the recognised user) from the fixture.
void answer(const std::optional<std::string>& sharedUser, HLMultiUserConnection::Completion done) {
    std::ifstream in(FKDevicePath("/var/db/helpora/fixture.json"));
    std::string text(size_t(kMaxFixture), '\0');
    in.read(text.data(), kMaxFixture);
    // gcount gives the bytes really read. A missing file gives 0, so the text is empty, the parse
    // yields no object and the request ends in "No such user".
    text.resize(size_t(in.gcount()));
    FKJsonDocument d;
    // The iterative parser does not recurse, so deeply nested input cannot exhaust the call stack.
    d.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    std::optional<std::string> user;
    FKErrorPtr error;
    auto member = [&](const char* key) -> const rapidjson::Value* {
        if (!d.IsObject()) return nullptr;
        auto m = d.FindMember(key);
        return m == d.MemberEnd() ? nullptr : &m->value;
    };
    auto errorCode = [&](const rapidjson::Value* v) -> FKErrorPtr {
        // A code that is not an integer counts as no error, and the lookup goes on to the user.
        if (!v || !v->IsInt64()) return nullptr;
        return FKError::make(
            HLErrorDomain, v->GetInt64(),
            "The multi-user service failed (" + std::to_string(v->GetInt64()) + ")");
    };
    if (sharedUser) {
        // Errors are looked up first and win: with "errors": {"u": 7} and "sharedUsers": {"u":
        // "h"}, a request for "u" fails with code 7.
        const rapidjson::Value* errors = member("errors");
        if (errors && errors->IsObject() && errors->HasMember(sharedUser->c_str()))
            error = errorCode(&(*errors)[sharedUser->c_str()]);
        const rapidjson::Value* users = member("sharedUsers");
        if (!error && users && users->IsObject() && users->HasMember(sharedUser->c_str()) &&
            (*users)[sharedUser->c_str()].IsString())
            user = (*users)[sharedUser->c_str()].GetString();
    } else {
        error = errorCode(member("recognizedUserError"));
        const rapidjson::Value* recognized = member("recognizedUser");
        if (!error && recognized && recognized->IsString()) user = recognized->GetString();
    }
    // From here exactly one of user and error is set.
    if (!user && !error) error = FKError::make(HLErrorDomain, 1, "No such user");
    // The block owns the completion and copies of the outcome, so it does not need the connection
    // to live until it runs.
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0),
                   [done = std::move(done), user, error] { done(user, error); });
}

}  // namespace

void HLMultiUserConnection::getHomeUserIdForSharedUserId(const std::string& sharedUserId,
                                                         Completion completion) {
    answer(sharedUserId, std::move(completion));
}

void HLMultiUserConnection::getHomeUserIdOfRecognizedUserWithCompletion(Completion completion) {
    answer(std::nullopt, std::move(completion));
}
