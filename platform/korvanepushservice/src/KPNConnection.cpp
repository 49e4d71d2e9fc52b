/*
 * Links a delegate to the spool of this device. The constructor loads the configuration and
 * settles the token; _setEnabledTopics registers the device, starts the directory watch and queues
 * a first drain, and later watch calls drain again. The mutex is released before the delegate is
 * called, so a delegate may call back into the connection. Set the delegate before the topics: the
 * token and the connected status are announced once and not repeated for a delegate that comes
 * later.
 */
#include "korvanepushservice/KPNConnection.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "cirrak/config/CRDeviceConfiguration.h"

const char* const KPNEnvironmentProduction = "production";
const char* const KPNEnvironmentSandbox = "sandbox";

namespace {

FKData randomBytes(size_t n) {
    FKData out(n);
    std::ifstream in("/dev/urandom", std::ios::binary);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
    return out;
}

}  // namespace

std::string KPNIncomingMessage::description() const {
    return "<KPNIncomingMessage: topic=" + topic_ + ">";
}

std::shared_ptr<KPNConnection> KPNConnection::initWithEnvironmentName(
    const std::string& environment, const std::string& namedDelegatePort, dispatch_queue_t queue) {
    // A connection given no queue gets a serial one of its own, so its delegate calls do not
    // overlap.
    if (!queue) queue = dispatch_queue_create("com.korvane.kpn.connection", DISPATCH_QUEUE_SERIAL);
    return std::make_shared<KPNConnection>(environment, namedDelegatePort, std::move(queue));
}

KPNConnection::KPNConnection(std::string environment, std::string port, dispatch_queue_t queue)
    : environment_(std::move(environment)), port_(std::move(port)), queue_(std::move(queue)) {
    CRDeviceConfiguration config = CRDeviceConfiguration::load();
    device_ = config.device;
    account_ = config.account;
    spool_ = std::make_unique<KPNSpool>(KPNSpool::forCloudFile(config.cloudFile));
    if (!device_.empty()) {
        // The token of an earlier registration is used again, so the device keeps it across
        // restarts. A token that is absent or not 32 bytes long is replaced by a random one, which
        // is stored when _setEnabledTopics registers.
        if (auto existing = spool_->registration(device_)) token_ = existing->publicToken;
    }
    if (token_.size() != 32) token_ = randomBytes(32);
}

KPNConnection::~KPNConnection() {
    shutdown();
}

FKData KPNConnection::publicToken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return token_;
}

void KPNConnection::setDelegate(std::weak_ptr<KPNConnectionDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

bool KPNConnection::isConnected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

void KPNConnection::shutdown() {
    // Declared outside the block so that the watch's destructor, which takes the watcher's mutex,
    // runs after this lock is released.
    KPNDirectoryWatchPtr watch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutdown_ = true;
        connected_ = false;
        watch = std::move(watch_);
    }
}

void KPNConnection::_setEnabledTopics(const std::vector<std::string>& topics) {
    KPNRegistration registration;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shutdown_ || device_.empty()) return;
        topics_ = std::set<std::string>(topics.begin(), topics.end());
        registration = KPNRegistration{device_, account_, environment_, topics, token_};
    }
    bool registered = spool_->registerDevice(registration);
    std::string dir = spool_->spoolDirectory(registration.device);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    // The connection owns the watch and the watch owns the handler, so a strong pointer in the
    // handler would keep the connection alive for good.
    std::weak_ptr<KPNConnection> weak = weak_from_this();
    KPNDirectoryWatchPtr watch = KPNWatchDirectory(dir, queue_, [weak] {
        if (auto self = weak.lock()) self->drain();
    });
    bool announce = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        watch_ = std::move(watch);
        connected_ = registered && watch_ != nullptr;
        announce = connected_ && !announced_;
        if (announce) announced_ = true;
    }
    // Queued even when there is nothing to announce: this drain picks up messages spooled before
    // the watch began, and those whose watch call came while connected_ was still false.
    dispatch_async(queue_, [weak, announce] {
        auto self = weak.lock();
        if (!self) return;
        if (announce) {
            std::shared_ptr<KPNConnectionDelegate> delegate;
            FKData token;
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                delegate = self->delegate_.lock();
                token = self->token_;
            }
            if (delegate) {
                delegate->connection(*self, token);
                delegate->connection(*self, true);
            }
        }
        self->drain();
    });
}

void KPNConnection::drain() {
    std::shared_ptr<KPNConnectionDelegate> delegate;
    std::set<std::string> topics;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shutdown_ || !connected_) return;
        delegate = delegate_.lock();
        topics = topics_;
    }
    if (!delegate) return;  // messages keep waiting until a delegate takes them
    for (auto& message : spool_->takeMessages(device_)) {
        // takeMessages has already removed the file, so a message on a topic that is not enabled
        // is lost here, not kept for later.
        if (!topics.count(message.topic)) continue;
        delegate->connection(*this, std::make_shared<KPNIncomingMessage>(
                                        message.topic, std::move(message.userInfo)));
    }
}
