/*
 * Keeps one record list per endpoint behind a mutex, handing out copies so that callers can read
 * them after the lock is released.
 */
#include "ReadAnnouncementHistory.h"

ReadAnnouncementHistory& ReadAnnouncementHistory::shared() {
    static ReadAnnouncementHistory history;
    return history;
}

PUAnnouncementRecordList ReadAnnouncementHistory::readAnnouncementRecords(
    const std::optional<FKUUID>& endpoint) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = byEndpoint_.find(endpoint);
    // Uses find rather than operator[], so asking for an unknown endpoint gives an empty list
    // without adding a key.
    return it == byEndpoint_.end() ? PUAnnouncementRecordList{} : it->second;
}

void ReadAnnouncementHistory::setReadAnnouncementRecords(const std::optional<FKUUID>& endpoint,
                                                         PUAnnouncementRecordList records) {
    std::lock_guard<std::mutex> lock(mutex_);
    byEndpoint_[endpoint] = std::move(records);
}
