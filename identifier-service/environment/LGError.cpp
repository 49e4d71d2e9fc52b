/*
 * Builds the library's errors, with LGError as the base for plain ones. LGConfigurationError adds
 * the reporting on top, steered by two process-wide atomics: a switch that turns described errors
 * into exceptions and a count that limits logging. LGUndelegatedMethodError goes through it and so
 * follows the same switch and limit.
 */
#include "LGError.h"

#include <atomic>

#include "LGConstants.h"
#include "LGFrameworkEnvironmentTesting.h"
#include "LGLog.h"

namespace {
std::atomic<bool> gExceptionsEnabled{false};
std::atomic<long> gConfigurationErrorsLogged{0};
constexpr long kConfigurationErrorLogLimit = 200;
}  // namespace

FKErrorPtr LGError(long code, std::optional<std::string> description) {
    return FKError::make(LGErrorDomain, code, description ? *description : "Ledgra error");
}

FKErrorPtr LGConfigurationError(long code, std::optional<std::string> description) {
    FKErrorPtr error = LGError(code, description);
    if (description) {
        // Throwing comes before the count, so raised errors use up none of the log limit.
        if (gExceptionsEnabled) throw LGException(*description);
        // fetch_add returns the count before this error, so values 0 to 199 are logged and the
        // 201st error is silent.
        if (gConfigurationErrorsLogged.fetch_add(1) < kConfigurationErrorLogLimit)
            os_log_error(LGLedgraOSLog(), "Ledgra: Error occurred with code %ld: %@", code,
                         error->localizedDescription());
    }
    return error;
}

FKErrorPtr LGWrappedError(const FKErrorPtr& underlying, long code, FKDictionary userInfo) {
    if (underlying) {
        // A description given by the caller wins over the underlying error's.
        if (userInfo.find(FKLocalizedDescriptionKey) == userInfo.end())
            userInfo[FKLocalizedDescriptionKey] = underlying->localizedDescription();
        userInfo[FKUnderlyingErrorKey] = FKValue(FKObjectPtr(underlying));
    }
    return FKError::errorWithDomain(LGErrorDomain, code, std::move(userInfo));
}

FKErrorPtr LGUndelegatedMethodError(const std::string& methodName) {
    return LGConfigurationError(
        LGErrorUndelegatedMethod,
        LGFormat("The method /%s/ must be overridden with a platform-specific delegate method. If "
                 "you have no data for this field, have your delegate return nil.",
                 methodName));
}

void LGSetExceptionsEnabled(bool enabled) {
    gExceptionsEnabled = enabled;
}

void LGErrorTestingResetLogCount() {
    gConfigurationErrorsLogged = 0;
}
