/*
 * Turns a JSON fixture into account objects, dropping what does not fit instead of failing as a
 * whole. The test writer and the reader build their path through the same function, so a written
 * fixture shows up in the next accounts() call, with no cache to reset.
 */
#include "accora/AQAccountStore.h"

#include "accora/AccoraTesting.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKProcessShared.h"
#include "fundra/FKStandInFiles.h"
#include "fundra/RapidJson.h"

namespace {

constexpr size_t kMaxFixtureBytes = 64 * 1024;
constexpr size_t kMaxAccounts = 256;
constexpr size_t kMaxUsersPerAccount = 64;

std::string fixturePath() {
    return FKDevicePath("/etc/accora/accounts.json");
}

}  // namespace

std::shared_ptr<AQAccountStore> AQAccountStore::defaultStore() {
    static const auto& store = FKMakeProcessShared<AQAccountStore>();
    return store;
}

// Missing text, a parse error or a wrong top-level shape all give an empty list, the same result
// as a fixture without accounts.
std::vector<std::shared_ptr<const AQAccount>> AQAccountStore::accounts() const {
    std::vector<std::shared_ptr<const AQAccount>> out;
    auto text = FKReadFileUpTo(fixturePath(), kMaxFixtureBytes);
    if (!text) return out;
    FKJsonDocument doc;
    doc.Parse(text->data(), text->size());
    if (doc.HasParseError() || !doc.IsObject()) return out;
    auto list = doc.FindMember("accounts");
    if (list == doc.MemberEnd() || !list->value.IsArray()) return out;
    for (const auto& e : list->value.GetArray()) {
        // Counts accepted accounts, so skipped entries do not use up the limit.
        if (out.size() == kMaxAccounts) break;
        if (!e.IsObject()) continue;
        auto name = e.FindMember("username");
        if (name == e.MemberEnd() || !name->value.IsString()) continue;
        auto account = std::make_shared<AQAccount>();
        account->username_ = name->value.GetString();
        // An optional member of the wrong type is ignored and the default stays: a numeric QXID
        // leaves the identifier empty.
        if (auto q = e.FindMember("QXID"); q != e.MemberEnd() && q->value.IsString())
            account->QXID_ = q->value.GetString();
        if (auto a = e.FindMember("active"); a != e.MemberEnd() && a->value.IsBool())
            account->active_ = a->value.GetBool();
        if (auto u = e.FindMember("homeUserIdentifiers");
            u != e.MemberEnd() && u->value.IsArray()) {
            for (const auto& id : u->value.GetArray()) {
                if (account->homeUsers_.size() == kMaxUsersPerAccount) break;
                if (!id.IsString()) continue;
                // Text that is not a UUID is skipped and does not count towards the user limit.
                if (auto uuid = FKUUID::initWithUUIDString(id.GetString()))
                    account->homeUsers_.push_back(*uuid);
            }
        }
        out.push_back(std::move(account));
    }
    return out;
}

void AQTestingWriteAccounts(const std::string& json) {
    FKWriteFileAtomically(fixturePath(), json.data(), json.size());
}
