// The secret handed back to a client: a value and the span it is valid for.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fundra/FKDate.h"
#include "fundra/FKKeyedArchiver.h"

// Holds a secret value with optional start and end dates, a synchronized flag and an optional
// status code. Everything but the status code is fixed by the constructor; the code can be set
// later through a non-const secret, while holders of an LGIDSecretPtr can only read. Encoding and
// decoding carry all five fields, so a new field must be added to both.
class LGIDSecret final : public FKObject {
  public:
    static constexpr const char* kClassName = "LGIDSecret";

    // The dates are stored as given: nothing here checks that the start precedes the end.
    LGIDSecret(std::string value, std::optional<FKDate> effectiveDate,
               std::optional<FKDate> expirationDate, bool isSynchronized)
        : isSynchronized_(isSynchronized),
          value_(std::move(value)),
          effectiveDate_(effectiveDate),
          expirationDate_(expirationDate) {}

    bool isSynchronized() const { return isSynchronized_; }
    const std::string& value() const { return value_; }
    const std::optional<FKDate>& effectiveDate() const { return effectiveDate_; }
    const std::optional<FKDate>& expirationDate() const { return expirationDate_; }
    const std::optional<std::string>& syncStatusCode() const { return syncStatusCode_; }
    // Passing nullopt clears the code. There is no lock, so set it before sharing the secret
    // between threads.
    void setSyncStatusCode(std::optional<std::string> code) { syncStatusCode_ = std::move(code); }

    std::string className() const override { return kClassName; }
    // Never shows the value.
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<LGIDSecret> initWithCoder(FKDecoder& decoder);
    // Call this before archiving or unarchiving secrets by class name; repeated calls do nothing
    // more.
    static void registerCoding();

  private:
    bool isSynchronized_;
    std::string value_;
    std::optional<FKDate> effectiveDate_;
    std::optional<FKDate> expirationDate_;
    std::optional<std::string> syncStatusCode_;
};
using LGIDSecretPtr = std::shared_ptr<const LGIDSecret>;
