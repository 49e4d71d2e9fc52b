// The one error record of the suite: domain, code and a user-info dictionary that holds the
// description (FKLocalizedDescriptionKey) and the underlying error (FKUnderlyingErrorKey).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fundra/FKObject.h"
#include "fundra/FKValue.h"

class FKError;
using FKErrorPtr = std::shared_ptr<const FKError>;

// User-info keys.
extern const char* const FKLocalizedDescriptionKey;  // "FKLocalizedDescription"
extern const char* const FKUnderlyingErrorKey;       // "FKUnderlyingError"
extern const char* const FKFilePathErrorKey;         // "FKFilePath"

// The platform's general error domain and the POSIX domain (code = errno).
extern const char* const FKMorvoErrorDomain;  // "FKMorvoErrorDomain"
extern const char* const FKPOSIXErrorDomain;  // "FKPOSIXErrorDomain"

// Codes of FKMorvoErrorDomain.
enum : int64_t {
    FKFileNoSuchFileError = 4,
    FKFileReadUnknownError = 256,
    FKFileReadNoPermissionError = 257,
    FKFileReadNoSuchFileError = 260,
    FKFileReadTooLargeError = 263,
    FKFileWriteUnknownError = 512,
    FKFileWriteNoPermissionError = 513,
    FKFileWriteInvalidFileNameError = 514,
    FKUserCancelledError = 3072,
    FKPropertyListReadCorruptError = 3840,
    FKPropertyListWriteInvalidError = 3852,
    FKKeyValueValidationError = 1024,
    FKCoderReadCorruptError = 4864,
    FKCoderValueNotFoundError = 4865,
    FKCoderInvalidValueError = 4866,
};

class FKError final : public FKObject {
  public:
    FKError(std::string domain, int64_t code, FKDictionary userInfo = {});

    static FKErrorPtr errorWithDomain(std::string domain, int64_t code, FKDictionary userInfo = {});
    // Shorthand: the description goes under FKLocalizedDescriptionKey, the underlying error
    // (when given) under FKUnderlyingErrorKey.
    static FKErrorPtr make(std::string domain, int64_t code, std::string description,
                           FKErrorPtr underlying = nullptr);
    // An error of FKPOSIXErrorDomain for errno value err.
    static FKErrorPtr posix(int err, std::string description = {});

    const std::string& domain() const { return domain_; }
    int64_t code() const { return code_; }
    const FKDictionary& userInfo() const { return userInfo_; }
    // The text under FKLocalizedDescriptionKey, or "The operation couldn't be completed.
    // (<domain> error <code>.)".
    std::string localizedDescription() const;
    // The error under FKUnderlyingErrorKey, if any.
    FKErrorPtr underlyingError() const;

    std::string className() const override { return "FKError"; }
    // "Error Domain=<domain> Code=<code> "<description>" UserInfo={...}"
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

  private:
    std::string domain_;
    int64_t code_;
    FKDictionary userInfo_;
};

// Stores err into *slot when slot is not null; answers false, for "return fail(...)".
bool FKSetError(FKErrorPtr* slot, FKErrorPtr err);
