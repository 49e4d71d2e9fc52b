// Errors of the domain "LGError".
#pragma once

#include <optional>
#include <string>

#include "fundra/FKError.h"

// An error of the domain with the code; its description is the text, or "Ledgra error".
FKErrorPtr LGError(long code, std::optional<std::string> description = std::nullopt);
// The same error. With a description: raises "LGException" when exceptions are enabled;
// otherwise logs "Ledgra: Error occurred with code %ld: %@" for the first 200 such errors of the
// process.
FKErrorPtr LGConfigurationError(long code, std::optional<std::string> description = std::nullopt);
// An error of the domain with the code and a copy of the user info, carrying the underlying
// error (and its description, unless the user info has one).
FKErrorPtr LGWrappedError(const FKErrorPtr& underlying, long code, FKDictionary userInfo = {});
// Configuration error 101 for a method a platform delegate must provide.
FKErrorPtr LGUndelegatedMethodError(const std::string& methodName);
void LGSetExceptionsEnabled(bool enabled);

// The exception LGConfigurationError raises when exceptions are enabled.
struct LGException : std::exception {
    explicit LGException(std::string reason) : reason(std::move(reason)) {}
    const char* what() const noexcept override { return reason.c_str(); }
    std::string name = "LGException";
    std::string reason;
};
