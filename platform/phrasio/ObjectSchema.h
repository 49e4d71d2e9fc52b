#pragma once

#include <memory>
#include <string>
#include <vector>

#include "phrasio/LineNumberBase.h"
#include "phrasio/ObjectProperty.h"

namespace vesk::phrasio {

class Context;

// A type schema: a named object type ("dialog.Location") with typed properties, read from
// "schema/<name>.catschema". A type may extend another one and then has its properties too.
class ObjectSchema : public LineNumberBase {
  public:
    const std::string& GetName() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    const std::string& GetDescription() const { return description_; }
    void SetDescription(std::string text) { description_ = std::move(text); }
    // The type this one extends; empty when none.
    const std::string& GetBaseType() const { return baseType_; }
    void SetBaseType(std::string type) { baseType_ = std::move(type); }
    // The file the schema was read from.
    const std::string& GetFilename() const { return GetFullPath(); }

    // The schema's own properties, in file order.
    const std::vector<ObjectProperty>& GetProperties() const { return properties_; }
    std::vector<ObjectProperty>& MutableProperties() { return properties_; }
    const ObjectProperty* FindOwnProperty(const std::string& name) const;
    // The property of this type or of the types it extends; none when no type has it.
    const ObjectProperty* FindProperty(Context& context, const std::string& name) const;

    // Problems met while the file was read (syntax, wrong shapes); Validate reports them.
    const std::vector<std::string>& GetLoadErrors() const { return loadErrors_; }
    void AddLoadError(std::string error) { loadErrors_.push_back(std::move(error)); }

    // Checks the schema against the other schemas the context can find: the name matches the
    // file, property names are present and unique, every type is known, the base type exists and
    // extending does not loop. Each problem is added to the context's schema errors; true when
    // there was none.
    bool Validate(Context& context) const;

    bool operator==(const ObjectSchema& other) const {
        return name_ == other.name_ && description_ == other.description_ &&
               baseType_ == other.baseType_ && properties_ == other.properties_;
    }

  private:
    std::string name_;
    std::string description_;
    std::string baseType_;
    std::vector<ObjectProperty> properties_;
    std::vector<std::string> loadErrors_;
};

using ObjectSchemaPtr = std::shared_ptr<const ObjectSchema>;

}  // namespace vesk::phrasio
