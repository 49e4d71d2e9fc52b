// The unified log: handles by subsystem and category, five levels, printf-style format strings.
//
//     static os_log_t log = os_log_create("com.korvane.provisad", "log");
//     os_log_error(log, "Failed to fetch services %{private}@", error);
//
// Conversions: %d %i %u %x %X %o %c %ld %lld %lu %llu %zu %hhd ... %f %e %g %s %@ %p %%, with
// flags, width and precision ("*" takes an int argument). "%@" prints an object's description():
// any argument with a description() member, or a (shared) pointer to one; UUIDs print their
// UUIDString(); strings print themselves; null and an empty optional print "(null)". Privacy
// markers come right after the "%": "%{public}@",
// "%{private}s", "%{public}d", also within a list ("%{signpost.description:attribute,public}lu").
// "%{bool}d" prints a number as "true" (non-zero) or "false".
//
// Private values print "<private>" unless the device root's log configuration enables private
// data. Without a marker, "%@" and "%s" of a run-time text are private, while numbers and
// string literals (arrays of const char, such as __func__) are public.
//
// Arguments are checked at compile time for being printable, and formatting never reads past
// the arguments given: a missing argument prints "<missing>", extra arguments are ignored, and a
// conversion that does not match its argument prints the argument in its own kind.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

enum os_log_type_t : uint8_t {
    OS_LOG_TYPE_DEFAULT = 0x00,
    OS_LOG_TYPE_INFO = 0x01,
    OS_LOG_TYPE_DEBUG = 0x02,
    OS_LOG_TYPE_ERROR = 0x10,
    OS_LOG_TYPE_FAULT = 0x11,
};

struct os_log_s;
using os_log_t = std::shared_ptr<os_log_s>;

// A handle for the subsystem and category; the same pair gives the same handle.
os_log_t os_log_create(const char* subsystem, const char* category);
// The process's default handle (empty subsystem and category).
const os_log_t& os_log_default();
#define OS_LOG_DEFAULT (::os_log_default())

std::string os_log_get_subsystem(const os_log_t& log);
std::string os_log_get_category(const os_log_t& log);
// True when lines of the level are written for the handle (debug lines only when the log
// configuration asks for them).
bool os_log_type_enabled(const os_log_t& log, os_log_type_t type);

namespace oslog_detail {

struct Argument {
    enum Kind { Signed, Unsigned, Double, Text, Literal, Object, Pointer, Null };
    Kind kind = Null;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    const void* p = nullptr;
    std::string text;
};

template <class T>
concept HasDescription = requires(const T& t) {
    { t.description() } -> std::convertible_to<std::string>;
};
template <class T>
concept PointsToDescription = requires(const T& t) {
    { t->description() } -> std::convertible_to<std::string>;
    { t == nullptr } -> std::convertible_to<bool>;
};

// Identifiers (UUIDs) print their text.
template <class T>
concept HasUUIDString = requires(const T& t) {
    { t.UUIDString() } -> std::convertible_to<std::string>;
};
template <class T>
concept IsOptional = requires(const T& t) {
    { t.has_value() } -> std::convertible_to<bool>;
    *t;
};

template <class T>
Argument makeArgument(T&& value) {
    using U = std::remove_cvref_t<T>;
    using R = std::remove_reference_t<T>;
    Argument a;
    if constexpr (std::is_same_v<U, bool>) {
        a.kind = Argument::Signed;
        a.i = value ? 1 : 0;
    } else if constexpr (std::is_enum_v<U>) {
        if constexpr (std::is_signed_v<std::underlying_type_t<U>>) {
            a.kind = Argument::Signed;
            a.i = static_cast<int64_t>(value);
        } else {
            a.kind = Argument::Unsigned;
            a.u = static_cast<uint64_t>(value);
        }
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        a.kind = Argument::Signed;
        a.i = static_cast<int64_t>(value);
    } else if constexpr (std::is_integral_v<U>) {
        a.kind = Argument::Unsigned;
        a.u = static_cast<uint64_t>(value);
    } else if constexpr (std::is_floating_point_v<U>) {
        a.kind = Argument::Double;
        a.d = static_cast<double>(value);
    } else if constexpr (std::is_array_v<R> &&
                         std::is_same_v<std::remove_extent_t<R>, const char>) {
        // A string literal or another constant text: public by default.
        a.kind = Argument::Literal;
        a.text.assign(value, strnlen(value, std::extent_v<R>));
    } else if constexpr (std::is_array_v<R> && std::is_same_v<std::remove_extent_t<R>, char>) {
        a.kind = Argument::Text;
        a.text.assign(value, strnlen(value, std::extent_v<R>));
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        if (value == nullptr) {
            a.kind = Argument::Null;
        } else {
            a.kind = Argument::Text;
            a.text = value;
        }
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
        a.kind = Argument::Text;
        a.text = std::string(value);
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
        a.kind = Argument::Null;
    } else if constexpr (HasDescription<U>) {
        a.kind = Argument::Object;
        a.text = value.description();
    } else if constexpr (HasUUIDString<U>) {
        a.kind = Argument::Object;
        a.text = value.UUIDString();
    } else if constexpr (IsOptional<U>) {
        if (!value.has_value()) {
            a.kind = Argument::Null;
        } else {
            a = makeArgument(*value);
        }
    } else if constexpr (PointsToDescription<U>) {
        if (value == nullptr) {
            a.kind = Argument::Null;
        } else {
            a.kind = Argument::Object;
            a.text = value->description();
        }
    } else if constexpr (std::is_pointer_v<U>) {
        a.kind = Argument::Pointer;
        a.p = static_cast<const void*>(value);
    } else {
        static_assert(std::is_pointer_v<U>,
                      "log argument must be a number, a text, a pointer or have description()");
    }
    return a;
}

// Formats `format` with the arguments; private values print "<private>" unless
// `privateAllowed`.
std::string format(std::string_view format, std::span<const Argument> arguments,
                   bool privateAllowed);

// True when a line of the level for the handle goes anywhere (output or capture).
bool wanted(const os_log_t& log, os_log_type_t type);
void emit(const os_log_t& log, os_log_type_t type, std::string_view format,
          std::span<const Argument> arguments);

}  // namespace oslog_detail

// Holds the lines this thread writes while it is open and writes them together, one write per
// output, when the outermost batch on the thread closes or `flush` is called: for a burst of lines
// that goes out at once anyway (a request's lines before its reply). A capture hook still sees
// each line as it is logged; a process that ends meanwhile loses what is held.
class LogLineBatch {
  public:
    LogLineBatch();
    ~LogLineBatch();
    LogLineBatch(const LogLineBatch&) = delete;
    LogLineBatch& operator=(const LogLineBatch&) = delete;
    // Writes what this thread holds now (nothing without an open batch).
    static void flush();
};

template <class... Args>
void os_log_with_type(const os_log_t& log, os_log_type_t type, std::string_view format,
                      Args&&... args) {
    if (!oslog_detail::wanted(log, type)) return;
    const std::array<oslog_detail::Argument, sizeof...(Args)> arguments{
        oslog_detail::makeArgument(std::forward<Args>(args))...};
    oslog_detail::emit(log, type, format, arguments);
}

template <class... Args>
void os_log(const os_log_t& log, std::string_view format, Args&&... args) {
    os_log_with_type(log, OS_LOG_TYPE_DEFAULT, format, std::forward<Args>(args)...);
}
template <class... Args>
void os_log_info(const os_log_t& log, std::string_view format, Args&&... args) {
    os_log_with_type(log, OS_LOG_TYPE_INFO, format, std::forward<Args>(args)...);
}
template <class... Args>
void os_log_debug(const os_log_t& log, std::string_view format, Args&&... args) {
    os_log_with_type(log, OS_LOG_TYPE_DEBUG, format, std::forward<Args>(args)...);
}
template <class... Args>
void os_log_error(const os_log_t& log, std::string_view format, Args&&... args) {
    os_log_with_type(log, OS_LOG_TYPE_ERROR, format, std::forward<Args>(args)...);
}
template <class... Args>
void os_log_fault(const os_log_t& log, std::string_view format, Args&&... args) {
    os_log_with_type(log, OS_LOG_TYPE_FAULT, format, std::forward<Args>(args)...);
}
