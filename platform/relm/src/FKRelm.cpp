// Protocol services over the raw message connections.
#include <algorithm>

#include "ErrorUserInfo.h"
#include "Internal.h"
#include "relm/FKRelmConnection.h"
#include "relm/FKRelmListener.h"
#include "relm/FKRelmWire.h"
#include "system/Dispatch.h"

namespace {

using fkrelm_wire::kArgumentsKey;
using fkrelm_wire::kErrorKey;
using fkrelm_wire::kSelectorKey;

// The reference is weak, so a thread that has handled an event doesn't keep the connection alive.
thread_local std::weak_ptr<FKRelmConnection> tCurrent;

// Marks a connection as current on this thread while one of its events is handled. The earlier
// value is restored on exit, so a nested scope gives the outer connection back.
struct CurrentScope {
    std::weak_ptr<FKRelmConnection> previous;
    explicit CurrentScope(const std::shared_ptr<FKRelmConnection>& c) : previous(tCurrent) {
        tCurrent = c;
    }
    ~CurrentScope() { tCurrent = previous; }
};

// Only the interruption event gets its own code. Any other object passed here is reported as an
// invalid connection.
FKErrorPtr connectionError(const relm_object_t& event) {
    if (event == RELM_ERROR_CONNECTION_INTERRUPTED)
        return FKError::make(FKMorvoErrorDomain, FKRelmConnectionInterrupted,
                             "The connection to the service was interrupted.");
    return FKError::make(FKMorvoErrorDomain, FKRelmConnectionInvalid,
                         "The connection to the service was invalidated.");
}

}  // namespace

// ---- values ----

FKValue FKRelmValueFromMessageValue(const relm_object_t& o) {
    switch (relm_get_type(o)) {
        case RELM_TYPE_BOOL:
            return FKValue(o->boolValue());
        case RELM_TYPE_INT64:
            return FKValue(static_cast<long long>(o->int64Value()));
        case RELM_TYPE_UINT64:
            return FKValue(static_cast<unsigned long long>(o->uint64Value()));
        case RELM_TYPE_DOUBLE:
            return FKValue(o->doubleValue());
        case RELM_TYPE_STRING:
            return FKValue(o->stringValue());
        case RELM_TYPE_DATA:
            return FKValue(FKData(o->dataValue()));
        case RELM_TYPE_UUID:
            return FKValue(FKUUID(o->uuidValue()));
        case RELM_TYPE_NULL:
            return FKValue::null();
        case RELM_TYPE_ARRAY: {
            // Containers are converted element by element through the same function, so an
            // unsupported kind inside one leaves an empty value in its place and the element count
            // is unchanged.
            FKArray a;
            for (const auto& e : *o->array()) a.push_back(FKRelmValueFromMessageValue(e));
            return FKValue(std::move(a));
        }
        case RELM_TYPE_DICTIONARY: {
            FKDictionary d;
            for (const auto& [k, e] : *o->dictionary()) d[k] = FKRelmValueFromMessageValue(e);
            return FKValue(std::move(d));
        }
        // Kinds without a case give an empty value, not an error, so callers have to check the
        // kind they get back.
        default:
            return FKValue();
    }
}

relm_object_t FKRelmMessageValueFromValue(const FKValue& v) {
    switch (v.kind()) {
        // An empty value and an explicit null are sent alike, and both come back as null.
        case FKValueKind::None:
        case FKValueKind::Null:
            return relm_null_create();
        case FKValueKind::Boolean:
            return relm_bool_create(*v.asBool());
        case FKValueKind::Integer:
            return relm_int64_create(*v.asInt64());
        case FKValueKind::UnsignedInteger:
            return relm_uint64_create(*v.asUInt64());
        case FKValueKind::Double:
            return relm_double_create(*v.asDouble());
        case FKValueKind::String:
            return relm::Object::makeString(*v.asString());
        case FKValueKind::Data:
            return relm::Object::makeData(*v.asData());
        case FKValueKind::UUID:
            return relm_uuid_create(v.asUUID()->bytes().data());
        case FKValueKind::Array: {
            auto a = relm_array_create();
            for (const auto& e : *v.asArray())
                relm_array_append_value(a, FKRelmMessageValueFromValue(e));
            return a;
        }
        case FKValueKind::Dictionary: {
            auto d = relm_dictionary_create();
            for (const auto& [k, e] : *v.asDictionary())
                relm_dictionary_set_value(d, k.c_str(), FKRelmMessageValueFromValue(e));
            return d;
        }
        // Kinds with no message type, such as dates, are sent as their description text, so the
        // receiver sees a string and can't recover the original kind.
        default:
            return relm::Object::makeString(v.description());
    }
}

// ---- argument helpers ----

namespace fkrelm_detail {

// The list is built on first use and shared by reference afterwards.
const FKRelmClassList& plistClasses() {
    static const FKRelmClassList classes = {
        FKArrayClassName, FKDictionaryClassName,  FKStringClassName,
        FKDataClassName,  FKMutableDataClassName, FKNumberClassName,
        FKNullClassName,  FKDateClassName,        FKUUIDClassName};
    return classes;
}

// Packs a value into a data object that unarchive can read back. On failure the result is null and
// the archiver fills in the error.
relm_object_t archive(const FKValue& value, FKErrorPtr* error) {
    auto data = FKKeyedArchiver::archivedDataWithRootObject(value, true, error);
    if (!data) return nullptr;
    return relm::Object::makeData(std::move(*data));
}

// Only the classes in allowed may come out of the archive. A message object that isn't data is
// refused before the unarchiver sees it.
FKValue unarchive(const relm_object_t& data, const FKRelmClassList& allowed, FKErrorPtr* error) {
    if (relm_get_type(data) != RELM_TYPE_DATA) {
        FKSetError(error, decodeError("keyed archive"));
        return FKValue();
    }
    return FKKeyedUnarchiver::unarchivedObjectOfClasses(allowed, data->dataValue(), error);
}

FKErrorPtr decodeError(const std::string& what) {
    return FKError::make(FKMorvoErrorDomain, FKCoderReadCorruptError,
                         "An argument is not a valid " + what + ".");
}

}  // namespace fkrelm_detail

// A null error is a valid value and travels as a message null, which decode turns back into a null
// error. The description has its own field because encodeErrorUserInfo leaves it out of the user
// info.
relm_object_t FKRelmArgumentCodec<FKErrorPtr>::encode(const FKErrorPtr& v, FKErrorPtr*) {
    if (!v) return relm_null_create();
    auto d = relm_dictionary_create();
    relm_dictionary_set_string(d, "domain", v->domain().c_str());
    relm_dictionary_set_int64(d, "code", v->code());
    relm_dictionary_set_string(d, "description", v->localizedDescription().c_str());
    if (auto info = fkrelm_detail::encodeErrorUserInfo(v->userInfo()))
        relm_dictionary_set_value(d, "user-info", info);
    return d;
}

bool FKRelmArgumentCodec<FKErrorPtr>::decode(const relm_object_t& o, const FKRelmClassList&,
                                             FKErrorPtr& out, FKErrorPtr* e) {
    if (relm_get_type(o) == RELM_TYPE_NULL) {
        out = nullptr;
        return true;
    }
    const char* domain = relm_dictionary_get_string(o, "domain");
    const char* description = relm_dictionary_get_string(o, "description");
    // The domain is the one field that must be present. A missing description or user info still
    // gives a usable error.
    if (relm_get_type(o) != RELM_TYPE_DICTIONARY || !domain)
        return FKSetError(e, fkrelm_detail::decodeError("error"));
    FKDictionary info =
        fkrelm_detail::decodeErrorUserInfo(relm_dictionary_get_value(o, "user-info"));
    // This comes after the user info is decoded. That step drops any description key, so the
    // message's own description field is the only source for it.
    if (description) info[FKLocalizedDescriptionKey] = FKValue(description);
    out = FKError::errorWithDomain(domain, relm_dictionary_get_int64(o, "code"), std::move(info));
    return true;
}

// ---- replies ----

FKRelmReplySender::~FKRelmReplySender() {
    // When the last holder lets go without replying, the caller gets an error instead of waiting
    // for a reply that will never come.
    if (!sent_ && send_)
        send_(nullptr, FKError::make(FKMorvoErrorDomain, FKRelmConnectionReplyInvalid,
                                     "The service dropped the reply without sending it."));
}

// Counts as the one reply this sender may make, just as fail does; both go through deliver.
void FKRelmReplySender::send(relm_object_t arguments) {
    deliver(std::move(arguments), nullptr);
}

void FKRelmReplySender::fail(FKErrorPtr error) {
    deliver(nullptr, std::move(error));
}

// The first reply wins, whether it carries arguments or an error. A later one is logged and
// dropped.
void FKRelmReplySender::deliver(relm_object_t arguments, FKErrorPtr error) {
    if (sent_) {
        relm::log(relm::LogLevel::Fault,
                  "A reply was sent more than once; the later one is dropped");
        return;
    }
    // The flag is set before the callback runs, so a second reply made from inside it is dropped
    // and the destructor stays silent.
    sent_ = true;
    send_(std::move(arguments), std::move(error));
}

// ---- interfaces ----

std::shared_ptr<FKRelmInterface> FKRelmInterface::interfaceWithProtocol(
    const FKRelmProtocolDescription& protocol) {
    auto i = std::shared_ptr<FKRelmInterface>(new FKRelmInterface(protocol));
    // Every selector gets one class list per argument and per reply value, all empty at first. An
    // operation with two arguments and one reply value has argument indexes 0 and 1 and reply
    // index 0. The index checks and the at() lookups below depend on these entries being there.
    for (const auto& op : protocol.operations()) {
        i->argumentClasses_[op.selector].resize(op.argumentCount);
        i->replyClasses_[op.selector].resize(op.replyCount);
    }
    return i;
}

// Replaces the whole class list of one argument or reply value. An unknown selector or an index
// out of range is logged and changes nothing.
void FKRelmInterface::setClasses(const FKRelmClassList& classes, const std::string& selector,
                                 size_t argumentIndex, bool ofReply) {
    auto& table = ofReply ? replyClasses_ : argumentClasses_;
    auto it = table.find(selector);
    if (it == table.end() || argumentIndex >= it->second.size()) {
        relm::log(relm::LogLevel::Fault, "setClasses: %s has no argument %zu", selector.c_str(),
                  argumentIndex);
        return;
    }
    it->second[argumentIndex] = classes;
}

FKRelmClassList FKRelmInterface::classesForSelector(const std::string& selector,
                                                    size_t argumentIndex, bool ofReply) const {
    const auto& table = ofReply ? replyClasses_ : argumentClasses_;
    auto it = table.find(selector);
    // An unknown selector or index gives the same empty list as an argument whose classes were
    // never set.
    if (it == table.end() || argumentIndex >= it->second.size()) return {};
    return it->second[argumentIndex];
}

// The result points into the protocol's own operation list, so keep the interface alive while
// using it. Null means the protocol has no such selector.
const FKRelmOperation* FKRelmInterface::operationForSelector(const std::string& selector) const {
    for (const auto& op : protocol_.operations())
        if (op.selector == selector) return &op;
    return nullptr;
}

const FKRelmOperation* FKRelmInterface::operationForKey(const void* key) const {
    for (const auto& op : protocol_.operations())
        if (op.key == key) return &op;
    return nullptr;
}

const std::vector<FKRelmClassList>& FKRelmInterface::argumentClasses(
    const FKRelmOperation& op) const {
    // The operation has to belong to this interface's protocol, because at() throws for a selector
    // that has no entry.
    return argumentClasses_.at(op.selector);
}

const std::vector<FKRelmClassList>& FKRelmInterface::replyClasses(const FKRelmOperation& op) const {
    return replyClasses_.at(op.selector);
}

// ---- connections ----

FKRelmConnection::FKRelmConnection(relm_connection_t connection)
    : connection_(std::move(connection)),
      queue_(dispatch_queue_create("com.korvane.relm.connection", nullptr)) {
    // The queue is serial, so events of this connection and its asynchronous replies run one at a
    // time.
    relm_connection_set_target_queue(connection_, queue_);
}

FKRelmConnection::~FKRelmConnection() {
    // A resumed connection is held by its own event handler, so this runs only after that handler
    // is gone. One that was never resumed is cancelled as soon as its last owner lets go.
    relm_connection_cancel(connection_);
}

// The options have no effect here. The connection comes back not yet resumed, so the caller can
// set its interfaces and handlers first.
std::shared_ptr<FKRelmConnection> FKRelmConnection::initWithMachServiceName(const std::string& name,
                                                                            uint64_t options) {
    (void)options;
    auto c = relm_connection_create_named_service(name.c_str(), nullptr, 0);
    if (!c) return nullptr;
    return connectionWithRelmConnection(c);
}

std::shared_ptr<FKRelmConnection> FKRelmConnection::initWithListenerEndpoint(
    const relm_object_t& endpoint) {
    auto c = relm_connection_create_from_endpoint(endpoint);
    if (!c) return nullptr;
    return connectionWithRelmConnection(c);
}

std::shared_ptr<FKRelmConnection> FKRelmConnection::connectionWithRelmConnection(
    relm_connection_t c) {
    if (!c) return nullptr;
    return std::shared_ptr<FKRelmConnection>(new FKRelmConnection(std::move(c)));
}

std::shared_ptr<FKRelmConnection> FKRelmConnection::currentConnection() {
    // Null on a thread that isn't handling an event, or when the connection is already gone. Code
    // that needs the connection later should keep the pointer it gets here.
    return tCurrent.lock();
}

// Each incoming call copies the interface and the object under this lock, so a change applies to
// later calls and not to one already being dispatched.
void FKRelmConnection::setExportedInterface(std::shared_ptr<FKRelmInterface> interface) {
    std::lock_guard<std::mutex> lock(mu_);
    exportedInterface_ = std::move(interface);
}

std::shared_ptr<FKRelmInterface> FKRelmConnection::exportedInterface() const {
    std::lock_guard<std::mutex> lock(mu_);
    return exportedInterface_;
}

void FKRelmConnection::setExportedObject(std::shared_ptr<FKRelmExported> object) {
    std::lock_guard<std::mutex> lock(mu_);
    exportedObject_ = std::move(object);
}

void FKRelmConnection::setRemoteObjectInterface(std::shared_ptr<FKRelmInterface> interface) {
    std::lock_guard<std::mutex> lock(mu_);
    remoteInterface_ = std::move(interface);
}

std::shared_ptr<FKRelmInterface> FKRelmConnection::remoteObjectInterface() const {
    std::lock_guard<std::mutex> lock(mu_);
    return remoteInterface_;
}

std::shared_ptr<FKRelmRemoteProxy> FKRelmConnection::remoteObjectProxyWithErrorHandler(
    std::function<void(FKErrorPtr)> handler) {
    // The proxy holds the connection weakly, so keeping a proxy doesn't keep the connection alive.
    return std::make_shared<FKRelmRemoteProxy>(weak_from_this(), std::move(handler));
}

std::shared_ptr<FKRelmRemoteProxy> FKRelmConnection::remoteObjectProxy() {
    return remoteObjectProxyWithErrorHandler(nullptr);
}

std::shared_ptr<FKRelmRemoteProxy> FKRelmConnection::synchronousRemoteObjectProxyWithErrorHandler(
    std::function<void(FKErrorPtr)> handler) {
    // The last argument marks the proxy as synchronous; otherwise it is built like the
    // asynchronous one.
    return std::make_shared<FKRelmRemoteProxy>(weak_from_this(), std::move(handler), true);
}

void FKRelmConnection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(mu_);
    interruptionHandler_ = std::move(handler);
}

void FKRelmConnection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(mu_);
    invalidationHandler_ = std::move(handler);
}

void FKRelmConnection::resume() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The event handler is installed only the first time. Later calls just pass the resume on,
        // for example after a suspend.
        if (resumed_) {
            relm_connection_resume(connection_);
            return;
        }
        resumed_ = true;
    }
    // The handler keeps this object alive until the connection is invalidated.
    auto self = shared_from_this();
    relm_connection_set_event_handler(connection_,
                                      [self](relm_object_t event) { self->handleEvent(event); });
    relm_connection_resume(connection_);
}

void FKRelmConnection::suspend() {
    relm_connection_suspend(connection_);
}

// A resumed connection learns of its end through its event handler, which then runs the
// invalidation handler. One that was never resumed has no event handler, so the same cleanup is
// done here.
void FKRelmConnection::invalidate() {
    bool resumed;
    {
        std::lock_guard<std::mutex> lock(mu_);
        resumed = resumed_;
    }
    relm_connection_cancel(connection_);
    if (!resumed) {
        // Nothing will deliver the end: run the invalidation handler here.
        std::function<void()> h;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // A second call finds the flag set and leaves, so the invalidation handler runs at
            // most once.
            if (invalidated_) return;
            invalidated_ = true;
            h.swap(invalidationHandler_);
            interruptionHandler_ = nullptr;
            exportedObject_ = nullptr;
        }
        // The handler is queued, not called directly, so it runs on the same queue as in the
        // resumed case and never inside the caller's own stack.
        if (h) dispatch_async(queue_, h);
    }
}

pid_t FKRelmConnection::processIdentifier() const {
    return relm_connection_get_pid(connection_);
}
uid_t FKRelmConnection::effectiveUserIdentifier() const {
    return relm_connection_get_euid(connection_);
}
gid_t FKRelmConnection::effectiveGroupIdentifier() const {
    return relm_connection_get_egid(connection_);
}
relm_audit_token_t FKRelmConnection::auditToken() const {
    relm_audit_token_t t;
    relm_connection_get_audit_token(connection_, &t);
    return t;
}
FKValue FKRelmConnection::valueForEntitlement(const std::string& entitlement) const {
    return FKRelmValueFromMessageValue(
        relm_connection_copy_entitlement_value(connection_, entitlement.c_str()));
}
std::string FKRelmConnection::serviceName() const {
    // A connection without a name gives an empty string.
    const char* n = relm_connection_get_name(connection_);
    return n ? n : "";
}

void FKRelmConnection::handleEvent(const relm_object_t& event) {
    // Makes currentConnection work inside exported methods and inside the interruption and
    // invalidation handlers, all of which run below this point.
    CurrentScope scope(shared_from_this());
    if (relm_get_type(event) == RELM_TYPE_DICTIONARY) {
        handleInvocation(event);
        return;
    }
    if (event == RELM_ERROR_CONNECTION_INTERRUPTED) {
        std::function<void()> h;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // The handler is copied, not taken, because a connection can be interrupted more than
            // once. It is called after the lock is released, so it may use setters that take the
            // same lock.
            h = interruptionHandler_;
        }
        if (h) h();
        return;
    }
    if (event == RELM_ERROR_CONNECTION_INVALID) {
        std::function<void()> h;
        std::shared_ptr<FKRelmExported> object;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (invalidated_) return;
            invalidated_ = true;
            // Unlike the interruption handler, this one is moved out, so it can run only once and
            // whatever it captured is released afterwards.
            h.swap(invalidationHandler_);
            interruptionHandler_ = nullptr;
            // Moving the object into a local lets its destructor run after the lock is released,
            // in case it calls back into this connection.
            object.swap(exportedObject_);
        }
        if (h) h();
    }
}

void FKRelmConnection::handleInvocation(const relm_object_t& message) {
    std::shared_ptr<FKRelmInterface> interface;
    std::shared_ptr<FKRelmExported> object;
    {
        std::lock_guard<std::mutex> lock(mu_);
        interface = exportedInterface_;
        object = exportedObject_;
    }
    const char* selector = relm_dictionary_get_string(message, kSelectorKey);
    auto replyMessage = relm_dictionary_create_reply(message);
    // The reply callback captures the underlying connection and not this object, so a reply sent
    // much later doesn't depend on this object being alive.
    auto connection = connection_;
    auto sender = std::make_shared<FKRelmReplySender>(
        [connection, replyMessage](relm_object_t arguments, FKErrorPtr error) {
            // With no reply message to fill, both replies and failures end here without being
            // sent.
            if (!replyMessage) return;
            // A reply carries either an error or arguments, never both. deliverReply on the
            // calling side looks for the error first.
            if (error) {
                relm_dictionary_set_value(replyMessage, kErrorKey,
                                          FKRelmArgumentCodec<FKErrorPtr>::encode(error, nullptr));
            } else {
                relm_dictionary_set_value(replyMessage, kArgumentsKey, arguments);
            }
            relm_connection_send_message(connection, replyMessage);
        });
    // This also covers calls that arrive after invalidation, which clears the exported object. The
    // caller is told through the reply, if it asked for one.
    if (!interface || !object || !selector) {
        relm::log(relm::LogLevel::Error, "No exported object for a call to %s",
                  selector ? selector : "(no selector)");
        sender->fail(FKError::make(FKMorvoErrorDomain, FKRelmConnectionInvalid,
                                   "The service exports no object."));
        return;
    }
    const FKRelmOperation* op = interface->operationForSelector(selector);
    if (!op) {
        relm::log(relm::LogLevel::Error, "%s is not an operation of %s", selector,
                  interface->protocol().name().c_str());
        sender->fail(FKError::make(FKMorvoErrorDomain, FKRelmConnectionInvalid,
                                   "The operation is not part of the interface."));
        return;
    }
    auto arguments = relm_dictionary_get_array(message, kArgumentsKey);
    FKErrorPtr error;
    auto replyFor = op->hasReply ? sender : nullptr;
    // Dropping the last reference runs the sender's destructor, which reports a dropped reply.
    // That goes nowhere when the message has no reply to fill.
    if (!op->hasReply) sender.reset();  // one-way: nothing is owed
    // A message without an argument array is treated as a call with no arguments. After a
    // successful invoke, an implementation that wants to reply later must hold its own reference
    // to the sender; otherwise the sender is destroyed when this function returns and the caller
    // gets the dropped-reply error.
    if (!op->invoke(object.get(), arguments ? arguments : relm_array_create(),
                    interface->argumentClasses(*op), replyFor, &error)) {
        relm::log(relm::LogLevel::Error, "Refusing a call to %s: %s", selector,
                  error ? error->localizedDescription().c_str() : "bad arguments");
        if (replyFor) replyFor->fail(error);
    }
}

namespace {

// Hands a call's reply to its reply callback, or its failure to the error callback.
void deliverReply(const relm_object_t& reply, const std::function<void(relm_object_t)>& onReply,
                  const std::function<void(FKErrorPtr)>& onError) {
    // Without an error callback the failure is dropped silently.
    auto fail = [&](FKErrorPtr e) {
        if (onError) onError(std::move(e));
    };
    // A reply that isn't a dictionary is the connection's own error event, so it becomes an
    // interrupted or invalid connection error.
    if (relm_get_type(reply) != RELM_TYPE_DICTIONARY) return fail(connectionError(reply));
    if (auto e = relm_dictionary_get_value(reply, kErrorKey)) {
        FKErrorPtr error;
        FKRelmArgumentCodec<FKErrorPtr>::decode(e, {}, error, nullptr);
        // An error entry that can't be decoded, or that holds null, still counts as a failure and
        // gets a general error.
        return fail(error ? error
                          : FKError::make(FKMorvoErrorDomain, FKRelmConnectionReplyInvalid,
                                          "The service refused the call."));
    }
    auto args = relm_dictionary_get_array(reply, kArgumentsKey);
    // Even a reply with no values needs an empty argument array; leaving it out is an error.
    if (!args)
        return fail(FKError::make(FKMorvoErrorDomain, FKRelmConnectionReplyInvalid,
                                  "The reply carries no arguments."));
    if (onReply) onReply(args);
}

}  // namespace

void FKRelmConnection::sendInvocation(const FKRelmOperation& op, relm_object_t arguments,
                                      std::function<void(relm_object_t)> onReply,
                                      std::function<void(FKErrorPtr)> onError, bool synchronous) {
    auto msg = relm_dictionary_create();
    relm_dictionary_set_string(msg, kSelectorKey, op.selector.c_str());
    relm_dictionary_set_value(msg, kArgumentsKey, std::move(arguments));
    // A one-way call returns right after sending. Neither callback runs, so the caller isn't told
    // if the message fails to arrive.
    if (!op.hasReply) {
        relm_connection_send_message(connection_, msg);
        return;
    }
    // The calling thread blocks until the reply is in, and the callback runs on that thread before
    // this returns.
    if (synchronous) {
        deliverReply(relm_connection_send_message_with_reply_sync(connection_, msg), onReply,
                     onError);
        return;
    }
    // The callbacks run later on the connection's queue. They don't go through handleEvent, so
    // this path doesn't set currentConnection for them.
    relm_connection_send_message_with_reply(
        connection_, msg, queue_,
        [onReply, onError](relm_object_t reply) { deliverReply(reply, onReply, onError); });
}

// ---- listeners ----

FKRelmListener::FKRelmListener(relm_connection_t listener, std::string name, bool servesProcess)
    : listener_(std::move(listener)),
      name_(std::move(name)),
      servesProcess_(servesProcess),
      queue_(dispatch_queue_create("com.korvane.relm.listener", nullptr)) {}

std::shared_ptr<FKRelmListener> FKRelmListener::serviceListener() {
    static std::mutex mu;
    static std::shared_ptr<FKRelmListener> shared;
    std::lock_guard<std::mutex> lock(mu);
    // The first listener is kept for the life of the process, so later calls return the same one
    // and don't read the environment again.
    if (shared) return shared;
    const char* env = std::getenv(kServiceNameEnv);
    std::string name = env ? env : "";
    relm_connection_t c;
    if (name.empty()) {
        relm::log(relm::LogLevel::Error, "No service name for this process (%s is not set)",
                  kServiceNameEnv);
    } else {
        c = relm_connection_create_named_service(name.c_str(), nullptr, RELM_CONNECTION_LISTENER);
    }
    // The listener is created even when no name was found, so callers always get an object. The
    // last argument makes its resume take over the main thread.
    shared = std::shared_ptr<FKRelmListener>(new FKRelmListener(c, name, true));
    return shared;
}

std::shared_ptr<FKRelmListener> FKRelmListener::initWithMachServiceName(const std::string& name) {
    auto c = relm_connection_create_named_service(name.c_str(), nullptr, RELM_CONNECTION_LISTENER);
    if (!c) return nullptr;
    return std::shared_ptr<FKRelmListener>(new FKRelmListener(c, name, false));
}

std::shared_ptr<FKRelmListener> FKRelmListener::anonymousListener() {
    // Having no name, this listener is reached through its endpoint, which can be passed to
    // initWithListenerEndpoint.
    return std::shared_ptr<FKRelmListener>(
        new FKRelmListener(relm_connection_create(nullptr, nullptr), "", false));
}

relm_object_t FKRelmListener::endpoint() const {
    return relm_endpoint_create(listener_);
}

void FKRelmListener::setDelegate(std::shared_ptr<FKRelmListenerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mu_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<FKRelmListenerDelegate> FKRelmListener::delegate() const {
    std::lock_guard<std::mutex> lock(mu_);
    return delegate_;
}

void FKRelmListener::resume() {
    if (listener_) {
        // The handler holds the listener weakly, unlike the one in FKRelmConnection::resume, so
        // the owner must keep the listener for as long as it should accept connections.
        std::weak_ptr<FKRelmListener> weak = shared_from_this();
        relm_connection_set_target_queue(listener_, queue_);
        relm_connection_set_event_handler(listener_, [weak](relm_object_t event) {
            auto self = weak.lock();
            auto peer = relm_connection_from_object(event);
            // Events that aren't new connections, such as errors, give no peer and are ignored.
            if (self && peer) self->accept(peer);
        });
        relm_connection_resume(listener_);
    }
    // dispatch_main never returns, so for the process's service listener the delegate has to be
    // set before resume, and code after the call doesn't run.
    if (servesProcess_) dispatch_main();
}

void FKRelmListener::suspend() {
    relm_connection_suspend(listener_);
}
void FKRelmListener::invalidate() {
    relm_connection_cancel(listener_);
}

// Offers a new peer to the delegate, and refuses it when there is no delegate or the delegate
// returns false. An accepted connection isn't resumed here, so the delegate has to do that. If it
// neither resumes nor keeps the connection, the last reference goes away when this returns and the
// destructor cancels it.
void FKRelmListener::accept(const relm_connection_t& peer) {
    auto connection = FKRelmConnection::connectionWithRelmConnection(peer);
    // The local copy keeps the delegate alive during the call, even if another thread replaces it
    // meanwhile.
    auto d = delegate();
    bool accepted = d && d->listener(shared_from_this(), connection);
    if (!accepted) connection->invalidate();
}
