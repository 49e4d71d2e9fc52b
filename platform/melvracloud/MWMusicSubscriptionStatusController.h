// The music subscription status of a store account.
//
// Fixture: "/etc/melvracloud/subscriptions.json" below the device root (at most 64 KiB), one
// entry per account directory identifier:
//   {"<QXID>": {"capabilities": 1},            answered at once (bit 0: music playback)
//    "<QXID>": {"capabilities": 1, "delay": 2}, answered after 2 s of the system clock (at most 1
//    h)
//    "<QXID>": {"error": 7},                    an error of MWErrorDomain with that code
//    "<QXID>": {"silent": true}}                never answered
// An account without an entry (or an unreadable fixture) is answered with MWErrorDomain code 1.
// Each request appends its account's identifier as one line to
// "/var/db/melvracloud/requests.log", so other processes can count them. Answers are delivered on
// a global queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "fundra/FKError.h"
#include "melvracloud/MWUserIdentity.h"

extern const char* const MWErrorDomain;  // "MWErrorDomain"

class MWMusicSubscriptionStatusRequest {
  public:
    // initWithStoreRequestContext:
    static std::shared_ptr<MWMusicSubscriptionStatusRequest> initWithStoreRequestContext(
        std::shared_ptr<const MWStoreRequestContext> context);
    const std::shared_ptr<const MWStoreRequestContext>& storeRequestContext() const {
        return context_;
    }
    bool shouldReturnLastKnownStatusOnly() const { return lastKnownOnly_; }
    void setShouldReturnLastKnownStatusOnly(bool v) { lastKnownOnly_ = v; }

  private:
    std::shared_ptr<const MWStoreRequestContext> context_;
    bool lastKnownOnly_ = false;
};

struct MWMusicSubscriptionStatus {
    uint64_t capabilities = 0;
};

struct MWMusicSubscriptionStatusResponse {
    MWMusicSubscriptionStatus subscriptionStatus;
};

class MWMusicSubscriptionStatusController {
  public:
    static std::shared_ptr<MWMusicSubscriptionStatusController> sharedStatusController();
    // performSubscriptionStatusRequest:withStatusHandler: — the handler runs at most once, on a
    // global queue, with a response or an error.
    void performSubscriptionStatusRequest(
        const std::shared_ptr<MWMusicSubscriptionStatusRequest>& request,
        std::function<void(std::shared_ptr<const MWMusicSubscriptionStatusResponse>, FKErrorPtr)>
            handler);
};
