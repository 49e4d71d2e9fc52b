/*
 * Answers assistant preference questions from a JSON file on the device, which is read again on
 * each query, so edits show up without a restart. Both user lookups share lookUp, which finds an
 * entry by identifier in a named table and passes its field to the completion on a global queue.
 * An unreadable file, a missing table and an unknown identifier look alike to the caller: no
 * answer and no error.
 */
#include "provisa/PVAssistantPreferences.h"

#include <algorithm>

#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKProcessShared.h"
#include "fundra/RapidJson.h"
#include "provisa/ProvisaConstants.h"
#include "provisa/ProvisaLog.h"
#include "system/Dispatch.h"

namespace {

constexpr size_t kMaxFixtureBytes = 64 * 1024;
constexpr double kMaxDelaySeconds = 3600;

bool readFixture(FKJsonDocument& doc) {
    auto data = FKReadFile(FKDevicePath("/etc/provisa/assistant.json"), kMaxFixtureBytes);
    if (!data) return false;
    doc.Parse(reinterpret_cast<const char*>(data->data()), data->size());
    return !doc.HasParseError() && doc.IsObject();
}

void lookUp(const char* table, const char* field, const std::string& id,
            PVAssistantPreferences::Completion completion) {
    if (!completion) return;
    FKJsonDocument doc;
    std::optional<std::string> answer;
    FKErrorPtr error;
    double delay = 0;
    if (readFixture(doc) && doc.HasMember(table) && doc[table].IsObject()) {
        const auto& t = doc[table];
        auto it = t.FindMember(id.c_str());
        if (it != t.MemberEnd() && it->value.IsObject()) {
            const auto& e = it->value;
            // A silent entry drops the completion without calling it, so a caller that must finish
            // needs its own timeout.
            if (e.HasMember("silent") && e["silent"].IsBool() && e["silent"].GetBool()) return;
            // Answer and error are read independently, so an entry with both delivers both.
            // Members of the wrong type are ignored.
            if (e.HasMember(field) && e[field].IsString()) answer = e[field].GetString();
            if (e.HasMember("error") && e["error"].IsInt64())
                error = FKError::errorWithDomain(PVErrorDomain, e["error"].GetInt64());
            if (e.HasMember("delay") && e["delay"].IsNumber())
                delay = std::clamp(e["delay"].GetDouble(), 0.0, kMaxDelaySeconds);
        }
    }
    // Captures copies, because the parsed document is destroyed on return while the block may run
    // much later.
    auto deliver = [completion = std::move(completion), answer, error] {
        completion(answer, error);
    };
    auto queue = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    if (delay <= 0) return dispatch_async(queue, deliver);
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(delay * NSEC_PER_SEC)),
                   queue, deliver);
}

}  // namespace

std::shared_ptr<PVAssistantPreferences> PVAssistantPreferences::sharedPreferences() {
    static const auto& instance = FKMakeProcessShared<PVAssistantPreferences>();
    return instance;
}

bool PVAssistantPreferences::isMultiUserEnabledForVesk() {
    FKJsonDocument doc;
    // Requires a JSON true: a missing file, a missing member or a number such as 1 all give false.
    return readFixture(doc) && doc.HasMember("multiUser") && doc["multiUser"].IsBool() &&
           doc["multiUser"].GetBool();
}

void PVAssistantPreferences::getHomeUserIDForSpeaker(const std::string& sharedUserID,
                                                     Completion completion) {
    lookUp("speakers", "homeUserID", sharedUserID, std::move(completion));
}

void PVAssistantPreferences::getSharedUserIDForHomeUser(const std::string& homeUserID,
                                                        Completion completion) {
    lookUp("homeUsers", "sharedUserID", homeUserID, std::move(completion));
}
