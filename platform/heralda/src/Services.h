// The announcement services as this process sees them: the fixture that answers, the journal
// that records every call, the live clients that hear connection events.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"
#include "fundra/RapidJson.h"
#include "heralda/HRAnnouncementContext.h"
#include "heralda/HRAnnouncementDestination.h"

class HRAnnounce;
class HRLocalPlaybackSession;

namespace heralda_detail {

// What the fixture says about one call.
struct CallBehaviour {
    std::optional<int64_t> error;  // the call fails with this code of HRErrorDomain
    std::vector<int64_t> errors;   // per call of this name, in order (0: no error); then `error`
    std::string errorDescription;
    double delay = 0;       // seconds before the callback runs
    bool hold = false;      // the callback is kept and not called
    bool noClient = false;  // for the client initialisers: no client can be made
};

struct Home {
    std::string name;
    std::vector<std::string> rooms;
    std::vector<std::string> zones;
    bool announceAccessory = true;
    bool announceUser = false;
};

struct Fixture {
    std::vector<Home> homes;
    std::map<std::string, std::string> endpointRooms;  // upper-case UUID or "default" to room
    std::vector<HRAnnouncementContextPtr> announcements;
    std::vector<bool> unplayed;  // per announcement
    FKDictionary lastPlayed;
    std::map<std::string, CallBehaviour> calls;
    struct Event {
        std::string after;
        int64_t count = 1;
        bool invalidate = false;
    };
    std::vector<Event> events;
    std::shared_ptr<const HRAnnouncementDestination> sendResultDestination;
};

// The fixture as the file now says; an empty fixture without one (or with a broken one, which is
// logged once).
std::shared_ptr<const Fixture> currentFixture();
// The behaviour of a call (the callNumber-th of its name, from 1): the first of the names that
// the fixture lists.
CallBehaviour behaviour(const Fixture& fixture, std::initializer_list<const char*> names,
                        int64_t callNumber = 0);
// The error a behaviour calls for, or null.
FKErrorPtr errorOf(const CallBehaviour& behaviour);

// One journal line under construction: {"call": <name>, ...}.
class JournalLine {
  public:
    explicit JournalLine(const char* call);
    JournalLine& text(const char* key, const std::optional<std::string>& value);
    JournalLine& uuid(const char* key, const std::optional<FKUUID>& value);
    JournalLine& number(const char* key, int64_t value);
    JournalLine& texts(const char* key, const std::vector<std::string>& values);
    JournalLine& destination(const char* key, const HRAnnouncementDestination& d);
    // Appends the line to the journal and then reports the connection events the fixture ties
    // to this call. Answers the number of calls of this name so far, this one included.
    int64_t write();

  private:
    std::string call_;
    FKJsonStringBuffer buffer_;
    FKJsonWriter<FKJsonStringBuffer> writer_;
};

// Runs the callback on a framework thread as the behaviour says (at once, later, or held).
void deliver(const CallBehaviour& behaviour, std::function<void()> callback);

void registerClient(const std::shared_ptr<HRAnnounce>& client);
void registerClient(const std::shared_ptr<HRLocalPlaybackSession>& client);
void reportConnectionEvent(bool invalidate);
void releaseHeld();

bool sameName(const std::string& a, const std::string& b);

}  // namespace heralda_detail
