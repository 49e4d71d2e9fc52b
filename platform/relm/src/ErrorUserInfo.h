// The user-info entries an error carries across a connection: property-list values only
// (strings, numbers, booleans, data, dates, UUIDs, arrays and dictionaries of them), bounded in
// count, length and depth. The description travels on its own; objects (such as the underlying
// error) stay behind.
#pragma once

#include "fundra/FKValue.h"
#include "relm/relm.h"

namespace fkrelm_detail {

inline constexpr size_t kMaxErrorUserInfoEntries = 32;
inline constexpr size_t kMaxErrorUserInfoDepth = 4;
inline constexpr size_t kMaxErrorUserInfoBytes = 16 * 1024;

// Nothing when no entry may travel.
relm_object_t encodeErrorUserInfo(const FKDictionary& userInfo);
// The entries within bounds; anything else is dropped.
FKDictionary decodeErrorUserInfo(const relm_object_t& value);

}  // namespace fkrelm_detail
