/*
 * Derives identity details of a process from a message's connection, an audit token or a pid.
 */
#include "plexon/PXSigning.h"

#include <unistd.h>

#include <fstream>

#include "Digest.h"
#include "fundra/FKFileManager.h"
#include "libproc/ProcessPath.h"
#include "relm/EntitlementTable.h"

std::string PXCopySigningIdentifierForRelmMessage(const relm_object_t& message) {
    relm_connection_t c = relm_dictionary_get_remote_connection(message);
    return c ? relm_connection_copy_signing_identifier(c) : std::string();
}

uid_t PXUIDForAuditToken(const relm_audit_token_t& token) {
    // The second word of the token holds the user id.
    return uid_t(token.val[1]);
}

FKValue px_copy_signature_info_for_pid(pid_t pid) {
    if (pid <= 0) return {};
    std::string exe = proc_pidpath_string(pid);
    // The digest covers the bytes behind /proc/<pid>/exe, while the entitlement lookup below goes
    // by path.
    std::optional<FKData> bytes =
        FKReadFile("/proc/" + std::to_string(pid) + "/exe", 256u << 20, nullptr);
    if (!bytes) return {};
    FKData digest = plexon_internal::sha256(*bytes);
    // Keeps the first 20 of the 32 SHA-256 bytes as the unique identifier.
    digest.resize(20);
    FKDictionary info{{"SourceAppUniqueIdentifier", FKValue(std::move(digest))}};
    if (const relm::EntitlementRecord* record = relm::EntitlementTable::current()->lookup(exe))
        if (!record->signingIdentifier.empty())
            info["SourceAppSigningIdentifier"] = FKValue(record->signingIdentifier);
    return FKValue(std::move(info));
}
