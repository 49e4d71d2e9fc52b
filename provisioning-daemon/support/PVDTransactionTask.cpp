/*
 * Opens a named transaction at construction and gives it up on release or destruction, with one
 * lock guarding the name and the handle between threads.
 */
#include "PVDTransactionTask.h"

#include <mutex>

#include "PVDLogFacility.h"

std::shared_ptr<PVDTransactionTask> PVDTransactionTask::createTransactionWithIdentifier(
    const std::optional<std::string>& identifier) {
    if (!identifier || identifier->empty()) {
        os_log_error(PVDLogFacility(), "Failed to create os_transaction, Nil transactionID passed");
        return nullptr;
    }
    return std::make_shared<PVDTransactionTask>(*identifier);
}

// transactionID_ is declared before transaction_, so the name is already in place when the
// transaction is created from it.
PVDTransactionTask::PVDTransactionTask(std::string identifier)
    : transactionID_(std::move(identifier)),
      transaction_(os_transaction_create(transactionID_.c_str())) {}

std::string PVDTransactionTask::transactionID() const {
    std::lock_guard<os_unfair_lock> guard(lock_);
    return transactionID_;
}

void PVDTransactionTask::releaseTransaction() {
    os_transaction_t released;
    {
        std::lock_guard<os_unfair_lock> guard(lock_);
        released = std::move(transaction_);
        // Makes the member null whatever the move left behind, so description() prints "(null)"
        // from now on.
        transaction_ = nullptr;
    }
    // The last handle goes here, outside the lock, which ends the transaction.
}

std::string PVDTransactionTask::description() const {
    std::lock_guard<os_unfair_lock> guard(lock_);
    std::string transaction =
        transaction_ ? os_transaction_copy_description(transaction_) : std::string("(null)");
    return "<PVDTransactionTask: TaskID: " + transactionID_ + " Transaction: " + transaction + ">";
}
