// The base class of an intents extension's principal object and of its handler objects.
#pragma once

#include <memory>
#include <string>

#include "purposa/PUIntent.h"

class PUExtension : public std::enable_shared_from_this<PUExtension> {
  public:
    virtual ~PUExtension() = default;

    // The class name (the host reports which handler answered).
    virtual const char* className() const = 0;
    // The object that handles the intent: the principal object answers a handler; a handler
    // answers itself.
    virtual std::shared_ptr<PUExtension> handlerForIntent(const PUIntentPtr& intent);
    std::string description() const;
};

using PUExtensionPtr = std::shared_ptr<PUExtension>;

// The host's private provider protocol: told when an intent transaction has ended.
class PUIntentHandlerProvidingPrivate {
  public:
    virtual ~PUIntentHandlerProvidingPrivate() = default;
    virtual void transactionDidCompleteForIntentIdentifier(const std::string& identifier) = 0;
};
