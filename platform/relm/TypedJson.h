// Message values written as JSON. Plain JSON maps to the obvious kinds (integers to int64,
// numbers with a fraction or exponent to double, objects to dictionaries); the kinds JSON lacks
// are one-key objects:
//   {"$uint64": 5}   {"$int64": "-3"}   {"$double": 2}   {"$data": "<base64>"}
//   {"$uuid": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}   {"$fd": "/path/to/file"} (opened
//   read-only; only where the caller allows descriptors)
// Printing writes the same forms, and {"$fd": <number>}, {"$endpoint": true} and
// {"$error": "<description>"} for what cannot be read back.
#pragma once

#include <string>

#include "relm/Object.h"

namespace relm {

enum TypedJsonFlags : unsigned {
    kTypedJsonAllowFds = 1u << 0,  // {"$fd": "/path"} opens the file
    // {"$archive": value} stays a one-key dictionary for the caller to turn into a keyed archive,
    // and so do {"$class": name} and {"$date": text} (see relmctl).
    kTypedJsonKeepArchive = 1u << 1,
};

// Null with a reason in *error when the text is not valid typed JSON.
ObjectPtr parseTypedJson(const std::string& text, std::string* error, unsigned flags = 0);
std::string printTypedJson(const ObjectPtr& value, bool pretty = false);

bool parseUuid(const std::string& text, Uuid& out);
std::string base64Encode(const std::vector<uint8_t>& bytes);
bool base64Decode(const std::string& text, std::vector<uint8_t>& out);

}  // namespace relm
