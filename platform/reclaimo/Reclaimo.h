// The cache-deletion service (Reclaimo) as its clients see it: the request and answer keys, the
// urgency scale and the registration of a client's callbacks.
//
// ReclaimoRegisterInfoCallbacks serves the callbacks on the raw message service
// "com.korvane.reclaimo.client.<client name>", which the client's launch description names so
// that the launcher starts the client for a request. A request is a dictionary
//   { "callback": "purgeable" | "purge" | "cancel" | "periodic",
//     "urgency": int64, "request": dictionary }
// and its reply { "answer": dictionary } (no "answer" when the callback gives no map), or
// { "error": text } when the request is refused. Only the cache-deletion service may call: a
// peer whose entitlement table entry does not hold kReclaimoCacheDeletionEntitlement as boolean
// true is refused.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "fundra/FKValue.h"

extern const char* const RECLAIMO_VOLUME;              // string: a path on the volume
extern const char* const RECLAIMO_AMOUNT;              // number: bytes
extern const char* const RECLAIMO_SERVICES;            // array of service names
extern const char* const RECLAIMO_ITEMIZED_PURGEABLE;  // map: service name to bytes
extern const char* const RECLAIMO_ERROR;               // string

// The urgency scale, 0 to 4.
inline constexpr int kReclaimoUrgencyNone = 0;
inline constexpr int kReclaimoUrgencyLow = 1;
inline constexpr int kReclaimoUrgencyMedium = 2;
inline constexpr int kReclaimoUrgencyHigh = 3;
inline constexpr int kReclaimoUrgencyVeryHigh = 4;

// The right the callback service asks of its callers (boolean true).
inline constexpr const char* kReclaimoCacheDeletionEntitlement =
    "com.korvane.private.reclaimo.cache-deletion";
// The service of a client's callbacks.
std::string ReclaimoClientServiceName(const std::string& clientName);

// Keys of the callback service's messages.
inline constexpr const char* kReclaimoCallbackKey = "callback";
inline constexpr const char* kReclaimoUrgencyKey = "urgency";
inline constexpr const char* kReclaimoRequestKey = "request";
inline constexpr const char* kReclaimoAnswerKey = "answer";
inline constexpr const char* kReclaimoErrorKey = "error";

// A callback: the urgency and the request map in, an answer map (or none) out.
using ReclaimoInfoCallback =
    std::function<std::optional<FKDictionary>(int urgency, const FKDictionary& request)>;

// Serves the callbacks (an empty callback is not registered: requests for it get no answer).
// Requests are handled on the utility-class global queue, several at once. False when the
// service cannot be set up.
bool ReclaimoRegisterInfoCallbacks(const char* clientName, ReclaimoInfoCallback purgeable,
                                   ReclaimoInfoCallback purge, ReclaimoInfoCallback cancel,
                                   ReclaimoInfoCallback periodic);
