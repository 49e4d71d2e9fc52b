// The diagnostic-log submission class, loaded once per process from its library below the
// device root.
#pragma once

#include <memory>
#include <string>

#include "fundra/FKClass.h"

inline constexpr const char* kQSASubmissionLibrary =
    "/System/Library/PrivateFrameworks/QSASubmissionClient.framework/QSASubmissionClient";

// The class "QSASubmissionClient", or null when it cannot be had. The library is loaded (at
// most once) only from a regular file that, with each directory from it up to the device root,
// belongs to the administrator and is writable by nobody else.
std::shared_ptr<const FKClass> QSASubmissionClientClass();

// Whether the file at the real path may be loaded into this process; the reason when not.
bool QSALibraryIsTrusted(const std::string& realPath, int* fdOut, std::string* why);
