// Responses of the announcement intents: a code of the intent's response-code enumeration and,
// for some, the announcement records the answer is about.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "purposa/PUAnnouncementRecord.h"

// The user activity a response may carry; the announcement intents never pass one.
struct PUUserActivity {};
using PUUserActivityPtr = std::shared_ptr<const PUUserActivity>;

// The code and the user activity are fixed at construction, while the records start unset and
// change only through the protected setRecords. A subclass that carries records exposes that
// setter under a name of its own; one that doesn't leaves records() empty.
class PUIntentResponse {
  public:
    PUIntentResponse(int64_t code, PUUserActivityPtr userActivity)
        : code_(code), userActivity_(std::move(userActivity)) {}
    virtual ~PUIntentResponse() = default;

    virtual const char* className() const = 0;
    int64_t code() const { return code_; }
    const PUUserActivityPtr& userActivity() const { return userActivity_; }
    // The records the response carries, nothing when they were never set.
    const std::optional<PUAnnouncementRecordList>& records() const { return records_; }
    std::string description() const;

  protected:
    // An empty list still counts as set, so records() tells it apart from records that were never
    // given. A second call replaces the earlier list.
    void setRecords(PUAnnouncementRecordList records) { records_ = std::move(records); }

  private:
    int64_t code_;
    PUUserActivityPtr userActivity_;
    std::optional<PUAnnouncementRecordList> records_;
};

using PUIntentResponsePtr = std::shared_ptr<const PUIntentResponse>;

// Derived is the subclass itself, passed in so that one factory can return the concrete type. The
// pointer is to a non-const object, since a subclass's record setter has to be called before the
// response is shared as a PUIntentResponsePtr, which is const.
template <class Derived>
class PUIntentResponseOf : public PUIntentResponse {
  public:
    using PUIntentResponse::PUIntentResponse;
    static std::shared_ptr<Derived> initWithCode(int64_t code, PUUserActivityPtr userActivity) {
        // Builds through the two-argument constructor, which is why each subclass inherits the
        // constructors with a using line. The code is stored unchecked.
        return std::make_shared<Derived>(code, std::move(userActivity));
    }
};

class PUSendAnnouncementIntentResponse
    : public PUIntentResponseOf<PUSendAnnouncementIntentResponse> {
  public:
    using PUIntentResponseOf::PUIntentResponseOf;
    const char* className() const override { return "PUSendAnnouncementIntentResponse"; }
    void setSentAnnouncements(PUAnnouncementRecordList records) { setRecords(std::move(records)); }
};

class PUReadAnnouncementIntentResponse
    : public PUIntentResponseOf<PUReadAnnouncementIntentResponse> {
  public:
    using PUIntentResponseOf::PUIntentResponseOf;
    const char* className() const override { return "PUReadAnnouncementIntentResponse"; }
    void setAnnouncementRecords(PUAnnouncementRecordList records) {
        setRecords(std::move(records));
    }
};

class PUStopAnnouncementIntentResponse
    : public PUIntentResponseOf<PUStopAnnouncementIntentResponse> {
  public:
    using PUIntentResponseOf::PUIntentResponseOf;
    const char* className() const override { return "PUStopAnnouncementIntentResponse"; }
    void setStoppedAnnouncementRecords(PUAnnouncementRecordList records) {
        setRecords(std::move(records));
    }
};

// Offers no record setter, so records() stays empty for this response.
class PUPlayAnnouncementSoundIntentResponse
    : public PUIntentResponseOf<PUPlayAnnouncementSoundIntentResponse> {
  public:
    using PUIntentResponseOf::PUIntentResponseOf;
    const char* className() const override { return "PUPlayAnnouncementSoundIntentResponse"; }
};
