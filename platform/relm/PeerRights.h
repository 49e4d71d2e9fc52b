// A peer's flag rights: an entitlement counts only when the device's entitlement table grants it
// with the boolean true; a false, a text, a list or no value grants nothing.
#pragma once

#include "relm/relm.h"

namespace relm {

// True when the table grants the peer of `connection` the flag `entitlement` (false for no
// connection or no name).
inline bool holdsTrueEntitlement(const relm_connection_t& connection, const char* entitlement) {
    if (!connection || !entitlement) return false;
    relm_object_t value = relm_connection_copy_entitlement_value(connection, entitlement);
    return value && relm_get_type(value) == RELM_TYPE_BOOL && relm_bool_get_value(value);
}

}  // namespace relm
