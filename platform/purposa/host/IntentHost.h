// The intents host's delivery of one call: asks the principal object for the intent's handler,
// calls the step's operation, waits a bounded time for its completion and writes the outcome as
// one JSON line:
//
//   {"transaction": 0, "intent": "A", "class": "PUSendAnnouncementIntent",
//    "step": "resolveRecipients", "handler": "SendAnnouncementIntentHandler", "handlerObject": 1,
//    "result": [{"kind": "success", "homeFilter": {...}}]}
//
// "result" is a resolution result, a list of them (recipients) or a response ({"code", "records"});
// a call that is not answered in time, or whose handler does not handle the step, has "error"
// instead. A completion called a second time, or after the time limit, is reported on a line of
// its own ("event": "second answer" / "late answer").
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "purposa/PUExtension.h"
#include "purposa/PUIntent.h"

namespace intenthost {

// The steps of an intent class's transaction, in order; empty for an unknown class.
std::vector<std::string> stepsOfClass(const std::string& className);

struct HostSettings {
    std::set<std::string> intents;  // classes the extension declares
    double callTimeLimit = 10;      // seconds
};

// The host's own members of an extension description: "Intents" (class names) and
// "CallTimeLimit" (seconds, optional). Nothing with the reason when they are missing or wrong.
std::optional<HostSettings> readHostSettings(const std::string& descriptionText,
                                             std::string* error);

class IntentHost {
  public:
    // `report` writes lines that come later than their call (second or late answers).
    IntentHost(std::shared_ptr<PUExtension> principal, HostSettings settings,
               std::function<void(const std::string& line)> report);

    struct Outcome {
        std::string line;
        bool answeredOnce = false;
    };
    // Delivers one call. `transaction` is written into the line when given.
    Outcome call(std::optional<size_t> transaction, const PUIntentPtr& intent,
                 const std::string& step);
    // Tells the principal object that the transaction of the identifier has ended.
    void complete(const std::string& identifier);

    // True once any completion was called twice or late.
    bool sawBadAnswers() const { return badAnswers_->load(); }
    const HostSettings& settings() const { return settings_; }

  private:
    int handlerNumber(const std::shared_ptr<PUExtension>& handler);

    std::shared_ptr<PUExtension> principal_;
    HostSettings settings_;
    std::function<void(const std::string&)> report_;
    std::shared_ptr<std::atomic<bool>> badAnswers_ = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex_;
    // Live handler objects and their numbers (from 1, never reused).
    std::vector<std::pair<int, std::weak_ptr<PUExtension>>> handlers_;
    int lastNumber_ = 0;
};

}  // namespace intenthost
