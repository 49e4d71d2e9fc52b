// The in-process sync state of a secret record and the file names derived from a record ID.
#pragma once

#include <optional>
#include <string>

#include "cirrak/CRRecord.h"

// ".local" and ".cloud".
const char* lg_syncingFileExtension();
const char* lg_syncedFileExtension();
std::string lg_syncingFileName(const CRRecordID& recordID);
std::string lg_syncedFileName(const CRRecordID& recordID);

// Whether the record is known to match its cloud copy (false unless set; never saved).
bool lg_isSynchronized(const CRRecord& record);
void lg_setSynchronized(CRRecord& record, bool synchronized);
// The secret value: held with the record object, else the encrypted field "secretValue".
std::optional<std::string> lg_secretValue(const CRRecord& record);
void lg_setSecretValue(CRRecord& record, const std::optional<std::string>& value);
