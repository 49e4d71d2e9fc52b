/*
 * Holds the one fallback provider as a weak pointer under a lock and passes service look-ups to
 * it.
 */
#include "padlink/PKDaemon.h"

#include <mutex>

namespace {
std::mutex& providerLock() {
    static std::mutex lock;
    return lock;
}
std::weak_ptr<PKDaemon>& provider() {
    static std::weak_ptr<PKDaemon> p;
    return p;
}
}  // namespace

std::shared_ptr<void> PKDaemon::serviceFor(const std::string&,
                                           const std::shared_ptr<_PKIPCRemoteProcess>&) {
    return nullptr;
}

void PKLookupSetFallbackProvider(const std::shared_ptr<PKDaemon>& p) {
    std::lock_guard<std::mutex> guard(providerLock());
    provider() = p;
}

std::shared_ptr<void> PKLookupService(const std::string& protocol,
                                      const std::shared_ptr<_PKIPCRemoteProcess>& client) {
    std::shared_ptr<PKDaemon> p;
    {
        std::lock_guard<std::mutex> guard(providerLock());
        // Only the promotion to a strong pointer happens under the lock. serviceFor runs outside
        // it and may make look-ups itself; an expired provider gives null.
        p = provider().lock();
    }
    return p ? p->serviceFor(protocol, client) : nullptr;
}
