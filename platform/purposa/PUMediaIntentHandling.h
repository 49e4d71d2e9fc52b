// The handling protocols of the media intents, their resolution results and responses.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "purposa/PUIntentResponse.h"
#include "purposa/PUMediaIntents.h"
#include "purposa/PUResolutionResult.h"

// A resolution result of a media intent's parameter, with the value it resolved to.
class PUMediaResolutionResult : public PUIntentResolutionResult {
  public:
    // Holds the resolved value in the member that fits the parameter's type. They are all empty
    // for a result such as unsupported(), so a reader must test the member before using it.
    struct Media {
        PUMediaItemPtr mediaItem;
        std::optional<int64_t> integer;
        std::optional<bool> boolean;
        std::optional<double> number;
    };
    // The base receives the kind alone: its value() then has reason 0 and no announcement or home
    // filters. The resolved media value has to be read from media().
    PUMediaResolutionResult(PUResolutionKind kind, Media media)
        : PUIntentResolutionResult(kindValue(kind)), media_(std::move(media)) {}
    const Media& media() const { return media_; }

  private:
    // Static because it runs while the base is being constructed, before this class's own members
    // exist.
    static Value kindValue(PUResolutionKind kind) {
        Value v;
        v.kind = kind;
        return v;
    }
    Media media_;
};

// Derived gives the factories a result pointer of the concrete class, and Name gives className()
// its text, so a subclass needs no override. Name has to be a named array such as those below,
// because a string literal can't be a template argument.
template <class Derived, const char* Name>
class PUMediaResolutionResultOf : public PUMediaResolutionResult {
  public:
    using PUMediaResolutionResult::PUMediaResolutionResult;
    using Ptr = std::shared_ptr<const Derived>;
    const char* className() const override { return Name; }
    static Ptr unsupported() { return make(PUResolutionKind::Unsupported, {}); }

  protected:
    // Used by unsupported() and open to the factories of subclasses. make_shared requires a public
    // constructor, so each subclass inherits the constructors in its public section.
    static Ptr make(PUResolutionKind kind, Media media) {
        return std::make_shared<const Derived>(kind, std::move(media));
    }
};

// These arrays are inline so that every translation unit sees the same object. Its address is part
// of the template's type, so a separate copy per unit would make the base class a different type
// in each.
inline constexpr char kPUPlayMediaMediaItemResolutionResult[] =
    "PUPlayMediaMediaItemResolutionResult";
inline constexpr char kPUPlaybackRepeatModeResolutionResult[] =
    "PUPlaybackRepeatModeResolutionResult";
inline constexpr char kPUBooleanResolutionResult[] = "PUBooleanResolutionResult";
inline constexpr char kPUPlaybackQueueLocationResolutionResult[] =
    "PUPlaybackQueueLocationResolutionResult";
inline constexpr char kPUDoubleResolutionResult[] = "PUDoubleResolutionResult";
inline constexpr char kPUAddMediaMediaDestinationResolutionResult[] =
    "PUAddMediaMediaDestinationResolutionResult";

class PUPlayMediaMediaItemResolutionResult
    : public PUMediaResolutionResultOf<PUPlayMediaMediaItemResolutionResult,
                                       kPUPlayMediaMediaItemResolutionResult> {
  public:
    using PUMediaResolutionResultOf::PUMediaResolutionResultOf;
    static Ptr successWithResolvedMediaItem(PUMediaItemPtr item);
};
using PUPlayMediaMediaItemResolutionResultList =
    std::vector<PUPlayMediaMediaItemResolutionResult::Ptr>;

class PUPlaybackRepeatModeResolutionResult
    : public PUMediaResolutionResultOf<PUPlaybackRepeatModeResolutionResult,
                                       kPUPlaybackRepeatModeResolutionResult> {
  public:
    using PUMediaResolutionResultOf::PUMediaResolutionResultOf;
    static Ptr successWithResolvedPlaybackRepeatMode(int64_t mode);
};

// A number passed to this factory converts silently: 2 becomes true, as does 0.5, and 0 becomes
// false.
class PUBooleanResolutionResult
    : public PUMediaResolutionResultOf<PUBooleanResolutionResult, kPUBooleanResolutionResult> {
  public:
    using PUMediaResolutionResultOf::PUMediaResolutionResultOf;
    static Ptr successWithResolvedValue(bool value);
};

class PUPlaybackQueueLocationResolutionResult
    : public PUMediaResolutionResultOf<PUPlaybackQueueLocationResolutionResult,
                                       kPUPlaybackQueueLocationResolutionResult> {
  public:
    using PUMediaResolutionResultOf::PUMediaResolutionResultOf;
    static Ptr successWithResolvedPlaybackQueueLocation(int64_t location);
};

class PUDoubleResolutionResult
    : public PUMediaResolutionResultOf<PUDoubleResolutionResult, kPUDoubleResolutionResult> {
  public:
    using PUMediaResolutionResultOf::PUMediaResolutionResultOf;
    static Ptr successWithResolvedValue(double value);
};

// Adds no success factory. The inherited unsupported() is the ready-made answer; another kind has
// to be built with the public constructor from a kind and a Media.
class PUAddMediaMediaDestinationResolutionResult
    : public PUMediaResolutionResultOf<PUAddMediaMediaDestinationResolutionResult,
                                       kPUAddMediaMediaDestinationResolutionResult> {
  public:
    using PUMediaResolutionResultOf::PUMediaResolutionResultOf;
};

// None of the three media responses has a record setter, so records() stays empty for them.
class PUPlayMediaIntentResponse : public PUIntentResponseOf<PUPlayMediaIntentResponse> {
  public:
    using PUIntentResponseOf::PUIntentResponseOf;
    const char* className() const override { return "PUPlayMediaIntentResponse"; }
};
class PUAddMediaIntentResponse : public PUIntentResponseOf<PUAddMediaIntentResponse> {
  public:
    using PUIntentResponseOf::PUIntentResponseOf;
    const char* className() const override { return "PUAddMediaIntentResponse"; }
};
class PUUpdateMediaAffinityIntentResponse
    : public PUIntentResponseOf<PUUpdateMediaAffinityIntentResponse> {
  public:
    using PUIntentResponseOf::PUIntentResponseOf;
    const char* className() const override { return "PUUpdateMediaAffinityIntentResponse"; }
};

using PUPlayMediaIntentPtr = std::shared_ptr<const PUPlayMediaIntent>;
using PUAddMediaIntentPtr = std::shared_ptr<const PUAddMediaIntent>;
using PUUpdateMediaAffinityIntentPtr = std::shared_ptr<const PUUpdateMediaAffinityIntent>;

// Each method answers through its completion and returns nothing, so an implementation may keep
// the completion and answer later, from another thread. The host takes the first answer as the
// result, so a completion is to be called once and within the call time limit.
class PUPlayMediaIntentHandling {
  public:
    virtual ~PUPlayMediaIntentHandling() = default;
    // Answers with a list, since the intent can hold several media items; the other parameters
    // take a single result.
    virtual void resolveMediaItemsForPlayMedia(
        const PUPlayMediaIntentPtr& intent,
        std::function<void(PUPlayMediaMediaItemResolutionResultList)> completion) = 0;
    virtual void resolvePlaybackRepeatModeForPlayMedia(
        const PUPlayMediaIntentPtr& intent,
        std::function<void(PUPlaybackRepeatModeResolutionResult::Ptr)> completion) = 0;
    virtual void resolvePlayShuffledForPlayMedia(
        const PUPlayMediaIntentPtr& intent,
        std::function<void(PUBooleanResolutionResult::Ptr)> completion) = 0;
    virtual void resolvePlaybackQueueLocationForPlayMedia(
        const PUPlayMediaIntentPtr& intent,
        std::function<void(PUPlaybackQueueLocationResolutionResult::Ptr)> completion) = 0;
    virtual void resolvePlaybackSpeedForPlayMedia(
        const PUPlayMediaIntentPtr& intent,
        std::function<void(PUDoubleResolutionResult::Ptr)> completion) = 0;
    virtual void handlePlayMedia(
        const PUPlayMediaIntentPtr& intent,
        std::function<void(std::shared_ptr<PUPlayMediaIntentResponse>)> completion) = 0;
};

class PUAddMediaIntentHandling {
  public:
    virtual ~PUAddMediaIntentHandling() = default;
    virtual void resolveMediaDestinationForAddMedia(
        const PUAddMediaIntentPtr& intent,
        std::function<void(PUAddMediaMediaDestinationResolutionResult::Ptr)> completion) = 0;
    virtual void handleAddMedia(
        const PUAddMediaIntentPtr& intent,
        std::function<void(std::shared_ptr<PUAddMediaIntentResponse>)> completion) = 0;
};

// Has no resolve method, so the implementation receives the intent's media search as it stands.
class PUUpdateMediaAffinityIntentHandling {
  public:
    virtual ~PUUpdateMediaAffinityIntentHandling() = default;
    virtual void handleUpdateMediaAffinity(
        const PUUpdateMediaAffinityIntentPtr& intent,
        std::function<void(std::shared_ptr<PUUpdateMediaAffinityIntentResponse>)> completion) = 0;
};
