// An unordered collection of distinct values, carried inside a value as an object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fundra/FKObject.h"
#include "fundra/FKValue.h"

class FKSet final : public FKObject {
  public:
    FKSet() = default;
    explicit FKSet(const FKArray& values);
    static std::shared_ptr<const FKSet> setWithArray(const FKArray& values) {
        return std::make_shared<const FKSet>(values);
    }

    size_t count() const { return members_.size(); }
    bool containsObject(const FKValue& value) const;
    // The members in the order they were first given.
    const FKArray& allObjects() const { return members_; }

    std::string className() const override { return "FKSet"; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

  private:
    FKArray members_;
};
