// Home fixtures for the accessory diagnostics tests: homes with accessories, the resident
// devices of each home and what each accessory's diagnostics support and do.
#pragma once

#include <string>
#include <vector>

namespace domvarprobe_testing {

// The device residentsJSON() names as the current one unless told otherwise; which homes are
// gathered depends on this id.
inline const std::string kThisDevice = "0E000000-0000-4000-8000-000000000001";
inline const std::string kOtherDevice = "0E000000-0000-4000-8000-000000000002";

struct Accessory {
    std::string id;
    std::string name;
    // Supported-diagnostics bits; `described` false: no description at all.
    bool described = true;
    // Each is a set of bits, and the tests look for the bit of value 2 in all three. The default
    // of 2 in types makes an accessory support diagnostics, while audio clips and the configurable
    // log size stay off until a test sets them.
    unsigned types = 2, audio = 0, options = 0;
    // The transfer: its delay, an error code (0: none) and whether it writes a snapshot.
    unsigned delaySeconds = 0;
    // Any value but 0 adds an error object to the transfer; 0 leaves that member out altogether.
    int errorCode = 0;
    bool snapshot = true;
};

struct Home {
    std::string id;
    std::string name;
    std::vector<Accessory> accessories;
    // Resident devices: (device, status).
    std::vector<std::pair<std::string, unsigned>> residents = {{kThisDevice, 2}};
};

// The result has 36 characters, so it fits the buffer with its terminator: accessoryId(1, 2) gives
// AC000001-0000-4000-8000-000000000002. Keep home to six digits and n to twelve, or the id loses
// its form.
inline std::string accessoryId(int home, int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "AC%06d-0000-4000-8000-%012d", home, n);
    return buf;
}
inline std::string homeId(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "40000000-0000-4000-8000-%012d", n);
    return buf;
}

// Ids and names go into the text unescaped, so they must hold no quotes or backslashes. An empty
// list still gives valid JSON.
inline std::string storeJSON(const std::vector<Home>& homes) {
    std::string s = R"({"status": 0, "homes": [)";
    for (size_t h = 0; h < homes.size(); ++h) {
        // The separator goes before each element but the first. One operand has to be a
        // std::string, because two character pointers cannot be added.
        s += (h ? ", " : "") + std::string(R"({"id": ")") + homes[h].id + R"(", "name": ")" +
             homes[h].name + R"(", "users": [], "accessories": [)";
        for (size_t a = 0; a < homes[h].accessories.size(); ++a)
            s += (a ? ", " : "") + std::string(R"({"id": ")") + homes[h].accessories[a].id +
                 R"(", "name": ")" + homes[h].accessories[a].name + R"(", "category": "other"})";
        s += "]}";
    }
    return s + "]}";
}

// Keys the residents by home id. A home without residents still gets an entry, with an empty
// array. Passing a device that no home lists as current models a device that is resident nowhere.
inline std::string residentsJSON(const std::vector<Home>& homes,
                                 const std::string& current = kThisDevice) {
    std::string s = R"({"currentDevice": ")" + current + R"(", "residentDevices": {)";
    for (size_t h = 0; h < homes.size(); ++h) {
        s += (h ? ", " : "") + ("\"" + homes[h].id + "\": [");
        for (size_t r = 0; r < homes[h].residents.size(); ++r)
            s += (r ? ", " : "") + std::string(R"({"id": ")") + homes[h].residents[r].first +
                 R"(", "status": )" + std::to_string(homes[h].residents[r].second) + "}";
        s += "]";
    }
    return s + "}}";
}

// Puts the accessories of all homes into one object keyed by accessory id, so ids must be unique
// across homes and not just within one.
inline std::string diagnosticsJSON(const std::vector<Home>& homes) {
    std::string s = "{";
    // The loop index cannot decide the comma here, because skipped accessories would leave a
    // leading one.
    bool first = true;
    for (const auto& h : homes)
        for (const auto& a : h.accessories) {
            if (!a.described) continue;
            s += (first ? "" : ", ") + ("\"" + a.id + "\": ") + R"({"supportedTypes": )" +
                 std::to_string(a.types) + R"(, "supportedAudio": )" + std::to_string(a.audio) +
                 R"(, "supportedOptions": )" + std::to_string(a.options) +
                 R"(, "transfer": {"delaySeconds": )" + std::to_string(a.delaySeconds) +
                 R"(, "snapshot": )" + (a.snapshot ? "true" : "false") +
                 (a.errorCode ? R"(, "error": {"domain": "DVErrorDomain", "code": )" +
                                    std::to_string(a.errorCode) +
                                    R"(, "description": "The accessory is busy."})"
                              : std::string()) +
                 "}}";
            first = false;
        }
    return s + "}";
}

}  // namespace domvarprobe_testing
