// Signing information of peers and processes.
#pragma once

#include <sys/types.h>

#include <string>

#include "fundra/FKValue.h"
#include "relm/relm.h"

// The signing identifier that the entitlement table records for the sender of a message, or "".
std::string PXCopySigningIdentifierForRelmMessage(const relm_object_t& message);
// The effective user id of an audit token.
uid_t PXUIDForAuditToken(const relm_audit_token_t& token);
// {"SourceAppSigningIdentifier": string (when the entitlement table names one),
//  "SourceAppUniqueIdentifier": data (the code-directory hash: the first 20 bytes of the SHA-256
//  of the executable)} for the process, or nothing when its executable cannot be read.
FKValue px_copy_signature_info_for_pid(pid_t pid);
