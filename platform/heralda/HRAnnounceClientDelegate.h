// Delegates of the announcement clients: told when the connection to the services is
// interrupted (the next call reconnects) or invalidated.
#pragma once

class HRAnnounceClientDelegate {
  public:
    virtual ~HRAnnounceClientDelegate() = default;
    virtual void connectionInterrupted() {}
    virtual void connectionInvalidated() {}
};

class HRAnnounceDelegate : public virtual HRAnnounceClientDelegate {};
class HRLocalPlaybackSessionDelegate : public virtual HRAnnounceClientDelegate {};
