#pragma once

#include <string>

#include "phrasio/LineNumberBase.h"

namespace vesk::phrasio {

// A named, typed property: a CAT parameter, a schema member or a pattern setting. The type is
// the author's text ("string", "number", "boolean", "dialog.Location", "dialog.Object[]", ...);
// the engine does not interpret it while executing.
class PropertyBase : public LineNumberBase {
  public:
    PropertyBase() = default;
    PropertyBase(std::string name, std::string type)
        : name_(std::move(name)), type_(std::move(type)) {}

    const std::string& GetName() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    const std::string& GetType() const { return type_; }
    void SetType(std::string type) { type_ = std::move(type); }
    const std::string& GetDescription() const { return description_; }
    void SetDescription(std::string text) { description_ = std::move(text); }
    // The deprecation text; empty when the property is not deprecated.
    const std::string& GetDeprecated() const { return deprecated_; }
    void SetDeprecated(std::string text) { deprecated_ = std::move(text); }

    // Equality of content; where the property was read from does not count.
    bool operator==(const PropertyBase& other) const {
        return name_ == other.name_ && type_ == other.type_ && description_ == other.description_ &&
               deprecated_ == other.deprecated_;
    }

  private:
    std::string name_;
    std::string type_;
    std::string description_;
    std::string deprecated_;
};

}  // namespace vesk::phrasio
