// The working part of a connection: its socket, its ordered event delivery, its pending
// replies and what the kernel said about its peer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "PeerIdentity.h"
#include "relm/Connection.h"
#include "relm/Queue.h"

namespace relm {

// Called whenever the message service closes a descriptor: listeners that stopped accepting
// for want of descriptors try again.
void noteDescriptorClosed();

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
  public:
    enum class Kind {
        NamedListener,      // listens on a named service socket
        AnonymousListener,  // accepts peers sent through its endpoint
        NamedClient,        // a client of a named service; reconnects after an interruption
        Peer,               // the server side of one accepted peer, or a client of an endpoint
    };
    using Handler = std::function<void(ObjectPtr)>;

    static std::shared_ptr<Connection> create(Kind kind, std::string name, relm_queue_t queue);
    // A connection around a connected stream socket (taken over).
    static std::shared_ptr<Connection> createPeer(int fd, relm_queue_t queue, bool fromEndpoint);

    ~ConnectionCore();

    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    const PeerIdentity& peer() const { return peer_; }
    // The executable whose rights the connection carries: the peer's, once every process that
    // holds the far end is seen to run it (checked at the first call, then remembered); "" when
    // that cannot be proved. A holder that changes while it is checked drops the connection.
    std::string rightsExecutable();

    void setTargetQueue(relm_queue_t queue);
    void setEventHandler(Handler handler);
    void resume();
    void suspend();
    void cancel();

    void send(ObjectPtr message);
    void sendWithReply(ObjectPtr message, relm_queue_t replyQueue, Handler handler);
    ObjectPtr sendWithReplySync(ObjectPtr message);

    // Endpoint of an anonymous listener (shares the listener's socket).
    ObjectPtr makeEndpoint();

    // Arms the socket again if a synchronous caller left it parked (see releaseReader); false
    // (nothing done) while someone else holds the connection's lock or while the socket was
    // parked again less than the parking time ago.
    bool unpark();

    struct Pending {
        relm_queue_t queue;
        Handler handler;
        bool direct = false;  // called on the socket thread (synchronous waiters)
    };

  private:
    friend class Connection;
    friend void noteDescriptorClosed();
    struct OutFrame {
        std::vector<uint8_t> bytes;
        size_t sent = 0;
        std::vector<ObjectPtr> keepAlive;  // values whose descriptors travel with the frame
        std::vector<int> fds;
    };

    ConnectionCore(Kind kind, std::string name, relm_queue_t queue);

    bool openSocketLocked();
    bool startListeningLocked();
    bool connectClientLocked();
    void attachLocked();
    void onReady(uint32_t events);
    void readStream();
    // Reads what the socket holds; with honourBounds it stops while too much waits (see
    // readBlockedLocked). With waitFirst the first read waits for data (a while at most). True
    // when the socket gave anything (bytes, its end or an error).
    bool readAvailable(bool honourBounds = true, bool waitFirst = false);
    // On a socket thread, after it read a busy peer's socket: the thread stays with the socket
    // for a moment, reading what comes next itself and running its drain in place while the
    // target queue is idle, much as a thread per connection would, instead of going back to the
    // shared watch and waking whichever thread waits there first. While it lingers the socket's
    // input is not watched, except while replies are awaited (a handler may wait for one).
    void linger();
    bool beginLingerLocked();
    void endLingerLocked();
    // One reader at a time (the socket thread or a synchronous waiter); false from
    // releaseReader means read again. A synchronous waiter that got its reply lets go with park:
    // the socket then stays unwatched for a moment, so that a next call takes it as it is instead
    // of arming it now and disarming it again then; a timer arms what is still parked soon
    // after, and anyone else sending on the connection arms it at once.
    bool acquireReader();
    bool releaseReader(bool park = false);
    void unparkLocked();
    // A synchronous waiter becomes the reader (false when it may not: a socket thread, a
    // listener, or someone else reads); the socket's input then no longer wakes the socket
    // threads.
    bool takeReaderForWait(int* fd);
    void acceptPeers();
    // Out of descriptors: tells one waiting client (with the spare descriptor) and stops
    // accepting until descriptors are free again.
    void pauseAccepting();
    bool readBlockedLocked() const;
    // True (and no longer paused) when a paused reader may read again.
    bool takeReadResumeLocked();
    // Charges the unfinished frame's bytes to the shared reserve; false when it is overdrawn.
    bool chargeBuffered();
    void dropExtraFds();
    void acceptEndpointPeers();
    void processFrames();
    void flushLocked();
    // Arms the socket for its next event: input unless reading or accepting is paused or a
    // synchronous waiter reads, output while replies wait to go out.
    void armLocked();
    // Stream sockets are watched edge-triggered: a reader that drained one leaves it armed.
    bool edgeTriggered() const { return kind_ == Kind::Peer || kind_ == Kind::NamedClient; }
    bool sendFrame(ObjectPtr message, uint32_t flags, uint64_t replyTo, uint64_t* idOut,
                   const Pending* pending);
    void disconnect(bool invalid);
    void closeSocketLocked();
    void enqueueEvent(ObjectPtr event);
    void scheduleDrainLocked();
    // Drains on this thread while the target queue is idle (this thread then runs as the
    // queue's worker), else queues the drain to it. The main queue is always queued to: only
    // its own thread runs it.
    void drainHereOrQueue(const relm_queue_t& queue);
    void drain();

    const Kind kind_;
    const std::string name_;

    std::mutex mu_;
    relm_queue_t queue_;
    Handler handler_;
    bool resumed_ = false;
    bool everResumed_ = false;
    bool cancelled_ = false;
    bool terminal_ = false;  // the last event (invalid) is queued
    bool draining_ = false;
    std::deque<ObjectPtr> events_;
    std::shared_ptr<Connection> self_;  // keeps the connection alive while it is active
    std::weak_ptr<Connection> facade_;

    int fd_ = -1;
    bool connected_ = false;
    std::shared_ptr<OwnedFd> endpointFd_;  // the far end of an anonymous listener's socket
    PeerIdentity peer_;
    bool peerChecked_ = false;
    std::string rightsExecutable_;

    bool readerActive_ = false;
    bool waiterReads_ = false;  // the active reader is a synchronous waiter
    bool parked_ = false;       // left unwatched by a synchronous waiter
    bool parkListed_ = false;   // waits for the parking timer
    int64_t parkedNs_ = 0;      // when it was last parked (steady nanoseconds)
    bool lingering_ = false;    // a socket thread waits on the socket alone (see linger)
    // When the socket last fired or was last read by a lingering thread (steady nanoseconds).
    std::atomic<int64_t> lastReadNs_{0};
    bool missedRead_ = false;
    // What an edge-triggered socket is armed for: input, output.
    bool armedInput_ = false;
    bool armedOutput_ = false;
    // The peer hung up (or the socket failed): its end may already wait behind the data, and
    // will not fire the socket again, so reading goes on until the socket says so.
    bool hangupSeen_ = false;
    int deferredClose_ = -1;

    // Read side; touched only by the one active reader.
    std::vector<uint8_t> in_;
    std::deque<std::shared_ptr<OwnedFd>> inFds_;

    size_t charged_ = 0;  // bytes of in_ drawn from the shared reserve
    bool readPaused_ = false;
    bool acceptPaused_ = false;
    bool starved_ = false;  // accepting ran out of descriptors since the queue was last empty

    // Write side.
    size_t outBytes_ = 0;  // bytes of out_ still to send
    std::deque<OutFrame> out_;
    bool wantOutput_ = false;

    uint64_t nextId_ = 1;
    std::map<uint64_t, Pending> pending_;
};

}  // namespace relm
