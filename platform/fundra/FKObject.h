// Base of the reference-counted object classes that travel inside values (keyed archives,
// error user-info, notification objects).
#pragma once

#include <memory>
#include <string>

class FKObject : public std::enable_shared_from_this<FKObject> {
  public:
    virtual ~FKObject() = default;
    // The class name under which the class registers its keyed-archive coding.
    virtual std::string className() const = 0;
    // What "%@" prints. Defaults to "<ClassName: 0x...>".
    virtual std::string description() const;
    // Value equality; defaults to identity.
    virtual bool isEqual(const FKObject& other) const { return this == &other; }
};

using FKObjectPtr = std::shared_ptr<const FKObject>;
