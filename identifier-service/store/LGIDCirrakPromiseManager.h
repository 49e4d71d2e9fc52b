// Requests that wait a bounded time for a record to reach the cloud.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cirrak/CRRecord.h"
#include "promise/LGPromiseWithTimeout.h"
#include "system/Dispatch.h"

class LGIDCirrakPromiseManager : public std::enable_shared_from_this<LGIDCirrakPromiseManager> {
  public:
    explicit LGIDCirrakPromiseManager(dispatch_queue_t callbackQueue)
        : callbackQueue_(std::move(callbackQueue)) {}
    static std::shared_ptr<LGIDCirrakPromiseManager> initWithCallbackQueue(dispatch_queue_t queue) {
        return std::make_shared<LGIDCirrakPromiseManager>(std::move(queue));
    }

    // A promise of the record once it is saved (the saved record), its save failed (the record
    // that failed) or the time-out passed (the record given).
    LGPromisePtr waitForRecordToSync(const CRRecordPtr& record, double timeout);
    // Finishes, on the callback queue, every waiter of the record's name with the record.
    void finishPromisesOfRecord(const CRRecordPtr& record);

  private:
    std::mutex mutex_;
    std::map<std::string, std::vector<std::shared_ptr<LGPromiseWithTimeout>>> dict_;
    dispatch_queue_t callbackQueue_;
};
