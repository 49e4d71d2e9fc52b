#pragma once

#include <string>

#include "phrasio/PropertyBase.h"

namespace vesk::phrasio {

// A property with the extra facts parameters carry: the semantic concept its values belong to
// and an optional default value (JSON text, empty when none).
class ObjectProperty : public PropertyBase {
  public:
    ObjectProperty() = default;
    ObjectProperty(std::string name, std::string type)
        : PropertyBase(std::move(name), std::move(type)) {}

    const std::string& GetSemanticConcept() const { return semanticConcept_; }
    void SetSemanticConcept(std::string value) { semanticConcept_ = std::move(value); }
    const std::string& GetDefaultValue() const { return defaultValue_; }
    void SetDefaultValue(std::string value) { defaultValue_ = std::move(value); }

    bool operator==(const ObjectProperty& other) const {
        return PropertyBase::operator==(other) && semanticConcept_ == other.semanticConcept_ &&
               defaultValue_ == other.defaultValue_;
    }

  private:
    std::string semanticConcept_;
    std::string defaultValue_;
};

}  // namespace vesk::phrasio
