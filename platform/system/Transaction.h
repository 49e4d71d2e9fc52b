// Keep-alive transactions: while one is open the process has work to finish. A transaction is
// open from os_transaction_create until its last handle is dropped.
#pragma once

#include <memory>
#include <string>

// One open transaction; it closes when the object ends.
struct os_transaction_s {
    explicit os_transaction_s(std::string name);
    ~os_transaction_s();
    os_transaction_s(const os_transaction_s&) = delete;
    os_transaction_s& operator=(const os_transaction_s&) = delete;

    const std::string& name() const { return name_; }
    // "<os_transaction: 0x...> <name>", what "%@" prints for a transaction.
    std::string description() const;

  private:
    std::string name_;
};
using os_transaction_t = std::shared_ptr<os_transaction_s>;

// Opens a transaction named `name` (UTF-8). A null name gives nothing.
os_transaction_t os_transaction_create(const char* name);
// The name given at creation.
std::string os_transaction_get_name(const os_transaction_t& transaction);
// "<os_transaction: 0x...> <name>", what "%@" prints for a transaction.
std::string os_transaction_copy_description(const os_transaction_t& transaction);

// Ends the process with exit status 0 as soon as no transaction is open (at once when none is
// open now). Daemons call it from their SIGTERM source.
void os_transaction_exit_when_clean();
