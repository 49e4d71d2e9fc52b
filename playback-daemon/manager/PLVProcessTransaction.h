// The holder of the daemon's keep-alive transaction "com.korvane.plavora.play": held from the
// first playback start until the last player goes or no player is the now-playing app.
#pragma once

#include <memory>
#include <mutex>

#include "system/Transaction.h"

extern const char* const kPLVPlayTransactionName;  // "com.korvane.plavora.play"

class PLVProcessTransaction {
  public:
    static std::shared_ptr<PLVProcessTransaction> sharedTransaction();

    // YES takes the transaction when none is held; NO releases the held one.
    void setActive(bool active);
    bool isActive() const;

  private:
    mutable std::mutex mu_;
    os_transaction_t transaction_;
};
