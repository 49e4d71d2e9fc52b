// Error records of the installation library: domain, code and a user-information map with the
// description, the underlying error, the raising routine's name and a location number.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ZTLog.h"
#include "fundra/FKError.h"
#include "inventra/ZTErrors.h"

// Builds the library's error records, with or without a log line. The templates turn a format and
// its arguments into one description and pass it to the matching V function, which needs no
// template and takes the description by pointer, null meaning none. The macros sit on top and fill
// in the calling routine and line, so most of a record's origin comes for free at the call site.
FKErrorPtr _CreateErrorV(std::string_view routine, int64_t location, std::string_view domain,
                         int64_t code, FKErrorPtr underlying, const FKDictionary* userInfo,
                         const std::string* description);
// The same record and one level-3 line "%d: %@" or "%d: %@ (%@:%ld %@)".
FKErrorPtr _CreateAndLogErrorV(std::string_view routine, int64_t location, std::string_view domain,
                               int64_t code, FKErrorPtr underlying, const FKDictionary* userInfo,
                               const std::string* description);

// Uses the log's own formatter instead of printf, so C++ values such as std::string can be passed
// directly for %@.
template <class... Args>
std::string ZTFormat(std::string_view format, Args&&... args) {
    // A call with no extra arguments gives a std::array of size 0, which is valid, so a plain text
    // needs no overload of its own.
    const std::array<oslog_detail::Argument, sizeof...(Args)> arguments{
        oslog_detail::makeArgument(std::forward<Args>(args))...};
    return oslog_detail::format(format, arguments, /*privateAllowed=*/true);
}

template <class... Args>
FKErrorPtr _CreateError(std::string_view routine, int64_t location, std::string_view domain,
                        int64_t code, FKErrorPtr underlying, const FKDictionary* userInfo,
                        const char* format, Args&&... args) {
    // A null format means no description: the record is still created, and any further arguments
    // are ignored.
    if (format == nullptr) {
        return _CreateErrorV(routine, location, domain, code, std::move(underlying), userInfo,
                             nullptr);
    }
    // The text lives in this local only until the call below returns, so _CreateErrorV must not
    // keep the pointer it is given.
    std::string description = ZTFormat(format, std::forward<Args>(args)...);
    return _CreateErrorV(routine, location, domain, code, std::move(underlying), userInfo,
                         &description);
}

// Takes the same arguments as _CreateError, so switching a call between silent and logged changes
// only the name.
template <class... Args>
FKErrorPtr _CreateAndLogError(std::string_view routine, int64_t location, std::string_view domain,
                              int64_t code, FKErrorPtr underlying, const FKDictionary* userInfo,
                              const char* format, Args&&... args) {
    // Tested before formatting, because ZTFormat would otherwise build a string_view from a null
    // pointer, which is undefined.
    if (format == nullptr) {
        return _CreateAndLogErrorV(routine, location, domain, code, std::move(underlying), userInfo,
                                   nullptr);
    }
    std::string description = ZTFormat(format, std::forward<Args>(args)...);
    return _CreateAndLogErrorV(routine, location, domain, code, std::move(underlying), userInfo,
                               &description);
}

// True for ZTInstallerErrorDomain codes 11, 12 and 35.
bool _IsMalformedBundleError(const FKErrorPtr& error);

// Shorthands with the calling routine and line.
#define ZTCreateError(domain, code, underlying, userInfo, ...) \
    ::_CreateError(ZT_ROUTINE, __LINE__, (domain), (code), (underlying), (userInfo), __VA_ARGS__)
// __LINE__ expands where the macro is used, so the location is the caller's line and shifts when
// code above it moves. The variadic part needs at least a format; pass nullptr for no description,
// since leaving it out would end the call in a stray comma.
#define ZTCreateAndLogError(domain, code, underlying, userInfo, ...)                       \
    ::_CreateAndLogError(ZT_ROUTINE, __LINE__, (domain), (code), (underlying), (userInfo), \
                         __VA_ARGS__)

// The POSIX error of errno value err with a description.
template <class... Args>
FKErrorPtr ZTPosixError(std::string_view routine, int64_t location, int err, const char* format,
                        Args&&... args) {
    // The errno value becomes the code unchanged, so err 2 gives code 2 in FKPOSIXErrorDomain,
    // with no underlying error and no log line. Save errno before calls that may overwrite it.
    return _CreateError(routine, location, FKPOSIXErrorDomain, err, nullptr, nullptr, format,
                        std::forward<Args>(args)...);
}
