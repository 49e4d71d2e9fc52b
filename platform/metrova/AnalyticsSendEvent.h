// Analytics submission: one named event with its payload of numbers, strings and dates.
#pragma once

#include <string>

#include "fundra/FKValue.h"

void AnalyticsSendEvent(const std::string& eventName, const FKDictionary& payload);
