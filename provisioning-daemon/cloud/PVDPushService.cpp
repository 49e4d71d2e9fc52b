/*
 * Keeps one push connection alive and routes its messages. Building a connection runs as a block
 * on a serial queue: the old one is shut down, the environment is chosen, the topics are
 * collected, and the new connection is published together with its environment and topic list.
 * Those three members are shared with callers on other threads and are guarded by the mutex, while
 * the consumer list is fixed at construction and read without it. Incoming messages are then
 * checked against the published topics before the consumers see them.
 */
#include "PVDPushService.h"

#include <algorithm>

#include "PVDCloudManager.h"
#include "PVDDataConstants.h"
#include "PVDLogFacility.h"
#include "PVDRecordLayer.h"

namespace {

// Encodes three bytes as four characters and pads the last group with '='. The single byte 0x4D
// gives n = 0x4D0000, whose top two six-bit groups are 19 and 16, so the result is "TQ=="; empty
// input gives an empty string.
std::string base64(const FKData& bytes) {
    static const char* const kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

std::string listDescription(const std::vector<std::string>& items) {
    std::string text = "(";
    // A size above 1 means that something follows the opening bracket, so a comma is due: "a" and
    // "b" give "(a, b)", and no items give "()".
    for (const auto& t : items) text += (text.size() > 1 ? ", " : "") + t;
    return text + ")";
}

}  // namespace

std::shared_ptr<PVDPushService> PVDPushService::sharedService() {
    static const auto shared = create({PVDCloudManager::pushConsumer()});
    return shared;
}

// Starting the connection is kept out of the constructor because it calls weak_from_this, which
// yields nothing until a shared pointer owns the object.
std::shared_ptr<PVDPushService> PVDPushService::create(
    std::vector<std::shared_ptr<const PVDPushConsumer>> consumers) {
    auto service = std::make_shared<PVDPushService>(std::move(consumers));
    service->_statConnectionWithEnvironment(std::nullopt);
    return service;
}

PVDPushService::PVDPushService(std::vector<std::shared_ptr<const PVDPushConsumer>> consumers)
    : connectionQueue_(dispatch_queue_create("com.korvane.PVDPushService", nullptr)),
      consumers_(std::move(consumers)) {}

PVDPushService::~PVDPushService() {
    if (connection_) connection_->shutdown();
    connection_.reset();
}

KPNConnectionPtr PVDPushService::connection() {
    std::lock_guard<std::mutex> lock(mu_);
    return connection_;
}

std::string PVDPushService::connectionEnvironment() {
    std::lock_guard<std::mutex> lock(mu_);
    return connectionEnvironment_;
}

void PVDPushService::_statConnectionWithEnvironment(std::optional<std::string> environment) {
    // The block holds only a weak reference, so a queued rebuild does not keep a released service
    // alive; it logs and gives up instead.
    std::weak_ptr<PVDPushService> weak = weak_from_this();
    dispatch_async(connectionQueue_, [weak, environment] {
        auto self = weak.lock();
        if (!self) {
            os_log_error(PVDLogFacility(), "%s Nil StrongSelf",
                         "-[PVDPushService _statConnectionWithEnvironment:]_block_invoke");
            return;
        }
        // The old connection is taken out under the lock but shut down after the lock is released,
        // so connection() is not blocked meanwhile and returns null until the new one is in place.
        KPNConnectionPtr old;
        {
            std::lock_guard<std::mutex> lock(self->mu_);
            old = std::move(self->connection_);
            self->connection_.reset();
        }
        if (old) old->shutdown();
        std::string env = environment ? *environment : self->_determinePushEnvironment();
        // The set-up framework's own topic is enabled whatever the consumers say; a consumer's
        // topic is asked for anew on each rebuild, so a changed answer takes effect only then.
        std::vector<std::string> topics{pvdata::kKPNTopic};
        for (const auto& consumer : self->consumers_)
            if (consumer && consumer->shouldEnablePushTopic())
                topics.push_back(consumer->pushTopic());
        os_log(PVDLogFacility(), "Starting KPN connection env - %@, topics %@", env,
               listDescription(topics));
        auto connection = KPNConnection::initWithEnvironmentName(env, pvdata::kKPNDelegatePort,
                                                                 self->connectionQueue_);
        // Topics are set before the delegate, so the connection already has its topic list when
        // this service begins to receive callbacks.
        connection->_setEnabledTopics(topics);
        connection->setDelegate(self);
        os_log(PVDLogFacility(), "KorvanePushService Connection Status %d",
               int(connection->isConnected()));
        std::lock_guard<std::mutex> lock(self->mu_);
        self->connection_ = std::move(connection);
        self->connectionEnvironment_ = env;
        self->enabledTopics_ = topics;
    });
}

std::string PVDPushService::_determinePushEnvironment() {
    FKErrorPtr error;
    std::string environment = PVDRecordLayer::shared()->serverPreferredPushEnvironment(&error);
    // An error alone does not discard a name that came with it; production is used only when the
    // name is empty.
    if (error || environment.empty()) {
        os_log_error(PVDLogFacility(), "Error fetching server preferred push env, %@", error);
        if (environment.empty()) environment = KPNEnvironmentProduction;
    }
    return environment;
}

void PVDPushService::connection(KPNConnection&, const FKData& publicToken) {
    // The token is a private value; it is not kept.
    os_log(PVDLogFacility(), "Did receive public token %{private}@", base64(publicToken));
}

void PVDPushService::connection(KPNConnection&, const KPNIncomingMessagePtr& message) {
    if (!message) return;
    os_log(PVDLogFacility(), "Did receive push notification %@", message);
    // Pushes on the framework's own topic end here with a log line and do not reach the consumers.
    if (message->topic() == pvdata::kKPNTopic) {
        os_log(PVDLogFacility(), "Receive push notification with info %@",
               FKValue(message->userInfo()));
        return;
    }
    // Only the topics this service enabled reach the consumers.
    {
        // The lock covers only the lookup, so a consumer may call back into this service without
        // deadlock. Until the first connection is published the list is empty and the message is
        // dropped.
        std::lock_guard<std::mutex> lock(mu_);
        if (std::find(enabledTopics_.begin(), enabledTopics_.end(), message->topic()) ==
            enabledTopics_.end())
            return;
    }
    // Each consumer gets the message, not just the one whose topic matches, so a consumer has to
    // compare the topic itself.
    for (const auto& consumer : consumers_)
        if (consumer) consumer->handlePushNotification(message);
}

void PVDPushService::connection(KPNConnection& connection, bool connected) {
    os_log(PVDLogFacility(), "Connection status changed %@ %d",
           std::string("<KPNConnection: ") + connection.environmentName() + ">", int(connected));
}
