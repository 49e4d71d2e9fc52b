// The intents host's delivery of the media intents' calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "purposa/PUExtension.h"
#include "purposa/PUIntent.h"

namespace intenthost {

// The steps of a media intent class, in order; empty for any other class.
std::vector<std::string> stepsOfMediaClass(const std::string& className);

// Calls the step's operation of the handler for a media intent, its answer (a JSON text) going
// to `answer`; false when the intent is no media intent or the handler does not handle the step.
bool deliverMediaCall(const PUIntentPtr& intent, const std::shared_ptr<PUExtension>& handler,
                      const std::string& step, const std::function<void(std::string)>& answer);

}  // namespace intenthost
