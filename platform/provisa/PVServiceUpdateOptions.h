// Which properties of a configured media service to change, and their new values: one value per
// property type. A secure keyed-archive value class; unknown types travel unchanged, so the
// record layer can refuse them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKObject.h"
#include "fundra/FKValue.h"

// The property types.
enum PVServicePropertyType : uint64_t {
    // Whether the service may update the user's listening history (a boolean value).
    PVServicePropertyTypeUpdateListeningHistory = 0,
};

class PVServiceUpdateOptions final : public FKObject {
  public:
    static constexpr const char* kClassName = "PVServiceUpdateOptions";
    // At most this many properties decode from an archive.
    static constexpr size_t kMaxProperties = 64;

    PVServiceUpdateOptions() = default;
    // A single property.
    PVServiceUpdateOptions(uint64_t propertyType, FKValue value) {
        setValue(propertyType, std::move(value));
    }

    // Property type -> new value (a number, string or boolean), in type order.
    const std::map<uint64_t, FKValue>& propertyInfo() const { return properties_; }
    void setValue(uint64_t propertyType, FKValue value) {
        properties_[propertyType] = std::move(value);
    }

    std::string className() const override { return kClassName; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    // Nothing when the type and value lists differ in length, hold a type that is not an
    // unsigned number or hold more than kMaxProperties entries.
    static std::shared_ptr<PVServiceUpdateOptions> initWithCoder(FKDecoder& decoder);

  private:
    std::map<uint64_t, FKValue> properties_;
};
