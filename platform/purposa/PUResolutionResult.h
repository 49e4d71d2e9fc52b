// Resolution results: how an extension answers the resolution of one parameter of an intent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "purposa/PUAnnouncementIntents.h"
#include "purposa/PUHomeFilter.h"

enum class PUResolutionKind {
    Success,
    NeedsValue,
    Unsupported,
    UnsupportedForReason,
    ConfirmationRequired,
    NotRequired,
    Disambiguation,
};
// "success", "needsValue", "unsupported", "unsupportedForReason", "confirmationRequired",
// "notRequired", "disambiguation".
const char* PUResolutionKindName(PUResolutionKind kind);

class PUIntentResolutionResult {
  public:
    struct Value {
        PUResolutionKind kind = PUResolutionKind::NeedsValue;
        int64_t reason = 0;              // for unsupportedForReason and confirmationRequired
        PUAnnouncementPtr announcement;  // the resolved or confirmed announcement
        PUHomeFilterPtr homeFilter;      // the resolved home filter
        PUHomeFilterList homeFilters;    // the filters to choose from
    };

    explicit PUIntentResolutionResult(Value value) : v_(std::move(value)) {}
    virtual ~PUIntentResolutionResult() = default;

    virtual const char* className() const = 0;
    // The result as it was made (a recipient result reports the home-filter result it wraps).
    virtual const Value& value() const { return v_; }
    std::string description() const;

  private:
    Value v_;
};

using PUIntentResolutionResultPtr = std::shared_ptr<const PUIntentResolutionResult>;

class PUSendAnnouncementAnnouncementResolutionResult : public PUIntentResolutionResult {
  public:
    using PUIntentResolutionResult::PUIntentResolutionResult;
    using Ptr = std::shared_ptr<const PUSendAnnouncementAnnouncementResolutionResult>;
    const char* className() const override {
        return "PUSendAnnouncementAnnouncementResolutionResult";
    }

    static Ptr needsValue();
    static Ptr unsupported();
    static Ptr unsupportedForReason(int64_t reason);
    static Ptr confirmationRequiredWithAnnouncementToConfirm(PUAnnouncementPtr announcement,
                                                             int64_t reason);
    static Ptr successWithResolvedAnnouncement(PUAnnouncementPtr announcement);
};

class PUHomeFilterResolutionResult : public PUIntentResolutionResult {
  public:
    using PUIntentResolutionResult::PUIntentResolutionResult;
    using Ptr = std::shared_ptr<const PUHomeFilterResolutionResult>;
    const char* className() const override { return "PUHomeFilterResolutionResult"; }

    static Ptr successWithResolvedHomeFilter(PUHomeFilterPtr filter);
    static Ptr disambiguationWithHomeFiltersToDisambiguate(PUHomeFilterList filters);
};

class PUSendAnnouncementRecipientResolutionResult : public PUIntentResolutionResult {
  public:
    using PUIntentResolutionResult::PUIntentResolutionResult;
    using Ptr = std::shared_ptr<const PUSendAnnouncementRecipientResolutionResult>;
    const char* className() const override { return "PUSendAnnouncementRecipientResolutionResult"; }

    static Ptr notRequired();
    static Ptr unsupported();
    static Ptr unsupportedForReason(int64_t reason);
    static Ptr initWithHomeFilterResolutionResult(PUHomeFilterResolutionResult::Ptr result);

    const Value& value() const override;
    // The wrapped home-filter result, if this result was made around one.
    const PUHomeFilterResolutionResult::Ptr& homeFilterResult() const { return wrapped_; }

  private:
    PUHomeFilterResolutionResult::Ptr wrapped_;
};

using PUSendAnnouncementRecipientResolutionResultList =
    std::vector<PUSendAnnouncementRecipientResolutionResult::Ptr>;
