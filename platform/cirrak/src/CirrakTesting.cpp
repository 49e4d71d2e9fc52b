/*
 * Gives tests a direct hand on the current device's cloud file: accounts, faults, history, zones,
 * records and the journal. Those calls go through server(), while checkAccountNow() and the
 * held-operation functions pass straight to the runtime. When the cloud file cannot be opened, the
 * functions that need it return false, zero, an empty value or an error, or do nothing.
 */
#include "cirrak/CirrakTesting.h"

#include "Runtime.h"
#include "cirrak/operations/CRModifyRecordsOperation.h"

namespace CirrakTesting {

// Asks again on each call, so a changed device file is followed. currentDevice() returns a device
// even when its server is null, so the pointer can be followed without a check and callers test
// the server.
std::shared_ptr<cirrak::Server> server() {
    FKErrorPtr error;
    return cirrak::currentDevice(&error)->server;
}

namespace {
// Reads the account's facts, lets the caller alter its own field and writes the whole set back, so
// the other facts keep their values. The true argument has an absent account made, as in
// ensureAccount().
bool edit(const std::string& account, const std::function<void(cirrak::AccountFacts&)>& change) {
    auto s = server();
    if (!s) return false;
    auto facts = s->account(account, true);
    if (!facts) return false;
    change(*facts);
    return s->setAccount(*facts);
}
}  // namespace

std::string userRecordName(const std::string& account) {
    auto s = server();
    auto facts = s ? s->account(account, true) : std::nullopt;
    return facts ? facts->userRecordName : std::string();
}

bool setAccountStatus(const std::string& account, int64_t status) {
    return edit(account, [&](cirrak::AccountFacts& f) { f.status = status; });
}
bool setDeviceToDeviceEncryption(const std::string& account, bool supported) {
    return edit(account, [&](cirrak::AccountFacts& f) { f.deviceToDeviceEncryption = supported; });
}
bool setValidCredentials(const std::string& account, bool valid) {
    return edit(account, [&](cirrak::AccountFacts& f) { f.validCredentials = valid; });
}
bool loseIdentity(const std::string& account) {
    auto s = server();
    return s && s->loseIdentity(account);
}
void checkAccountNow() {
    cirrak::checkAccountNow();
}

int64_t addFaultRule(const cirrak::FaultRule& rule) {
    auto s = server();
    return s ? s->addFaultRule(rule) : 0;
}
void removeFaultRules() {
    if (auto s = server()) s->removeFaultRules();
}
void releaseHeldOperations() {
    cirrak::releaseHeldOperations();
}
size_t heldOperationCount() {
    return cirrak::heldOperationCount();
}

bool compactHistory() {
    auto s = server();
    return s && s->compactHistory();
}

bool createPublicZone(const std::string& container, const std::string& zoneName) {
    auto s = server();
    return s && s->createPublicZone(container, CRContainerEnvironmentProduction, zoneName);
}

// Calls the server directly instead of through OperationRunner, so the result is known on return.
// Null means the record was saved.
FKErrorPtr saveRecord(const std::string& container, const std::string& account, int64_t scope,
                      const CRRecordPtr& record) {
    auto s = server();
    if (!s) return CRMakeError(CRErrorInternalError, "No cloud file");
    cirrak::Caller caller{container, CRContainerEnvironmentProduction, account, "fixtures",
                          "fixtures"};
    cirrak::ModifyRequest request;
    request.save = {record};
    request.policy = CRRecordSaveAllKeys;
    cirrak::ModifyResult result;
    cirrak::ItemErrors items;
    // An error of the whole call wins; otherwise the one record sent may still have failed by
    // itself, and its error is the first item's.
    if (FKErrorPtr e = s->modifyRecords(caller, scope, request, &result, &items)) return e;
    return items.empty() ? nullptr : items.front().second;
}

void setJournalEnabled(bool enabled) {
    if (auto s = server()) s->setJournalEnabled(enabled);
}
std::vector<cirrak::JournalEntry> journal() {
    auto s = server();
    return s ? s->journal() : std::vector<cirrak::JournalEntry>{};
}
void clearJournal() {
    if (auto s = server()) s->clearJournal();
}
std::string dump() {
    auto s = server();
    return s ? s->dump() : std::string();
}

}  // namespace CirrakTesting
