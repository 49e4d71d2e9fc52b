/*
 * Answers signing and certificate requests from other processes on behalf of one identity. The
 * listener's handler takes in each new peer and gives it a handler of its own, which passes
 * messages to State::serve for a reply. The proxy owns the state, and its destructor cancels the
 * connections.
 */
#include "guardra/GvdKeyProxy.h"

#include <mutex>
#include <vector>

#include "OpenSSLHelpers.h"
#include "system/Dispatch.h"

using namespace guardra_internal;

namespace {
constexpr size_t kMaxSignBytes = 1u << 20;
}

// Shared by the proxy and the connection handlers. The mutex guards peers, which the listener's
// handler fills and the destructor empties; key and certificate are set before the listener
// resumes and not changed afterwards.
struct GvdKeyProxy::State {
    PKeyPtr key;
    FKData certificate;
    dispatch_queue_t queue;
    std::mutex mutex;
    std::vector<relm_connection_t> peers;

    void serve(const relm_object_t& message) {
        if (relm_get_type(message) != RELM_TYPE_DICTIONARY) return;
        relm_object_t reply = relm_dictionary_create_reply(message);
        if (!reply) return;
        const char* operation = relm_dictionary_get_string(message, kGvdKeyProxyOperationKey);
        std::string op = operation ? operation : "";
        // The status starts as a failure, so an unknown or missing operation, missing or oversized
        // data and a failed signature all get errGvdParam without a branch of their own.
        int64_t status = errGvdParam;
        if (op == kGvdKeyProxyOperationSign) {
            size_t length = 0;
            auto bytes = static_cast<const uint8_t*>(
                relm_dictionary_get_data(message, kGvdKeyProxyDataKey, &length));
            // Exactly 1,048,576 bytes are still accepted.
            if (bytes && length <= kMaxSignBytes) {
                if (auto signature = sign(key.get(), FKData(bytes, bytes + length))) {
                    relm_dictionary_set_data(reply, kGvdKeyProxySignatureKey, signature->data(),
                                             signature->size());
                    status = errGvdSuccess;
                }
            }
        } else if (op == kGvdKeyProxyOperationCertificate) {
            relm_dictionary_set_data(reply, kGvdKeyProxyCertificateDataKey, certificate.data(),
                                     certificate.size());
            status = errGvdSuccess;
        }
        relm_dictionary_set_int64(reply, kGvdKeyProxyStatusKey, status);
        relm_connection_send_message(relm_dictionary_get_remote_connection(message), reply);
    }
};

std::shared_ptr<GvdKeyProxy> GvdKeyProxy::initWithIdentity(const GvdIdentityRef& identity) {
    if (!identity || !identity->privateKey() || !identity->certificate()) return nullptr;
    auto state = std::make_shared<State>();
    // The key is parsed once here and reused for each request, so unreadable bytes fail now and
    // not at the first signature.
    state->key = parsePrivateKey(identity->privateKey()->pkcs8());
    if (!state->key) return nullptr;
    state->certificate = identity->certificate()->der();
    state->queue = dispatch_queue_create("com.korvane.guardra.keyproxy", nullptr);
    relm_connection_t listener = relm_connection_create(nullptr, state->queue);
    if (!listener) return nullptr;
    // The state holds the peers, so a strong pointer in their handlers could form a cycle and keep
    // the private key in memory after the proxy is gone.
    std::weak_ptr<State> weak = state;
    relm_connection_set_event_handler(listener, [weak](relm_object_t event) {
        relm_connection_t peer = relm_connection_from_object(event);
        auto self = weak.lock();
        if (!peer || !self) return;
        {
            std::lock_guard<std::mutex> guard(self->mutex);
            self->peers.push_back(peer);
        }
        // Queue and handler are set before the peer resumes, so it does not start without them.
        relm_connection_set_target_queue(peer, self->queue);
        relm_connection_set_event_handler(peer, [weak](relm_object_t message) {
            if (auto s = weak.lock()) s->serve(message);
        });
        relm_connection_resume(peer);
    });
    relm_connection_resume(listener);
    return std::make_shared<GvdKeyProxy>(identity, std::move(state), std::move(listener));
}

GvdKeyProxy::GvdKeyProxy(GvdIdentityRef identity, std::shared_ptr<State> state,
                         relm_connection_t listener)
    : identity_(std::move(identity)), state_(std::move(state)), listener_(std::move(listener)) {}

GvdKeyProxy::~GvdKeyProxy() {
    relm_connection_cancel(listener_);
    std::vector<relm_connection_t> peers;
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        // The list is swapped out under the lock and cancelled after it, so the mutex is not held
        // during calls into relm.
        peers.swap(state_->peers);
    }
    for (const auto& peer : peers) relm_connection_cancel(peer);
}

relm_object_t GvdKeyProxy::endpoint() const {
    return relm_endpoint_create(listener_);
}
