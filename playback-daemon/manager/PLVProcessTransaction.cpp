/*
 * Keeps at most one system transaction for the process and does not count activations: after three
 * calls with true, one call with false still gives it up.
 */
#include "manager/PLVProcessTransaction.h"

#include "fundra/FKProcessShared.h"

const char* const kPLVPlayTransactionName = "com.korvane.plavora.play";

std::shared_ptr<PLVProcessTransaction> PLVProcessTransaction::sharedTransaction() {
    static const auto& transaction = FKMakeProcessShared<PLVProcessTransaction>();
    return transaction;
}

void PLVProcessTransaction::setActive(bool active) {
    os_transaction_t released;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (active) {
            if (!transaction_) transaction_ = os_transaction_create(kPLVPlayTransactionName);
            return;
        }
        // Moved out under the lock, so a concurrent activation sees no transaction and creates a
        // new one.
        released = std::move(transaction_);
        transaction_ = nullptr;
    }
    // Dropped outside the lock: the last handle closes the transaction.
    released = nullptr;
}

bool PLVProcessTransaction::isActive() const {
    std::lock_guard<std::mutex> lock(mu_);
    return bool(transaction_);
}
