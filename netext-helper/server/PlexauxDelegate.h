// The protocol of the request handlers: a connection's first message picks one handler class,
// and the handler made from that message serves every message of the connection.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "relm/relm.h"
#include "system/Dispatch.h"

class PlexauxDelegate {
  public:
    virtual ~PlexauxDelegate() = default;

    // Serves one request (the first message included); replies go through
    // PlexauxServer::sendReplyToMessage.
    virtual void handleMessage(const relm_object_t& message) = 0;
    // The client's name, when the handler has one.
    virtual std::optional<std::string> name() const { return std::nullopt; }
    // When not null, every message of the connection is handled on this serial queue instead of
    // the server queue.
    virtual dispatch_queue_t handlerQueue() const { return nullptr; }
};

// A handler class: its name and its initWithFirstMessage:, which builds the handler from the
// first message or answers null to refuse the connection. A class without initWithFirstMessage:
// does not adopt PlexauxDelegate.
struct PlexauxDelegateClass {
    std::string name;
    std::function<std::shared_ptr<PlexauxDelegate>(const relm_object_t& firstMessage)>
        initWithFirstMessage;
};
