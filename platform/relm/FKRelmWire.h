// The message form of protocol calls, for tools that speak to protocol services without the
// protocol's C++ class (relmctl): a call is {"relm-selector": <selector>, "relm-arguments":
// [<encoded arguments>]}; its reply is {"relm-arguments": [...]} or {"relm-error": {"domain",
// "code", "description"}}. Archived arguments (objects, property-list values) are data holding
// a secure keyed archive.
#pragma once

namespace fkrelm_wire {

inline constexpr const char* kSelectorKey = "relm-selector";
inline constexpr const char* kArgumentsKey = "relm-arguments";
inline constexpr const char* kErrorKey = "relm-error";

}  // namespace fkrelm_wire
