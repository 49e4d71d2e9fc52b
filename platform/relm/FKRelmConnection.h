// A connection of a protocol service: on the service side it carries the exported object that
// serves the peer's calls; on the client side it gives a remote proxy whose calls go to the
// service. Events and exported-object calls run on the connection's own serial queue.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"
#include "relm/FKRelmInterface.h"
#include "relm/relm.h"

// Errors of FKMorvoErrorDomain that a remote proxy's error handler receives.
enum : int64_t {
    FKRelmConnectionInterrupted = 4097,
    FKRelmConnectionInvalid = 4099,
    FKRelmConnectionReplyInvalid = 4101,
};

class FKRelmRemoteProxy;

class FKRelmConnection : public std::enable_shared_from_this<FKRelmConnection> {
  public:
    // A client of the named service (resume it before use).
    static std::shared_ptr<FKRelmConnection> initWithMachServiceName(const std::string& name,
                                                                     uint64_t options = 0);
    // A client of an anonymous listener's endpoint.
    static std::shared_ptr<FKRelmConnection> initWithListenerEndpoint(
        const relm_object_t& endpoint);
    // The connection whose call or event is being handled on this thread, if any.
    static std::shared_ptr<FKRelmConnection> currentConnection();
    // Wraps a raw connection (a listener's new peer); not resumed.
    static std::shared_ptr<FKRelmConnection> connectionWithRelmConnection(relm_connection_t c);

    ~FKRelmConnection();

    void setExportedInterface(std::shared_ptr<FKRelmInterface> interface);
    std::shared_ptr<FKRelmInterface> exportedInterface() const;
    // The object serves calls of the exported interface; a call reaches it only when it
    // implements the interface's protocol (otherwise the call is refused).
    void setExportedObject(std::shared_ptr<FKRelmExported> object);
    void setRemoteObjectInterface(std::shared_ptr<FKRelmInterface> interface);
    std::shared_ptr<FKRelmInterface> remoteObjectInterface() const;

    // Calls through the proxy reach the peer's exported object; failures (the connection goes
    // away with a reply owed, the reply does not decode) go to the error handler instead of the
    // reply, once per call.
    std::shared_ptr<FKRelmRemoteProxy> remoteObjectProxyWithErrorHandler(
        std::function<void(FKErrorPtr)> handler);
    std::shared_ptr<FKRelmRemoteProxy> remoteObjectProxy();
    // The same, but a call that has a reply returns only once its reply (or error) handler has
    // run, on the calling thread: the caller reads the reply itself, without a hand-over from the
    // socket thread through the connection's queue.
    std::shared_ptr<FKRelmRemoteProxy> synchronousRemoteObjectProxyWithErrorHandler(
        std::function<void(FKErrorPtr)> handler);

    // Interruption: the service went away (a later call starts it again). Invalidation: the
    // connection is over; called once, after which every handler is released.
    void setInterruptionHandler(std::function<void()> handler);
    void setInvalidationHandler(std::function<void()> handler);

    void resume();
    void suspend();
    void invalidate();

    pid_t processIdentifier() const;
    uid_t effectiveUserIdentifier() const;
    gid_t effectiveGroupIdentifier() const;
    relm_audit_token_t auditToken() const;
    // The peer's entitlement value from the device's entitlement table; nothing when absent.
    FKValue valueForEntitlement(const std::string& entitlement) const;
    std::string serviceName() const;
    const relm_connection_t& relmConnection() const { return connection_; }

    // Used by remote proxies; a synchronous call runs onReply or onError before it returns.
    void sendInvocation(const FKRelmOperation& op, relm_object_t arguments,
                        std::function<void(relm_object_t replyArguments)> onReply,
                        std::function<void(FKErrorPtr)> onError, bool synchronous = false);

  private:
    explicit FKRelmConnection(relm_connection_t connection);
    void handleEvent(const relm_object_t& event);
    void handleInvocation(const relm_object_t& message);

    relm_connection_t connection_;
    dispatch_queue_t queue_;
    mutable std::mutex mu_;
    std::shared_ptr<FKRelmInterface> exportedInterface_;
    std::shared_ptr<FKRelmExported> exportedObject_;
    std::shared_ptr<FKRelmInterface> remoteInterface_;
    std::function<void()> interruptionHandler_;
    std::function<void()> invalidationHandler_;
    bool resumed_ = false;
    bool invalidated_ = false;
};

class FKRelmRemoteProxy {
  public:
    FKRelmRemoteProxy(std::weak_ptr<FKRelmConnection> connection,
                      std::function<void(FKErrorPtr)> errorHandler, bool synchronous = false)
        : connection_(std::move(connection)),
          errorHandler_(std::move(errorHandler)),
          synchronous_(synchronous) {}

    // Calls operation M of the remote interface's protocol with its arguments (and, for a reply
    // operation, its reply callback last):
    //     proxy->call<&TactoraProtocol::veskRemoteTouchDisabled>([](bool v) { ... });
    template <auto M, class... A>
    void call(A&&... args) {
        using T = fkrelm_detail::MethodTraits<decltype(M)>;
        static_assert(sizeof...(A) == T::count, "wrong number of arguments for the operation");
        auto all = std::forward_as_tuple(std::forward<A>(args)...);
        callImpl<M, T>(all, std::make_index_sequence<T::argumentCount>{});
    }

  private:
    template <auto M, class T, class All, size_t... I>
    void callImpl(All& all, std::index_sequence<I...>) {
        typename T::Args encodedArgs(std::get<I>(all)...);
        auto connection = connection_.lock();
        auto fail = [this](FKErrorPtr e) {
            if (errorHandler_) errorHandler_(std::move(e));
        };
        if (!connection)
            return fail(FKError::make(FKMorvoErrorDomain, FKRelmConnectionInvalid,
                                      "The connection is gone."));
        auto interface = connection->remoteObjectInterface();
        const FKRelmOperation* op =
            interface ? interface->operationForKey(fkrelm_detail::operationKey<M>()) : nullptr;
        if (!op)
            return fail(FKError::make(FKMorvoErrorDomain, FKRelmConnectionInvalid,
                                      "The operation is not part of the remote interface."));
        relm_object_t arguments;
        FKErrorPtr error;
        if (!fkrelm_detail::encodeTuple(encodedArgs, arguments, &error,
                                        std::index_sequence<I...>{}))
            return fail(error);
        auto errorHandler = errorHandler_;
        std::function<void(relm_object_t)> onReply;
        if constexpr (T::hasReply) {
            typename T::Last reply = std::get<T::count - 1>(all);
            auto classes = interface->replyClasses(*op);
            onReply = [reply, classes, errorHandler](relm_object_t replyArguments) {
                typename T::Reply values;
                FKErrorPtr e;
                if (!fkrelm_detail::decodeTuple(
                        replyArguments, classes, values, &e,
                        std::make_index_sequence<std::tuple_size_v<typename T::Reply>>{})) {
                    if (errorHandler)
                        errorHandler(FKError::make(FKMorvoErrorDomain, FKRelmConnectionReplyInvalid,
                                                   "The reply could not be decoded.", e));
                    return;
                }
                std::apply([&](auto&... v) { reply(std::move(v)...); }, values);
            };
        }
        connection->sendInvocation(*op, std::move(arguments), std::move(onReply), errorHandler,
                                   synchronous_);
    }

    std::weak_ptr<FKRelmConnection> connection_;
    std::function<void(FKErrorPtr)> errorHandler_;
    bool synchronous_ = false;
};
