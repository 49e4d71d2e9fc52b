#include "ConnectionCore.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "Internal.h"
#include "Reactor.h"
#include "relm/WireCodec.h"
#include "relm/relm.h"

namespace relm {

namespace {

bool setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// How long one waiting read of a stream socket lasts at most.
void setReadWait(int fd, long microseconds) {
    timeval wait{microseconds / 1000000, microseconds % 1000000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

// A synchronous caller waits for its reply in slices of this length.
constexpr long kWaitSliceMicroseconds = 100000;

// A connection's stream socket stays in blocking mode: the socket loop's reads and writes each
// ask not to wait (MSG_DONTWAIT), and a synchronous caller waits for its reply in the read
// itself, a slice at most at a time, woken early when the socket is shut down.
void prepareStream(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    setReadWait(fd, kWaitSliceMicroseconds);
}

// A socket thread lingering on a peer (see ConnectionCore::linger) waits this long for its next
// message (the kernel rounds it up to its clock tick); a peer counts as busy when its socket
// fires again within the same time. At most maxLingering() threads linger at once.
constexpr long kLingerMicroseconds = 5000;
constexpr int64_t kBusyNanoseconds = 5000000;
int maxLingering() {
    static const int n = std::max(8, 2 * int(std::thread::hardware_concurrency()));
    return n;
}
std::atomic<int> gLingering{0};

// The connection whose lingering thread reads on this thread: the drain its reads call for is
// left to that thread (tLingerDrain) instead of being scheduled.
thread_local const ConnectionCore* tLingerCore = nullptr;
thread_local bool tLingerDrain = false;

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool fillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void deliver(const ConnectionCore::Pending& p, const ObjectPtr& value) {
    if (p.direct)
        p.handler(value);
    else
        queueAsync(p.queue, [h = p.handler, value] { h(value); });
}

// A message header for one buffer and a control area.
msghdr messageHeader(iovec* iov, void* control, size_t controlLength) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = controlLength;
    return msg;
}

// Calls take for every descriptor that arrived with the message.
template <class F>
void forEachReceivedFd(msghdr& msg, F take) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            take(fd);
        }
    }
}

// Bytes of an unfinished frame a connection may hold on its own; beyond that it draws on one
// reserve shared by every connection of the process, and a connection that would overdraw it is
// dropped. Many peers each sending a part of a large frame then cost at most the reserve.
constexpr size_t kOwnBufferedBytes = 256 << 10;
constexpr size_t kSharedBufferedBytes = 64 << 20;
std::atomic<size_t> gSharedBuffered{0};

// A peer that sends faster than it reads its replies (or than its messages are handled) is not
// read from while this much waits to go out or this many messages wait to be handled.
constexpr size_t kMaxQueuedOutputBytes = 4 << 20;
constexpr size_t kMaxQueuedEvents = 1024;

// True for the main queue (compared without copying its handle, see isInvalidEvent).
bool isMainQueue(const relm_queue_t& queue) {
    static const dispatch_queue_s* const main = dispatch_get_main_queue().get();
    return queue.get() == main;
}

// True for the final event of a connection. The error is looked up once: every copy of the
// shared handle would count on one reference shared by all threads.
bool isInvalidEvent(const ObjectPtr& e) {
    static const Object* const invalid = RELM_ERROR_CONNECTION_INVALID.get();
    return e.get() == invalid;
}

// How long a synchronous caller's socket stays parked before the timer arms it (the timer looks
// every so long, so a socket may stay parked up to twice as long; see releaseReader).
constexpr long kParkNanoseconds = 1000000;

// Connections whose sockets synchronous callers left parked, and the timer that arms them again.
class ParkedSockets {
  public:
    static ParkedSockets& shared() {
        static Immortal<ParkedSockets> parked;
        return parked.get();
    }

    ParkedSockets() {
        timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (timer_ >= 0 && !Reactor::shared().add(
                               timer_, [this](uint32_t) { armAll(); }, false, true)) {
            ::close(timer_);
            timer_ = -1;
        }
    }

    bool available() const { return timer_ >= 0; }

    // Called with the connection's lock held.
    void add(std::weak_ptr<ConnectionCore> connection) {
        std::vector<std::weak_ptr<ConnectionCore>> one;
        one.push_back(std::move(connection));
        addAll(one);
    }

  private:
    // The timer is set by whoever makes the list non-empty, after letting go of its lock.
    void addAll(std::vector<std::weak_ptr<ConnectionCore>>& connections) {
        if (connections.empty()) return;
        bool first;
        {
            std::lock_guard<std::mutex> lock(mu_);
            first = parked_.empty();
            for (auto& weak : connections) parked_.push_back(std::move(weak));
        }
        if (!first) return;
        itimerspec when{};
        when.it_value.tv_nsec = kParkNanoseconds;
        ::timerfd_settime(timer_, 0, &when, nullptr);
    }

    void armAll() {
        uint64_t expirations;
        (void)::read(timer_, &expirations, sizeof expirations);
        std::vector<std::weak_ptr<ConnectionCore>> parked, busy;
        {
            std::lock_guard<std::mutex> lock(mu_);
            parked.swap(parked_);
        }
        for (auto& weak : parked) {
            auto connection = weak.lock();
            // A connection in use, or parked again since, is looked at next time.
            if (connection && !connection->unpark()) busy.push_back(std::move(weak));
        }
        addAll(busy);
    }

    int timer_ = -1;
    std::mutex mu_;
    std::vector<std::weak_ptr<ConnectionCore>> parked_;
};

}  // namespace

Connection::Connection(std::shared_ptr<ConnectionCore> core)
    : Object(Type::Connection, std::monostate{}), core_(std::move(core)) {}
Connection::~Connection() = default;

ConnectionCore::ConnectionCore(Kind kind, std::string name, relm_queue_t queue)
    : kind_(kind), name_(std::move(name)), queue_(std::move(queue)) {}

ConnectionCore::~ConnectionCore() {
    readerActive_ = false;
    in_.clear();
    chargeBuffered();
    closeSocketLocked();
    if (deferredClose_ >= 0) ::close(deferredClose_);
}

std::shared_ptr<Connection> ConnectionCore::create(Kind kind, std::string name,
                                                   relm_queue_t queue) {
    auto core = std::shared_ptr<ConnectionCore>(
        new ConnectionCore(kind, std::move(name), std::move(queue)));
    auto facade = std::make_shared<Connection>(core);
    core->facade_ = facade;
    if (kind == Kind::AnonymousListener) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) == 0) {
            core->fd_ = pair[0];
            core->endpointFd_ = std::make_shared<OwnedFd>(pair[1]);
        }
    }
    return facade;
}

std::shared_ptr<Connection> ConnectionCore::createPeer(int fd, relm_queue_t queue,
                                                       bool fromEndpoint) {
    (void)fromEndpoint;
    auto facade = create(Kind::Peer, "", std::move(queue));
    auto& core = facade->core();
    core.fd_ = fd;
    core.connected_ = true;
    core.peer_ = readPeerIdentity(fd);
    prepareStream(fd);
    return facade;
}

std::string ConnectionCore::rightsExecutable() {
    PeerCheck verdict;
    std::string detail;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (peerChecked_) return rightsExecutable_;
        if (fd_ < 0 || !connected_) return "";
        peerChecked_ = true;
        verdict = verifyPeerHolders(fd_, peer_, &detail);
        if (verdict == PeerCheck::Verified) rightsExecutable_ = peer_.executable;
    }
    if (verdict != PeerCheck::Verified)
        log(LogLevel::Error, "No rights for the connection of pid %d: %s", int(peer_.pid),
            detail.c_str());
    if (verdict == PeerCheck::Changed) cancel();
    return rightsExecutable_;
}

void ConnectionCore::setTargetQueue(relm_queue_t queue) {
    std::lock_guard<std::mutex> lock(mu_);
    queue_ = std::move(queue);
}

void ConnectionCore::setEventHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!terminal_ || !events_.empty()) handler_ = std::move(handler);
}

void ConnectionCore::resume() {
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (resumed_ || (cancelled_ && events_.empty())) return;
        resumed_ = true;
        if (!everResumed_) {
            everResumed_ = true;
            self_ = facade_.lock();
            if (!cancelled_) failed = !openSocketLocked();
        }
        scheduleDrainLocked();
    }
    if (failed) disconnect(true);
}

void ConnectionCore::suspend() {
    std::lock_guard<std::mutex> lock(mu_);
    resumed_ = false;
}

void ConnectionCore::cancel() {
    std::map<uint64_t, Pending> pending;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (cancelled_) return;
        cancelled_ = true;
        closeSocketLocked();
        pending.swap(pending_);
        // Nothing the peer sent is handled after a cancel: only the final error is delivered.
        if (!events_.empty()) {
            events_.clear();
            terminal_ = false;
        }
    }
    for (auto& [id, p] : pending) deliver(p, RELM_ERROR_CONNECTION_INVALID);
    enqueueEvent(RELM_ERROR_CONNECTION_INVALID);
}

bool ConnectionCore::openSocketLocked() {
    switch (kind_) {
        case Kind::NamedListener:
            return startListeningLocked();
        case Kind::NamedClient:
            return connectClientLocked();
        case Kind::AnonymousListener:
        case Kind::Peer:
            if (fd_ < 0) return false;
            attachLocked();
            return true;
    }
    return false;
}

bool ConnectionCore::startListeningLocked() {
    int fd = takeInheritedListener(name_);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    } else {
        std::string error;
        fd = listenOnServiceSocket(name_, &error);
        if (fd < 0) {
            log(LogLevel::Error, "Cannot listen on service %s: %s", name_.c_str(), error.c_str());
            return false;
        }
    }
    setNonBlocking(fd);
    fd_ = fd;
    attachLocked();
    return true;
}

bool ConnectionCore::connectClientLocked() {
    sockaddr_un addr;
    if (!fillAddress(serviceSocketPath(name_), addr)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    prepareStream(fd);
    fd_ = fd;
    connected_ = true;
    peer_ = readPeerIdentity(fd);
    peerChecked_ = false;
    rightsExecutable_.clear();
    in_.clear();
    inFds_.clear();
    chargeBuffered();
    attachLocked();
    return true;
}

void ConnectionCore::attachLocked() {
    // The parking timer's descriptor is taken with the first socket, not when it is first needed
    // (the process may be short of descriptors by then).
    if (edgeTriggered()) ParkedSockets::shared();
    std::weak_ptr<ConnectionCore> weak = shared_from_this();
    Reactor::shared().add(
        fd_,
        [weak](uint32_t events) {
            if (auto self = weak.lock()) self->onReady(events);
        },
        false, edgeTriggered());
    armedInput_ = true;
    armedOutput_ = false;
    parked_ = false;
    hangupSeen_ = false;
}

void ConnectionCore::closeSocketLocked() {
    if (fd_ < 0) return;
    if (everResumed_) Reactor::shared().remove(fd_);
    if (readerActive_ && deferredClose_ < 0) {
        // A reader may be waiting on the socket: wake it, and let it close the descriptor.
        ::shutdown(fd_, SHUT_RDWR);
        deferredClose_ = fd_;
    } else {
        ::close(fd_);
    }
    fd_ = -1;
    connected_ = false;
    parked_ = false;
    out_.clear();
    outBytes_ = 0;
    wantOutput_ = false;
    noteDescriptorClosed();
}

void ConnectionCore::onReady(uint32_t events) {
    if (edgeTriggered() && (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
        std::lock_guard<std::mutex> lock(mu_);
        hangupSeen_ = true;
    }
    if (events & EPOLLOUT) {
        std::lock_guard<std::mutex> lock(mu_);
        flushLocked();
        takeReadResumeLocked();
    }
    switch (kind_) {
        case Kind::NamedListener:
            acceptPeers();
            break;
        case Kind::AnonymousListener:
            acceptEndpointPeers();
            break;
        default:
            readStream();
            if (kind_ == Kind::Peer) {
                // Two events close together: the peer is busy, and its next message likely soon.
                const int64_t now = steadyNanoseconds();
                if (now - lastReadNs_.exchange(now, std::memory_order_relaxed) < kBusyNanoseconds)
                    Reactor::shared().deferAfterEvent(
                        [self = shared_from_this()] { self->linger(); });
            }
            break;
    }
}

bool ConnectionCore::beginLingerLocked() {
    if (kind_ != Kind::Peer || fd_ < 0 || lingering_ || readerActive_ || cancelled_ || terminal_ ||
        readPaused_ || !resumed_)
        return false;
    int lingering = gLingering.load();
    do {
        if (lingering >= maxLingering()) return false;
    } while (!gLingering.compare_exchange_weak(lingering, lingering + 1));
    lingering_ = true;
    readerActive_ = true;
    setReadWait(fd_, kLingerMicroseconds);
    armLocked();
    return true;
}

void ConnectionCore::endLingerLocked() {
    lingering_ = false;
    gLingering.fetch_sub(1);
    if (fd_ < 0) return;
    setReadWait(fd_, kWaitSliceMicroseconds);
    // Whatever came meanwhile fires the socket at once.
    armLocked();
}

void ConnectionCore::linger() {
    int fd;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!beginLingerLocked()) return;
        fd = fd_;
    }
    for (;;) {
        // Holding the reader role, the thread waits for the peer's next message.
        tLingerCore = this;
        tLingerDrain = false;
        const bool got = readAvailable(true, true);
        tLingerCore = nullptr;
        const bool drainHere = tLingerDrain;
        if (got) lastReadNs_.store(steadyNanoseconds(), std::memory_order_relaxed);
        relm_queue_t queue;
        int closeFd = -1;
        bool goOn;
        {
            // The handlers run without the reader role: one may call on this connection
            // synchronously and read its reply itself.
            std::lock_guard<std::mutex> lock(mu_);
            missedRead_ = false;  // this thread reads again anyway
            readerActive_ = false;
            std::swap(closeFd, deferredClose_);
            goOn = got && fd_ == fd && !readPaused_ && !cancelled_ && !terminal_;
            if (!goOn) endLingerLocked();
            queue = queue_ ? queue_ : defaultQueue();
        }
        if (closeFd >= 0) ::close(closeFd);
        // This thread is no longer watching: a handler that blocks holds up only this
        // connection.
        if (drainHere) drainHereOrQueue(queue);
        if (!goOn) return;
        std::lock_guard<std::mutex> lock(mu_);
        if (readerActive_ || fd_ != fd || cancelled_ || terminal_ || readPaused_) {
            endLingerLocked();
            return;
        }
        readerActive_ = true;
        // Input watched while a reply was awaited is left alone again.
        armLocked();
    }
}

namespace {

// One descriptor kept open for the moment the process runs out of them: given up, it lets the
// listener take one waiting client and close it at once, so that client learns that it was not
// served instead of waiting unanswered.
std::mutex gSpareMu;
int gSpare = -1;

void keepSpareLocked() {
    if (gSpare < 0) gSpare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

std::mutex gPausedMu;
std::vector<std::weak_ptr<ConnectionCore>> gPaused;
std::atomic<bool> gAnyPaused{false};

}  // namespace

void noteDescriptorClosed() {
    if (!gAnyPaused.load(std::memory_order_relaxed)) return;
    // Not from here: the caller may hold its connection's lock.
    queueAsync(defaultQueue(), [] {
        std::vector<std::weak_ptr<ConnectionCore>> paused;
        {
            std::lock_guard<std::mutex> lock(gPausedMu);
            paused.swap(gPaused);
            gAnyPaused = false;
        }
        for (auto& weak : paused) {
            auto listener = weak.lock();
            if (!listener) continue;
            {
                std::lock_guard<std::mutex> lock(listener->mu_);
                listener->acceptPaused_ = false;
            }
            listener->acceptPeers();
        }
    });
}

void ConnectionCore::pauseAccepting() {
    bool tell;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (fd_ < 0) return;
        // One client is told per spell without descriptors, not one per try.
        tell = !starved_;
        starved_ = true;
        acceptPaused_ = true;
        if (tell) {
            std::lock_guard<std::mutex> spare(gSpareMu);
            if (gSpare >= 0) {
                ::close(gSpare);
                gSpare = -1;
                int refused = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (refused >= 0) ::close(refused);
                keepSpareLocked();
            }
        }
    }
    if (tell)
        log(LogLevel::Error, "Out of descriptors: not accepting clients of %s for now",
            name_.c_str());
    {
        std::lock_guard<std::mutex> lock(gPausedMu);
        gPaused.push_back(weak_from_this());
        gAnyPaused = true;
    }
    // Descriptors may have been freed while we paused, or by code that does not tell us: look
    // again in a while as well.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(100 * NSEC_PER_MSEC)), defaultQueue(),
                   [] { noteDescriptorClosed(); });
}

void ConnectionCore::acceptPeers() {
    {
        std::lock_guard<std::mutex> spare(gSpareMu);
        keepSpareLocked();
    }
    for (;;) {
        int fd;
        int error = 0;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (fd_ < 0 || acceptPaused_) return;
            fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) error = errno;
        }
        if (fd < 0) {
            if (error == EINTR || error == ECONNABORTED) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                std::lock_guard<std::mutex> lock(mu_);
                starved_ = false;  // every waiting client was taken
            }
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
                pauseAccepting();
            std::lock_guard<std::mutex> lock(mu_);
            armLocked();
            return;
        }
        enqueueEvent(createPeer(fd, nullptr, false));
    }
}

void ConnectionCore::acceptEndpointPeers() {
    for (;;) {
        char byte;
        iovec iov{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msghdr msg = messageHeader(&iov, control, sizeof control);
        ssize_t n;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (fd_ < 0) return;
            n = ::recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (n <= 0) armLocked();
        }
        if (n <= 0) return;
        forEachReceivedFd(msg, [&](int fd) { enqueueEvent(createPeer(fd, nullptr, true)); });
    }
}

bool ConnectionCore::acquireReader() {
    std::lock_guard<std::mutex> lock(mu_);
    if (readerActive_) {
        missedRead_ = true;
        // The reader arms the socket again when it lets go; output that waits must not wait for
        // it (a synchronous waiter may be reading for a reply to a request still going out). An
        // edge-triggered socket stays armed for it.
        if (!edgeTriggered() && wantOutput_ && fd_ >= 0) Reactor::shared().rearm(fd_, false, true);
        return false;
    }
    readerActive_ = true;
    return true;
}

bool ConnectionCore::releaseReader(bool park) {
    int deferred = -1;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (missedRead_ && fd_ >= 0) {
            missedRead_ = false;
            return false;  // read again: data came while we held the socket
        }
        missedRead_ = false;
        readerActive_ = false;
        std::swap(deferred, deferredClose_);
        // Parked only while nothing else is awaited from the peer.
        if (park && waiterReads_ && fd_ >= 0 && pending_.empty() &&
            ParkedSockets::shared().available()) {
            parked_ = true;
            parkedNs_ = steadyNanoseconds();
            if (!parkListed_) {
                parkListed_ = true;
                ParkedSockets::shared().add(weak_from_this());
            }
        }
        waiterReads_ = false;
        // Whoever reads next is woken by the socket.
        armLocked();
    }
    if (deferred >= 0) ::close(deferred);
    return true;
}

bool ConnectionCore::unpark() {
    std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    // A caller that keeps calling parks its socket again after each call: arming the socket in
    // between would only have the next call disarm it again.
    if (parked_ && steadyNanoseconds() - parkedNs_ < kParkNanoseconds) return false;
    parkListed_ = false;
    unparkLocked();
    return true;
}

void ConnectionCore::unparkLocked() {
    if (!parked_) return;
    parked_ = false;
    armLocked();
}

void ConnectionCore::readStream() {
    if (!acquireReader()) return;
    do {
        readAvailable();
    } while (!releaseReader());
}

void ConnectionCore::armLocked() {
    if (fd_ < 0) return;
    const bool input = !readPaused_ && !acceptPaused_ && !waiterReads_ && !parked_ &&
                       !(lingering_ && pending_.empty());
    const bool edge = edgeTriggered();
    if (edge) {
        // Still armed as wanted: whatever arrives from now on fires anyway.
        if (input == armedInput_ && wantOutput_ == armedOutput_) return;
        armedInput_ = input;
        armedOutput_ = wantOutput_;
    }
    Reactor::shared().rearm(fd_, input, wantOutput_, edge);
}

bool ConnectionCore::readBlockedLocked() const {
    return outBytes_ > kMaxQueuedOutputBytes || events_.size() >= kMaxQueuedEvents;
}

bool ConnectionCore::takeReadResumeLocked() {
    if (!readPaused_ || readBlockedLocked() || fd_ < 0) return false;
    readPaused_ = false;
    return true;
}

bool ConnectionCore::chargeBuffered() {
    size_t want = in_.size() > kOwnBufferedBytes ? in_.size() - kOwnBufferedBytes : 0;
    if (want > charged_) {
        size_t more = want - charged_;
        size_t before = gSharedBuffered.fetch_add(more);
        if (before + more > kSharedBufferedBytes) {
            gSharedBuffered.fetch_sub(more);
            return false;
        }
    } else if (want < charged_) {
        gSharedBuffered.fetch_sub(charged_ - want);
    }
    charged_ = want;
    return true;
}

void ConnectionCore::dropExtraFds() {
    // Descriptors travel with the first bytes of their frame: what the next frame's header does
    // not claim (or, before its header is complete, more than any frame may carry) is closed.
    size_t claim = 0;
    if (in_.size() >= wire::kHeaderSize) {
        wire::FrameHeader h;
        if (wire::decodeHeader(in_.data(), in_.size(), h, nullptr)) claim = h.fdCount;
    } else if (!in_.empty()) {
        claim = wire::kMaxFds;
    }
    while (inFds_.size() > claim) inFds_.pop_back();
}

bool ConnectionCore::readAvailable(bool honourBounds, bool waitFirst) {
    bool got = false;
    bool eof = false;
    std::string malformed;
    for (;;) {
        uint8_t buf[65536];
        iovec iov{buf, sizeof buf};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
        msghdr msg = messageHeader(&iov, control, sizeof control);
        ssize_t n;
        int fd;
        bool hangup;
        {
            // The active reader's descriptor stays open until it lets go (deferred close).
            std::lock_guard<std::mutex> lock(mu_);
            if (fd_ < 0) return got;
            hangup = hangupSeen_;
            if (honourBounds && readBlockedLocked()) {
                // Read again once the replies went out or the messages were handled.
                readPaused_ = true;
                return got;
            }
            fd = fd_;
        }
        n = ::recvmsg(fd, &msg, (waitFirst ? 0 : MSG_DONTWAIT) | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) eof = got = true;
            break;
        }
        got = true;
        waitFirst = false;
        bool gotFds = false;
        forEachReceivedFd(msg, [&](int received) {
            inFds_.push_back(std::make_shared<OwnedFd>(received));
            gotFds = true;
        });
        if (msg.msg_flags & MSG_CTRUNC) malformed = "too many descriptors";
        if (n == 0) {
            eof = true;
            break;
        }
        in_.insert(in_.end(), buf, buf + n);
        if (malformed.empty()) {
            size_t offset = 0;
            while (malformed.empty()) {
                if (in_.size() - offset < wire::kHeaderSize) break;
                wire::FrameHeader h;
                if (!wire::decodeHeader(in_.data() + offset, in_.size() - offset, h, &malformed))
                    break;
                if (in_.size() - offset < wire::kHeaderSize + h.bodyLength) break;
                if (inFds_.size() < h.fdCount) {
                    malformed = "frame names more descriptors than arrived";
                    break;
                }
                std::vector<std::shared_ptr<OwnedFd>> fds(inFds_.begin(),
                                                          inFds_.begin() + h.fdCount);
                inFds_.erase(inFds_.begin(), inFds_.begin() + h.fdCount);
                auto value = wire::decodeBody(in_.data() + offset + wire::kHeaderSize, h.bodyLength,
                                              fds, &malformed);
                offset += wire::kHeaderSize + h.bodyLength;
                if (!value) break;
                if (value->type() != Type::Dictionary) {
                    malformed = "a message must be a dictionary";
                    break;
                }
                if (h.flags & wire::kFlagIsReply) {
                    Pending p;
                    bool found = false;
                    {
                        std::lock_guard<std::mutex> lock(mu_);
                        auto it = pending_.find(h.replyTo);
                        if (it != pending_.end()) {
                            p = std::move(it->second);
                            pending_.erase(it);
                            found = true;
                        }
                    }
                    if (found && (h.flags & wire::kFlagReplyFailed)) {
                        deliver(p, RELM_ERROR_CONNECTION_INVALID);
                    } else if (found) {
                        MessageContext ctx;
                        ctx.connection = facade_;
                        value->setContext(ctx);
                        deliver(p, value);
                    }
                    continue;
                }
                MessageContext ctx;
                ctx.connection = facade_;
                ctx.messageId = h.messageId;
                ctx.wantsReply = (h.flags & wire::kFlagWantsReply) != 0;
                value->setContext(ctx);
                enqueueEvent(value);
            }
            in_.erase(in_.begin(), in_.begin() + long(offset));
            if (in_.empty() && in_.capacity() > kOwnBufferedBytes) in_.shrink_to_fit();
        }
        if (malformed.empty()) {
            dropExtraFds();
            if (!chargeBuffered()) malformed = "too many bytes buffered for unfinished frames";
        }
        if (!malformed.empty()) break;
        // A short read took all there was (a read stops early only after descriptors); what
        // comes later fires the socket again, so there is no need to ask until it says no. Only
        // the peer's end, once seen, is read for at once.
        if (size_t(n) < sizeof buf && !gotFds && !hangup) break;
    }
    if (!malformed.empty()) {
        log(LogLevel::Error, "Dropping connection after a malformed message: %s",
            malformed.c_str());
        disconnect(true);
    } else if (eof) {
        disconnect(false);
    }
    return got;
}

void ConnectionCore::disconnect(bool invalid) {
    std::map<uint64_t, Pending> pending;
    bool interrupted;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (cancelled_ || terminal_) return;
        bool wasConnected = fd_ >= 0;
        closeSocketLocked();
        pending.swap(pending_);
        in_.clear();
        in_.shrink_to_fit();
        inFds_.clear();
        chargeBuffered();
        interrupted = kind_ == Kind::NamedClient && !invalid && wasConnected;
    }
    auto error = interrupted ? RELM_ERROR_CONNECTION_INTERRUPTED : RELM_ERROR_CONNECTION_INVALID;
    for (auto& [id, p] : pending) deliver(p, error);
    enqueueEvent(error);
}

void ConnectionCore::flushLocked() {
    while (!out_.empty() && fd_ >= 0) {
        OutFrame& f = out_.front();
        iovec iov{f.bytes.data() + f.sent, f.bytes.size() - f.sent};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
        if (f.sent == 0 && !f.fds.empty()) {
            msg.msg_control = control;
            msg.msg_controllen = CMSG_SPACE(sizeof(int) * f.fds.size());
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * f.fds.size());
            std::memcpy(CMSG_DATA(c), f.fds.data(), sizeof(int) * f.fds.size());
        }
        ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!wantOutput_) {
                    wantOutput_ = true;
                    armLocked();
                }
                return;
            }
            // The peer is gone; the read side reports it.
            out_.clear();
            outBytes_ = 0;
            break;
        }
        f.sent += size_t(n);
        outBytes_ -= size_t(n);
        if (f.sent == f.bytes.size()) out_.pop_front();
    }
    if (wantOutput_ && fd_ >= 0) {
        wantOutput_ = false;
        armLocked();
    }
}

bool ConnectionCore::sendFrame(ObjectPtr message, uint32_t flags, uint64_t replyTo, uint64_t* idOut,
                               const Pending* pending) {
    auto failPending = [&](const ObjectPtr& error) {
        if (pending) deliver(*pending, error);
    };
    if (!message || message->type() != Type::Dictionary) {
        log(LogLevel::Error, "Only dictionaries can be sent as messages");
        failPending(RELM_ERROR_CONNECTION_INVALID);
        return false;
    }
    OutFrame frame;
    frame.bytes.reserve(256);  // most messages fit: one allocation instead of several
    frame.bytes.assign(wire::kHeaderSize, 0);
    std::string error;
    if (!wire::encodeBody(*message, frame.bytes, frame.fds, &error)) {
        log(LogLevel::Error, "Cannot send message: %s", error.c_str());
        failPending(RELM_ERROR_CONNECTION_INVALID);
        if (!(flags & wire::kFlagIsReply) || (flags & wire::kFlagReplyFailed)) return false;
        // The request's sender waits for this reply: tell it that none will come.
        return sendFrame(Object::makeDictionary(), flags | wire::kFlagReplyFailed, replyTo, nullptr,
                         nullptr);
    }
    if (!frame.fds.empty()) frame.keepAlive.push_back(message);
    bool connectFailed = false;
    bool resumeRead = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (cancelled_ || terminal_) {
            failPending(RELM_ERROR_CONNECTION_INVALID);
            return false;
        }
        if (kind_ == Kind::NamedClient && fd_ < 0 && everResumed_) {
            if (!connectClientLocked()) connectFailed = true;
        }
        if (!connectFailed) {
            if (fd_ < 0 || !everResumed_) {
                // Not resumed yet, or a peer that has gone: nothing is sent.
                failPending(RELM_ERROR_CONNECTION_INVALID);
                return false;
            }
            // Whatever the peer answers to this is read as it comes.
            unparkLocked();
            uint64_t id = nextId_++;
            if (idOut) *idOut = id;
            if (pending) {
                pending_[id] = *pending;
                // A lingering thread may be busy running a handler that waits for this reply.
                if (lingering_) armLocked();
            }
            wire::FrameHeader h;
            h.flags = flags;
            h.messageId = id;
            h.replyTo = replyTo;
            h.bodyLength = uint32_t(frame.bytes.size() - wire::kHeaderSize);
            h.fdCount = uint32_t(frame.fds.size());
            wire::encodeHeader(h, frame.bytes.data());
            outBytes_ += frame.bytes.size();
            out_.push_back(std::move(frame));
            flushLocked();
            resumeRead = takeReadResumeLocked();
        }
    }
    if (resumeRead) readStream();
    if (connectFailed) {
        failPending(RELM_ERROR_CONNECTION_INVALID);
        disconnect(true);
        return false;
    }
    return true;
}

void ConnectionCore::send(ObjectPtr message) {
    const auto& ctx = message ? message->context() : MessageContext{};
    if (ctx.isReply) {
        sendFrame(message, wire::kFlagIsReply, ctx.messageId, nullptr, nullptr);
    } else {
        sendFrame(message, 0, 0, nullptr, nullptr);
    }
}

void ConnectionCore::sendWithReply(ObjectPtr message, relm_queue_t replyQueue, Handler handler) {
    Pending p;
    {
        std::lock_guard<std::mutex> lock(mu_);
        p.queue = replyQueue ? replyQueue : (queue_ ? queue_ : defaultQueue());
    }
    p.handler = std::move(handler);
    sendFrame(std::move(message), wire::kFlagWantsReply, 0, nullptr, &p);
}

ObjectPtr ConnectionCore::sendWithReplySync(ObjectPtr message) {
    struct Waiter {
        std::mutex mu;
        std::condition_variable cv;
        ObjectPtr reply;
    };
    // The reply is delivered once, and this call returns only after it was: the waiter can live
    // on this thread's stack.
    Waiter waiter;
    Waiter* w = &waiter;
    Pending p;
    p.direct = true;  // delivered by whoever reads the socket straight to the waiter
    p.handler = [w](ObjectPtr reply) {
        std::lock_guard<std::mutex> lock(w->mu);
        w->reply = std::move(reply);
        w->cv.notify_all();
    };
    // Read the reply on this thread when no one else is reading the socket: it saves the socket
    // thread's wake-up and the hand-over to us. The socket is taken (and left unwatched) before
    // the request goes out, so that the reply wakes this thread only.
    int fd = -1;
    bool reader = takeReaderForWait(&fd);
    sendFrame(std::move(message), wire::kFlagWantsReply, 0, nullptr, &p);
    for (;;) {
        ObjectPtr reply;
        {
            std::lock_guard<std::mutex> lock(w->mu);
            reply = w->reply;
        }
        if (reply) {
            if (reader) {
                while (!releaseReader(true)) readAvailable(false);
            }
            return reply;
        }
        if (!reader) {
            // Look at the reply again first: the last reader may have just delivered it.
            reader = takeReaderForWait(&fd);
            if (reader) continue;
        } else {
            // The waiter reads whatever comes: its reply may stand behind unhandled messages.
            readAvailable(false, true);
            bool sameSocket;
            {
                std::lock_guard<std::mutex> lock(mu_);
                sameSocket = fd_ == fd;
            }
            if (!sameSocket) {
                // Closed (or connected anew) meanwhile: let go of the old socket.
                while (!releaseReader()) readAvailable(false);
                reader = false;
            }
            continue;
        }
        std::unique_lock<std::mutex> lock(w->mu);
        w->cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return w->reply != nullptr; });
    }
}

bool ConnectionCore::takeReaderForWait(int* fd) {
    if (Reactor::shared().onReactorThread()) return false;
    std::lock_guard<std::mutex> lock(mu_);
    if (readerActive_ || fd_ < 0 || kind_ == Kind::NamedListener ||
        kind_ == Kind::AnonymousListener)
        return false;
    readerActive_ = true;
    waiterReads_ = true;
    parked_ = false;  // taken as it is: still unwatched
    *fd = fd_;
    armLocked();
    return true;
}

ObjectPtr ConnectionCore::makeEndpoint() {
    std::lock_guard<std::mutex> lock(mu_);
    if (kind_ != Kind::AnonymousListener || !endpointFd_) return nullptr;
    return Object::makeEndpoint(EndpointRef{endpointFd_});
}

void ConnectionCore::enqueueEvent(ObjectPtr event) {
    std::lock_guard<std::mutex> lock(mu_);
    if (terminal_) return;
    if (isInvalidEvent(event)) terminal_ = true;
    events_.push_back(std::move(event));
    scheduleDrainLocked();
}

void ConnectionCore::scheduleDrainLocked() {
    if (!resumed_ || draining_ || events_.empty()) return;
    draining_ = true;
    if (tLingerCore == this) {
        tLingerDrain = true;
        return;
    }
    auto self = shared_from_this();
    // Read on the socket thread: that thread hands the watch on and drains on the target queue
    // itself when the queue is idle, instead of waking a worker for it.
    relm_queue_t queue = queue_ ? queue_ : defaultQueue();
    if (!isMainQueue(queue) &&
        Reactor::shared().deferAfterEvent([self, queue] { self->drainHereOrQueue(queue); }))
        return;
    queueAsync(queue, [self] { self->drain(); });
}

void ConnectionCore::drainHereOrQueue(const relm_queue_t& queue) {
    if (isMainQueue(queue) || !dispatch_run_if_idle(queue, [this] { drain(); }))
        queueAsync(queue, [self = shared_from_this()] { self->drain(); });
}

void ConnectionCore::drain() {
    for (int i = 0; i < 32; ++i) {
        ObjectPtr event;
        Handler handler;
        bool last;
        bool resumeRead;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!resumed_ || events_.empty()) {
                draining_ = false;
                return;
            }
            event = std::move(events_.front());
            events_.pop_front();
            last = terminal_ && events_.empty();
            handler = handler_;
            if (last) handler_ = nullptr;
            resumeRead = takeReadResumeLocked();
        }
        if (resumeRead) readStream();
        if (handler) handler(event);
        if (last) {
            std::shared_ptr<Connection> keep;
            {
                std::lock_guard<std::mutex> lock(mu_);
                keep.swap(self_);
                draining_ = false;
            }
            return;
        }
    }
    std::lock_guard<std::mutex> lock(mu_);
    draining_ = false;
    scheduleDrainLocked();
}

}  // namespace relm
