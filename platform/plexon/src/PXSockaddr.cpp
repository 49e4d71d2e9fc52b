/*
 * Passes the record and its length unchanged to Corvex's validity check.
 */
#include "plexon/PXSockaddr.h"

#include "corvex/Corvex.h"

bool px_is_sockaddr_valid(const void* record, size_t length) {
    return cv_record_is_valid(record, length);
}
