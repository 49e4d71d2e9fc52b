// An audio session: the route a player's sound goes to and the category it plays in. There is
// no audio here; a session keeps its category, and the media services' lost and reset events
// come from the testing face (AudisaTesting.h) through the default notification center.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "fundra/FKError.h"

extern const char* const VDAudioSessionCategoryPlayback;  // "VDAudioSessionCategoryPlayback"
extern const char* const VDAudioSessionCategoryAmbient;   // "VDAudioSessionCategoryAmbient"
extern const char* const VDAudioSessionMediaServicesWereLostNotification;
extern const char* const VDAudioSessionMediaServicesWereResetNotification;
extern const char* const VDAudioSessionErrorDomain;  // "VDAudioSessionErrorDomain"

class VDAudioSession : public std::enable_shared_from_this<VDAudioSession> {
  public:
    // The process's shared session (opaque ID 1).
    static std::shared_ptr<VDAudioSession> sharedInstance();
    // A further session, as a route's now-playing session brings one (a fresh opaque ID).
    static std::shared_ptr<VDAudioSession> auxiliarySession();

    uint32_t opaqueSessionID() const { return opaqueSessionID_; }
    std::string category() const;
    // setCategory:error: false (with the error) when the category is empty or the testing face
    // makes the session refuse categories.
    bool setCategory(const std::string& category, FKErrorPtr* error);

    // "<VDAudioSession: <id>, category <category>>"
    std::string description() const;

    explicit VDAudioSession(uint32_t opaqueSessionID) : opaqueSessionID_(opaqueSessionID) {}

  private:
    friend void AudisaTestingSetCategoryFailure(const std::shared_ptr<VDAudioSession>&, bool);
    const uint32_t opaqueSessionID_;
    mutable std::mutex mu_;
    std::string category_;
    bool refuseCategory_ = false;
};
