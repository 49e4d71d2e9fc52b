// Signposts: marks of intervals and events on a log handle, written as log lines of their own
// kind (visible to the capture hook, and in the output when the log configuration writes debug
// lines).
//
//     os_signpost_id_t id = os_signpost_id_generate(log);
//     os_signpost_interval_begin(log, id, "ResolveService");
//     os_signpost_interval_end(log, id, "ResolveService", "Done=%{public}d", 1);
#pragma once

#include <cstdint>

#include "system/Log.h"

using os_signpost_id_t = uint64_t;
inline constexpr os_signpost_id_t OS_SIGNPOST_ID_NULL = 0;
inline constexpr os_signpost_id_t OS_SIGNPOST_ID_INVALID = ~0ull;
inline constexpr os_signpost_id_t OS_SIGNPOST_ID_EXCLUSIVE = 0xEEEEB0B5B2B2EEEEull;

enum os_signpost_type_t : uint8_t {
    OS_SIGNPOST_EVENT = 0x00,
    OS_SIGNPOST_INTERVAL_BEGIN = 0x01,
    OS_SIGNPOST_INTERVAL_END = 0x02,
};

// A new identifier, unique in the process, never NULL, INVALID or EXCLUSIVE.
os_signpost_id_t os_signpost_id_generate(const os_log_t& log);
// An identifier derived from a pointer (the same pointer gives the same identifier).
os_signpost_id_t os_signpost_id_make_with_pointer(const os_log_t& log, const void* pointer);
bool os_signpost_enabled(const os_log_t& log);

namespace oslog_detail {
void emitSignpost(const os_log_t& log, os_signpost_type_t type, os_signpost_id_t id,
                  std::string_view name, std::string_view format,
                  std::span<const Argument> arguments);

template <class... Args>
void signpost(const os_log_t& log, os_signpost_type_t type, os_signpost_id_t id,
              std::string_view name, std::string_view format, Args&&... args) {
    if (!os_signpost_enabled(log)) return;
    const std::array<Argument, sizeof...(Args)> arguments{
        makeArgument(std::forward<Args>(args))...};
    emitSignpost(log, type, id, name, format, arguments);
}
}  // namespace oslog_detail

// The format and its arguments are optional.
template <class... Args>
void os_signpost_interval_begin(const os_log_t& log, os_signpost_id_t id, std::string_view name,
                                std::string_view format = "", Args&&... args) {
    oslog_detail::signpost(log, OS_SIGNPOST_INTERVAL_BEGIN, id, name, format,
                           std::forward<Args>(args)...);
}
template <class... Args>
void os_signpost_interval_end(const os_log_t& log, os_signpost_id_t id, std::string_view name,
                              std::string_view format = "", Args&&... args) {
    oslog_detail::signpost(log, OS_SIGNPOST_INTERVAL_END, id, name, format,
                           std::forward<Args>(args)...);
}
template <class... Args>
void os_signpost_event_emit(const os_log_t& log, os_signpost_id_t id, std::string_view name,
                            std::string_view format = "", Args&&... args) {
    oslog_detail::signpost(log, OS_SIGNPOST_EVENT, id, name, format, std::forward<Args>(args)...);
}
