// One announcement as an intent response reports it: who sent it, its identifier and length.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "purposa/PUHomeFilter.h"

// Cannot be changed once built: the fields are private, the constructor sets them and there are no
// setters. Records can therefore be shared between lists through pointers to const.
class PUAnnouncementRecord {
  public:
    PUAnnouncementRecord(PUHomeFilterPtr originator, std::optional<std::string> identifier,
                         std::optional<double> duration)
        : originator_(std::move(originator)),
          identifier_(std::move(identifier)),
          duration_(duration) {}
    // Same arguments and order as the constructor, but returns a shared pointer to const, the form
    // in which the lists hold records.
    static std::shared_ptr<const PUAnnouncementRecord> initWithOriginator(
        PUHomeFilterPtr originator, std::optional<std::string> identifier,
        std::optional<double> duration) {
        return std::make_shared<const PUAnnouncementRecord>(std::move(originator),
                                                            std::move(identifier), duration);
    }

    // The accessors return references into the record, which last no longer than the record does;
    // copy the value to keep it.
    const PUHomeFilterPtr& originator() const { return originator_; }
    const std::optional<std::string>& identifier() const { return identifier_; }
    // Unset means that no length is known, which is not the same as a length of 0.
    const std::optional<double>& duration() const { return duration_; }

    std::string description() const;

  private:
    PUHomeFilterPtr originator_;
    std::optional<std::string> identifier_;
    std::optional<double> duration_;
};

using PUAnnouncementRecordPtr = std::shared_ptr<const PUAnnouncementRecord>;
using PUAnnouncementRecordList = std::vector<PUAnnouncementRecordPtr>;
