/*
 * Files timed waiters under a record's name and answers them with a record. A synchronized record
 * is answered at once; otherwise the waiter ends either when finishPromisesOfRecord takes its
 * whole list or when its own time-out block runs. The mutex guards the map alone, and promises are
 * finished outside it.
 */
#include "LGIDCirrakPromiseManager.h"

#include <algorithm>

#include "cache/CRRecord+SyncState.h"

LGPromisePtr LGIDCirrakPromiseManager::waitForRecordToSync(const CRRecordPtr& record,
                                                           double timeout) {
    if (lg_isSynchronized(*record))
        return LGPromise::promiseWithResult(FKValue(FKObjectPtr(record)));
    const std::string name = record->recordID().recordName();
    std::weak_ptr<LGIDCirrakPromiseManager> weak = weak_from_this();
    auto waiter = LGPromiseWithTimeout::initWithTimeout(
        timeout, callbackQueue_,
        [record, name, weak](const std::shared_ptr<LGPromiseWithTimeout>& w) {
            w->finishWithResult(FKValue(FKObjectPtr(record)));
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard<std::mutex> lock(self->mutex_);
            auto it = self->dict_.find(name);
            if (it == self->dict_.end()) return;
            auto& list = it->second;
            // Other waiters of the same name have their own limits, so just this one leaves the
            // list.
            list.erase(std::remove(list.begin(), list.end(), w), list.end());
            if (list.empty()) self->dict_.erase(it);
        });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dict_[name].push_back(waiter);
    }
    return waiter->promise();
}

void LGIDCirrakPromiseManager::finishPromisesOfRecord(const CRRecordPtr& record) {
    std::vector<std::shared_ptr<LGPromiseWithTimeout>> waiters;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = dict_.find(record->recordID().recordName());
        if (it == dict_.end()) return;
        // Taking the list under the lock means a waiter added later starts a new list.
        waiters = std::move(it->second);
        dict_.erase(it);
    }
    dispatch_async(callbackQueue_, [waiters, record] {
        for (const auto& w : waiters) w->finishWithResult(FKValue(FKObjectPtr(record)));
    });
}
