// The JSON form of intents (read) and of resolution results and responses (written), with the
// intents' own property names:
//
//   {"class": "PUSendAnnouncementIntent", "identifier": "A", "_idiom": 4,
//    "_metadata": {"endpointId": "<UUID>"}, "_endpointId": "<UUID>",
//    "announcement": {"identifier": "B", "speechDataURL": "file:///tmp/a.wav",
//                     "speechDataTranscription": "dinner"},
//    "recipients": [{"home": "Home", "zone": null, "room": "Kitchen"}],
//    "isReply": false, "sharedUserID": "S"}
//   {"class": "PUReadAnnouncementIntent", "startAnnouncementIdentifier": "B"}
//   {"class": "PUStopAnnouncementIntent"}
//   {"class": "PUPlayAnnouncementSoundIntent", "soundType": 1, "audioSessionID": 7}
//   {"class": "PUIntent"}   (an intent of no announcement class)
//
// Every member is optional (null is the same as absent) and must have its type; an unknown member,
// class or type is an error. A home filter takes "entityIdentifiers" (strings), "entityName",
// "entityType", "outerDeviceType", "outerDeviceName", "deviceType", "home", "zone", "group",
// "room" (spoken phrases as strings), "isExcludeFilter" and "hasAllQuantifier".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "purposa/PUAnnouncementRecord.h"
#include "purposa/PUIntent.h"
#include "purposa/PUIntentResponse.h"
#include "purposa/PUResolutionResult.h"

namespace purposa::json {

// Texts longer than this are refused before they are parsed.
inline constexpr size_t kMaxIntentText = 1 << 20;

// The intent of a JSON text, or null with the reason in *error.
PUIntentPtr decodeIntent(std::string_view text, std::string* error);
// The same for an already parsed JSON value (a rapidjson::Value, passed opaquely).
PUIntentPtr decodeIntentValue(const void* value, std::string* error);

// Compact JSON texts.
std::string encodeHomeFilter(const PUHomeFilter& filter);
std::string encodeRecord(const PUAnnouncementRecord& record);
// {"kind": "success", "reason": 1, "announcement": {...}, "homeFilter": {...},
//  "homeFilters": [...]}: the members that the kind uses.
std::string encodeResult(const PUIntentResolutionResult& result);
// {"code": 3, "records": [...] or null}
std::string encodeResponse(const PUIntentResponse& response);
// A JSON string literal of the text.
std::string quote(std::string_view text);

}  // namespace purposa::json
