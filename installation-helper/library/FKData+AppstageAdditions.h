// Atomic writes of data: a fresh file in an item-replacement directory beside the destination,
// given its mode, owner and protection class, written in one write, synced, and renamed over
// the destination.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "fundra/FKError.h"
#include "fundra/FKURL.h"
#include "fundra/FKValue.h"

bool ZT_writeAtomicallyToURL(const FKData& data, const FKURLPtr& url, uint16_t mode, uid_t owner,
                             gid_t group, int protectionClass, bool withBarrier, FKErrorPtr* error);
bool ZT_writeAtomicallyToURL(const FKData& data, const FKURLPtr& url, uint16_t mode, uid_t owner,
                             gid_t group, int protectionClass, FKErrorPtr* error);
bool ZT_writeAtomicallyToURL(const FKData& data, const FKURLPtr& url, uint16_t mode, uid_t owner,
                             gid_t group, FKErrorPtr* error);
bool ZT_writeAtomicallyToURLMatchingCurrentFileMetadata(const FKData& data, const FKURLPtr& url,
                                                        FKErrorPtr* error);
