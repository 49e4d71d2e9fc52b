/*
 * Receives the commands routed to one player path and forwards them to a delegate, whose result
 * becomes the status. The factory registers the handler and the destructor unregisters it, so its
 * lifetime bounds the registration. Without a live delegate, commands answer 200.
 */
#include "plavoraqueuecontroller/PLVVXVaxtraCommandHandler.h"

#include "vaxtra/VXCommandRoute.h"
#include "vaxtra/VXVaxtraCommands.h"

std::shared_ptr<PLVVXVaxtraCommandHandler> PLVVXVaxtraCommandHandler::initWithPlayerPath(
    const VXPlayerPath& path) {
    if (path.origin().empty()) return nullptr;
    auto handler = std::make_shared<PLVVXVaxtraCommandHandler>(path);
    // Capturing the shared pointer would let the registered callback own the handler, so the
    // destructor that unregisters it could not run.
    std::weak_ptr<PLVVXVaxtraCommandHandler> weak = handler;
    handler->routeToken_ = VXCommandRoute::shared()->registerHandler(
        path, [weak](uint32_t command, const FKDictionary& options) -> int64_t {
            auto self = weak.lock();
            return self ? self->handleCommand(command, options) : kVXCommandRouteNoPlayerStatus;
        });
    return handler;
}

PLVVXVaxtraCommandHandler::~PLVVXVaxtraCommandHandler() {
    VXCommandRoute::shared()->unregisterHandler(routeToken_);
}

void PLVVXVaxtraCommandHandler::setDelegate(std::weak_ptr<PLVVXVaxtraCommandHandlerDelegate> d) {
    std::lock_guard<std::mutex> lock(mu_);
    delegate_ = std::move(d);
}

void PLVVXVaxtraCommandHandler::enableDefaultCommands() {
    enabled_ = true;
}

void PLVVXVaxtraCommandHandler::disableAllNonEssentialCommands() {
    enabled_ = false;
}

int64_t PLVVXVaxtraCommandHandler::handleCommand(uint32_t command, const FKDictionary& options) {
    // These commands pass even while the others are disabled.
    bool essential = command <= kVXVaxtraCommandStop || command == kVXVaxtraCommandSetPlaybackQueue;
    if (!essential && !enabled_) return 200;
    std::shared_ptr<PLVVXVaxtraCommandHandlerDelegate> delegate;
    {
        // Held only while promoting the weak pointer, so the delegate can call setDelegate without
        // deadlocking.
        std::lock_guard<std::mutex> lock(mu_);
        delegate = delegate_.lock();
    }
    return delegate ? delegate->commandHandler(*this, command, options) : 200;
}
