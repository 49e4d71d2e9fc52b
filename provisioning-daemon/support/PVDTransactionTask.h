// A named keep-alive transaction: while the task holds it, the system keeps the daemon alive.
// The transaction ends at the first of an explicit release and the task's end.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "system/Lock.h"
#include "system/Transaction.h"

class PVDTransactionTask {
  public:
    // A new task holding a transaction of that name; nothing (and an error line) when no name
    // is given, or the name is empty.
    static std::shared_ptr<PVDTransactionTask> createTransactionWithIdentifier(
        const std::optional<std::string>& identifier);

    // initWithIdentifier: stores the name and opens the transaction.
    explicit PVDTransactionTask(std::string identifier);
    ~PVDTransactionTask() = default;
    PVDTransactionTask(const PVDTransactionTask&) = delete;
    PVDTransactionTask& operator=(const PVDTransactionTask&) = delete;

    std::string transactionID() const;
    // Ends the transaction at once; releasing again does nothing.
    void releaseTransaction();
    // "<PVDTransactionTask: TaskID: <name> Transaction: <transaction>>"
    std::string description() const;

  private:
    mutable os_unfair_lock lock_;
    std::string transactionID_;
    os_transaction_t transaction_;
};
