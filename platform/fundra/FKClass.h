// Classes looked up by name at run time: a loadable module registers its classes when it is
// loaded, and a program that knows only the name makes instances and sends them messages.
//
//     const FKClass* cls = FKClassFromString("QSASubmissionClient");
//     if (cls) { FKObjectPtr o = cls->allocInit(); bool ok = cls->perform(o, "submit").boolValue();
//     }
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "fundra/FKObject.h"
#include "fundra/FKValue.h"

class FKClass {
  public:
    using Method = std::function<FKValue(const FKObjectPtr& self)>;

    FKClass(std::string name, std::function<FKObjectPtr()> allocInit,
            std::map<std::string, Method, std::less<>> methods)
        : name_(std::move(name)), allocInit_(std::move(allocInit)), methods_(std::move(methods)) {}

    const std::string& name() const { return name_; }
    // A new instance (plain allocation and initialisation); null when the class makes none.
    FKObjectPtr allocInit() const { return allocInit_ ? allocInit_() : nullptr; }
    bool respondsToSelector(std::string_view selector) const {
        return methods_.find(selector) != methods_.end();
    }
    // The method's answer; nothing when the class has no such method or self is null.
    FKValue perform(const FKObjectPtr& self, std::string_view selector) const;

  private:
    std::string name_;
    std::function<FKObjectPtr()> allocInit_;
    std::map<std::string, Method, std::less<>> methods_;
};

// Registers (or replaces) a class under its name. Thread-safe; registered classes live for the
// rest of the process.
void FKRegisterClass(std::shared_ptr<const FKClass> cls);
// The class registered under the name, or null.
std::shared_ptr<const FKClass> FKClassFromString(std::string_view name);
