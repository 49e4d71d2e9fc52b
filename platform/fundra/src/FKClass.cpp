/*
 * Keeps a process-wide table from class name to class object, guarded by one mutex, and runs a
 * class's methods by selector. The table and its lookups share ownership, so a class that a caller
 * still holds outlives its replacement.
 */
#include "fundra/FKClass.h"

#include <mutex>

#include "fundra/FKProcessShared.h"

namespace {
std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}
std::map<std::string, std::shared_ptr<const FKClass>, std::less<>>& Registry() {
    // Never destroyed: decoding on another thread may still look classes up at exit.
    static FKNoDestroy<std::map<std::string, std::shared_ptr<const FKClass>, std::less<>>> registry;
    return registry.get();
}
}  // namespace

FKValue FKClass::perform(const FKObjectPtr& self, std::string_view selector) const {
    auto it = methods_.find(selector);
    // An unknown selector, a null receiver or an empty function yields a default FKValue.
    if (it == methods_.end() || !self || !it->second) return FKValue();
    return it->second(self);
}

void FKRegisterClass(std::shared_ptr<const FKClass> cls) {
    if (!cls) return;
    std::lock_guard<std::mutex> guard(RegistryLock());
    // A later class with the same name replaces the earlier one.
    Registry()[cls->name()] = std::move(cls);
}

std::shared_ptr<const FKClass> FKClassFromString(std::string_view name) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto it = Registry().find(name);
    return it == Registry().end() ? nullptr : it->second;
}
