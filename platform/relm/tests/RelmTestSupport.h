// A temporary device root and small waiting helpers for the message-service tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "fundra/DeviceRootTesting.h"
#include "relm/WireCodec.h"
#include "relm/relm.h"
#include "relm/testing/Inbox.h"
#include "relm/testing/RawPeer.h"
#include "relm/testing/SelfExecutable.h"
#include "system/Dispatch.h"

class TempRoot {
  public:
    TempRoot() : root_("relm-test"), path_(root_.path()) {}
    const std::string& path() const { return path_; }

    // Writes the entitlement table with the given mode for the file and its directory.
    void writeEntitlements(const std::string& json, mode_t fileMode = 0644,
                           mode_t dirMode = 0755) const {
        std::string dir = path_ + "/etc/relm";
        std::filesystem::create_directories(dir);
        std::string file = dir + "/entitlements.json";
        {
            std::ofstream out(file, std::ios::trunc);
            out << json;
        }
        ::chmod(file.c_str(), fileMode);
        ::chmod(dir.c_str(), dirMode);
        // Make the change visible even within one time-stamp tick.
        struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }

  private:
    FKTemporaryDeviceRoot root_;
    std::string path_;
};

// A listener that keeps every accepted peer and hands its events to a callback. Its state is
// shared with the handlers, which may outlive the server object.
class EchoServer {
  public:
    struct State {
        Inbox<relm_connection_t> peers;
        Inbox<relm_object_t> peerErrors;
        std::function<void(relm_connection_t, relm_object_t)> onMessage;
        dispatch_queue_t queue;
    };

    explicit EchoServer(const std::string& name,
                        std::function<void(relm_connection_t, relm_object_t)> onMessage = {})
        : state_(std::make_shared<State>()) {
        state_->onMessage = std::move(onMessage);
        state_->queue = dispatch_queue_create("test.server", nullptr);
        listener_ = relm_connection_create_named_service(name.c_str(), state_->queue,
                                                         RELM_CONNECTION_LISTENER);
        auto state = state_;
        relm_connection_set_event_handler(listener_, [state](relm_object_t event) {
            auto peer = relm_connection_from_object(event);
            if (!peer) return;
            state->peers.put(peer);
            relm_connection_set_target_queue(peer, state->queue);
            relm_connection_set_event_handler(peer, [state](relm_object_t e) {
                if (relm_get_type(e) != RELM_TYPE_DICTIONARY) {
                    state->peerErrors.put(e);
                    return;
                }
                if (state->onMessage) {
                    state->onMessage(relm_dictionary_get_remote_connection(e), e);
                    return;
                }
                auto reply = relm_dictionary_create_reply(e);
                if (!reply) return;
                relm_dictionary_set_value(reply, "echo", relm_copy(e));
                relm_connection_send_message(relm_dictionary_get_remote_connection(e), reply);
            });
            relm_connection_resume(peer);
        });
        relm_connection_resume(listener_);
    }
    ~EchoServer() { relm_connection_cancel(listener_); }

    Inbox<relm_connection_t>& peers() { return state_->peers; }
    Inbox<relm_object_t>& peerErrors() { return state_->peerErrors; }

  private:
    std::shared_ptr<State> state_;
    relm_connection_t listener_;
};

// The connection's events go to `events` (none when null); the handler keeps the inbox alive, so
// an event that comes after the test has ended lands in live storage.
inline relm_connection_t client(const std::string& name,
                                std::shared_ptr<Inbox<relm_object_t>> events) {
    auto c = relm_connection_create_named_service(name.c_str(),
                                                  dispatch_queue_create("test.client", nullptr), 0);
    relm_connection_set_event_handler(c, [events](relm_object_t e) {
        if (events) events->put(e);
    });
    relm_connection_resume(c);
    return c;
}

// The number of descriptors this process holds open.
inline size_t openDescriptorCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}
