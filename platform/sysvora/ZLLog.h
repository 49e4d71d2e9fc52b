// The system-services disk log. A handle has a name and a level; a line is written when there is
// no handle or the handle's level is at least the line's level (3 errors, 5 notices, 7 debug).
// With disk logging enabled a handle writes to a file that rotates: when the next line would
// pass the size, "<path>" becomes "<path>.0", "<path>.0" becomes "<path>.1", and so on, keeping N
// files in all. Lines without a handle, and lines of a handle without disk logging, go to
// standard error.
//
// The device root's "/etc/sysvora/levels.plist" (a dictionary of handle name -> integer) raises
// the level a handle is opened with.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "system/Log.h"

struct ZLLogHandle;
using zl_log_t = std::shared_ptr<ZLLogHandle>;

// A handle of the name at the level (raised by the device root's setting), or nothing when the
// name is empty.
zl_log_t ZLLogOpen(const char* name, int level);
// Sends the handle's lines to rotating files at path: `files` files of `bytesPerFile` bytes.
// Nothing happens for a missing handle or a file that cannot be opened (lines keep going to
// standard error).
void ZLLogEnableDiskLogging(const zl_log_t& handle, const char* path, unsigned files,
                            uint64_t bytesPerFile);
// The handle's current level.
int ZLLogGetLevel(const zl_log_t& handle);
// Whether a line of the level is written for the handle (always without a handle).
bool ZLLogWants(const zl_log_t& handle, int level);
void ZLLogWriteFormatted(const zl_log_t& handle, int level, std::string_view routine,
                         std::string_view message);

template <class... Args>
void ZLLogWrite(const zl_log_t& handle, int level, std::string_view routine,
                std::string_view format, Args&&... args) {
    if (!ZLLogWants(handle, level)) return;
    const std::array<oslog_detail::Argument, sizeof...(Args)> arguments{
        oslog_detail::makeArgument(std::forward<Args>(args))...};
    ZLLogWriteFormatted(handle, level, routine,
                        oslog_detail::format(format, arguments, /*privateAllowed=*/true));
}
