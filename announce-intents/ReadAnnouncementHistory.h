// The records that the last read confirm offered, kept per asking endpoint (an absent endpoint is
// a key of its own), so that a hub serving several speakers answers each with its own.
#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "fundra/FKUUID.h"
#include "purposa/PUAnnouncementRecord.h"

class ReadAnnouncementHistory {
  public:
    // The process-wide history, made empty on first use.
    static ReadAnnouncementHistory& shared();

    // A copy of the endpoint's records.
    PUAnnouncementRecordList readAnnouncementRecords(const std::optional<FKUUID>& endpoint) const;
    // Replaces the endpoint's records as a whole.
    void setReadAnnouncementRecords(const std::optional<FKUUID>& endpoint,
                                    PUAnnouncementRecordList records);

  private:
    mutable std::mutex mutex_;
    std::map<std::optional<FKUUID>, PUAnnouncementRecordList> byEndpoint_;
};
