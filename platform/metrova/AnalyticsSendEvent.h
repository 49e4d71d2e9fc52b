// Analytics submission: one named event with its payload of numbers, strings and dates.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "fundra/FKValue.h"

void AnalyticsSendEvent(const std::string& eventName, const FKDictionary& payload);

// The lazy form: the payload is built only when the event is wanted; false when it was not sent
// (no builder, or the builder gave nothing).
bool AnalyticsSendEventLazy(const std::string& eventName,
                            const std::function<std::optional<FKDictionary>()>& builder);
