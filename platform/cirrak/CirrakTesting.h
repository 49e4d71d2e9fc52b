// Testing face of the cloud framework: the server of the current device root's cloud file with
// its account edits, fault rules, held calls, history compaction, fixtures, journal and dump.
// Tests and cirrakctl only; production code never includes it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cirrak/server/Server.h"

namespace CirrakTesting {

// The server of the cloud file that the current device root names (nullptr when it cannot be
// opened).
std::shared_ptr<cirrak::Server> server();

// Accounts: made on first use; the edits tell running processes (CRAccountChangedNotification).
std::string userRecordName(const std::string& account);
bool setAccountStatus(const std::string& account, int64_t status);
bool setDeviceToDeviceEncryption(const std::string& account, bool supported);
bool setValidCredentials(const std::string& account, bool valid);
bool loseIdentity(const std::string& account);
// Re-reads the device's account at once instead of waiting for the file watch.
void checkAccountNow();

// Fault rules (shared by every process on the cloud file) and held calls (this process).
int64_t addFaultRule(const cirrak::FaultRule& rule);
void removeFaultRules();
void releaseHeldOperations();
size_t heldOperationCount();

bool compactHistory();

// Fixtures: a public zone, and a record written as `account` into a database (synchronous).
bool createPublicZone(const std::string& container, const std::string& zoneName);
FKErrorPtr saveRecord(const std::string& container, const std::string& account, int64_t scope,
                      const CRRecordPtr& record);

void setJournalEnabled(bool enabled);
std::vector<cirrak::JournalEntry> journal();
void clearJournal();

std::string dump();

}  // namespace CirrakTesting
