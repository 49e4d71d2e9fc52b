/*
 * Keeps the category of each audio session and posts the media-services events. A session's mutex
 * guards its category and its refusal flag, which the testing function sets and setCategory reads.
 * The shared session and the auxiliary ones differ only in how they are made and numbered.
 */
#include "audisa/VDAudioSession.h"

#include <atomic>

#include "audisa/AudisaTesting.h"
#include "fundra/FKNotificationCenter.h"
#include "fundra/FKProcessShared.h"

const char* const VDAudioSessionCategoryPlayback = "VDAudioSessionCategoryPlayback";
const char* const VDAudioSessionCategoryAmbient = "VDAudioSessionCategoryAmbient";
const char* const VDAudioSessionMediaServicesWereLostNotification =
    "VDAudioSessionMediaServicesWereLostNotification";
const char* const VDAudioSessionMediaServicesWereResetNotification =
    "VDAudioSessionMediaServicesWereResetNotification";
const char* const VDAudioSessionErrorDomain = "VDAudioSessionErrorDomain";

namespace {
// Starts at 2 because the shared session has ID 1. The atomic increment gives sessions made on
// different threads different IDs.
std::atomic<uint32_t> nextSessionID{2};
}

std::shared_ptr<VDAudioSession> VDAudioSession::sharedInstance() {
    static const auto& session = FKMakeProcessShared<VDAudioSession>(1);
    return session;
}

std::shared_ptr<VDAudioSession> VDAudioSession::auxiliarySession() {
    return std::make_shared<VDAudioSession>(nextSessionID.fetch_add(1));
}

std::string VDAudioSession::category() const {
    std::lock_guard<std::mutex> lock(mu_);
    return category_;
}

bool VDAudioSession::setCategory(const std::string& category, FKErrorPtr* error) {
    std::lock_guard<std::mutex> lock(mu_);
    // A refused call leaves the earlier category in place, so the session goes on reporting the
    // last one it took.
    if (category.empty() || refuseCategory_)
        return FKSetError(error, FKError::make(VDAudioSessionErrorDomain, 561017449,
                                               "the session does not take the category"));
    category_ = category;
    return true;
}

std::string VDAudioSession::description() const {
    // category() takes the mutex itself. Locking it here as well would deadlock, since std::mutex
    // is not recursive.
    return "<VDAudioSession: " + std::to_string(opaqueSessionID_) + ", category " + category() +
           ">";
}

void AudisaTestingSetCategoryFailure(const std::shared_ptr<VDAudioSession>& session, bool fail) {
    std::lock_guard<std::mutex> lock(session->mu_);
    session->refuseCategory_ = fail;
}

void AudisaTestingPostMediaServicesLost() {
    FKNotificationCenter::defaultCenter()->postNotificationName(
        VDAudioSessionMediaServicesWereLostNotification);
}

void AudisaTestingPostMediaServicesReset() {
    FKNotificationCenter::defaultCenter()->postNotificationName(
        VDAudioSessionMediaServicesWereResetNotification);
}
