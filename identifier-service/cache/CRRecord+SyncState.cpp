/*
 * Keeps a record's secret and sync flag on the record object, and derives its two possible file
 * names from the record name, so "abc" gives "abc.local" while unsynchronized and "abc.cloud" once
 * synchronized.
 */
#include "CRRecord+SyncState.h"

namespace {
constexpr const char* kSynchronizedKey = "lg_isSynchronized";
constexpr const char* kSecretValueKey = "lg_secretValue";
constexpr const char* kSecretValueField = "secretValue";
}  // namespace

const char* lg_syncingFileExtension() {
    return ".local";
}
const char* lg_syncedFileExtension() {
    return ".cloud";
}
std::string lg_syncingFileName(const CRRecordID& recordID) {
    return recordID.recordName() + lg_syncingFileExtension();
}
std::string lg_syncedFileName(const CRRecordID& recordID) {
    return recordID.recordName() + lg_syncedFileExtension();
}

bool lg_isSynchronized(const CRRecord& record) {
    return record.localValue(kSynchronizedKey).boolValue();
}

void lg_setSynchronized(CRRecord& record, bool synchronized) {
    record.setLocalValue(kSynchronizedKey, FKValue(synchronized));
}

std::optional<std::string> lg_secretValue(const CRRecord& record) {
    FKValue held = record.localValue(kSecretValueKey);
    if (const std::string* s = held.asString()) return *s;
    FKValue field = record.encryptedValues().objectForKey(kSecretValueField);
    if (const std::string* s = field.asString()) return *s;
    return std::nullopt;
}

// Both places are written, also for nullopt: lg_secretValue falls back to the encrypted field when
// the local value is no string, so clearing the local value alone would bring the old secret back.
void lg_setSecretValue(CRRecord& record, const std::optional<std::string>& value) {
    FKValue v = value ? FKValue(*value) : FKValue();
    record.encryptedValues().setObject(kSecretValueField, v);
    record.setLocalValue(kSecretValueKey, v);
}
