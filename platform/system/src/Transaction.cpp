// Keep-alive transactions and exit-when-clean.

#include "system/Transaction.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "Runtime.h"
#include "system/TransactionTesting.h"

namespace {

// The open transactions, a requested but not yet due exit, and the handler that stands in for
// ending the process, all guarded by `mutex`.
struct Registry {
    std::mutex mutex;
    // A multimap, as several transactions may share a name. The pointers own nothing: the
    // constructor adds an entry and the destructor erases it, so none outlives its object.
    std::multimap<std::string, const os_transaction_s*> open;
    bool exitPending = false;
    std::function<void(int)> exitHandler;
};
nsys::NoDestroy<Registry> gRegistry;

// Callers release the registry mutex first, so a handler may open or drop transactions itself
// without deadlock. A handler that returns lets the process go on.
void performExit(std::function<void(int)> handler) {
    if (handler) {
        handler(0);
        return;
    }
    // `_exit` skips the stdio flush, so buffered output must be written out first.
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace

os_transaction_s::os_transaction_s(std::string name) : name_(std::move(name)) {
    Registry& r = gRegistry.get();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.open.emplace(name_, this);
}

os_transaction_s::~os_transaction_s() {
    std::function<void(int)> exitNow;
    bool exit = false;
    {
        Registry& r = gRegistry.get();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto range = r.open.equal_range(name_);
        for (auto it = range.first; it != range.second; ++it) {
            // With two transactions named "a" open, the name finds both entries and only the
            // address tells which one to erase.
            if (it->second == this) {
                r.open.erase(it);
                break;
            }
        }
        if (r.exitPending && r.open.empty()) {
            // Cleared under the lock, so one request leads to one exit even when the handler
            // returns and later transactions close.
            r.exitPending = false;
            exit = true;
            exitNow = r.exitHandler;
        }
    }
    if (exit) performExit(std::move(exitNow));
}

std::string os_transaction_s::description() const {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "<os_transaction: %p> ", static_cast<const void*>(this));
    return buffer + name_;
}

os_transaction_t os_transaction_create(const char* name) {
    if (name == nullptr) return nullptr;
    return std::make_shared<os_transaction_s>(name);
}

std::string os_transaction_get_name(const os_transaction_t& transaction) {
    return transaction ? transaction->name() : std::string();
}

std::string os_transaction_copy_description(const os_transaction_t& transaction) {
    return transaction ? transaction->description() : std::string("(null)");
}

void os_transaction_exit_when_clean() {
    std::function<void(int)> handler;
    {
        Registry& r = gRegistry.get();
        std::lock_guard<std::mutex> lock(r.mutex);
        // With two open, the request is only noted and the second destructor exits; with none
        // open, the exit happens here.
        if (!r.open.empty()) {
            r.exitPending = true;
            return;
        }
        handler = r.exitHandler;
    }
    performExit(std::move(handler));
}

std::vector<std::string> TransactionTestingOpenNames() {
    Registry& r = gRegistry.get();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<std::string> names;
    for (const auto& [name, t] : r.open) names.push_back(name);
    return names;
}

void TransactionTestingSetExitHandler(std::function<void(int)> handler) {
    Registry& r = gRegistry.get();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.exitHandler = std::move(handler);
    // A new handler starts without a request left from before.
    r.exitPending = false;
}

bool TransactionTestingExitPending() {
    Registry& r = gRegistry.get();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.exitPending;
}
