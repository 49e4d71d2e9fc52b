// Interfaces of protocol services. A protocol is an abstract C++ class whose operations are
// member functions; a reply operation takes its reply callback last
// (std::function<void(R...)>), a one-way operation has none. The protocol's table names every
// operation by its selector:
//
//     class TactoraProtocol : public FKRelmExported {
//     public:
//         virtual void veskRemoteTouchDisabled(std::function<void(bool)> reply) = 0;
//         static const FKRelmProtocol<TactoraProtocol>& protocol() {
//             static const auto p = FKRelmProtocol<TactoraProtocol>("TactoraProtocol")
//                 .operation<&TactoraProtocol::veskRemoteTouchDisabled>(
//                     "veskRemoteTouchDisabledWithReply:");
//             return p;
//         }
//     };
//     auto interface = FKRelmInterface::interfaceWithProtocol(TactoraProtocol::protocol());
//
// Arguments and replies travel through FKRelmArgumentCodec (FKRelmArgumentCodec.h); object
// arguments are decoded only with the classes allowed for them (setClasses).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "relm/FKRelmArgumentCodec.h"

namespace fkrelm_detail {

template <class T>
struct ReplyTraits : std::false_type {};
template <class... R>
struct ReplyTraits<std::function<void(R...)>> : std::true_type {
    using Args = std::tuple<std::decay_t<R>...>;
};

template <class Tuple, class Seq>
struct TupleTake;
template <class Tuple, size_t... I>
struct TupleTake<Tuple, std::index_sequence<I...>> {
    using type = std::tuple<std::tuple_element_t<I, Tuple>...>;
};

template <class M>
struct MethodTraits;
template <class C, class... A>
struct MethodTraits<void (C::*)(A...)> {
    using Class = C;
    using All = std::tuple<std::decay_t<A>...>;
    static constexpr size_t count = sizeof...(A);
    using Last = std::conditional_t<
        (count > 0),
        std::tuple_element_t<(count > 0 ? count - 1 : 0), std::tuple<std::decay_t<A>..., void*>>,
        void*>;
    static constexpr bool hasReply = ReplyTraits<Last>::value;
    static constexpr size_t argumentCount = hasReply ? count - 1 : count;
    using Args = typename TupleTake<All, std::make_index_sequence<argumentCount>>::type;
    using Reply = typename std::conditional_t<hasReply, ReplyTraits<Last>,
                                              ReplyTraits<std::function<void()>>>::Args;
};

template <auto M>
const void* operationKey() {
    static const char key = 0;
    return &key;
}

// Encodes the elements of a tuple into an array; false with an error when one cannot travel.
template <class Tuple, size_t... I>
bool encodeTuple(const Tuple& t, relm_object_t& out, FKErrorPtr* e, std::index_sequence<I...>) {
    (void)t;
    (void)e;
    out = relm_array_create();
    bool ok = true;
    (
        [&] {
            if (!ok) return;
            using T = std::tuple_element_t<I, Tuple>;
            auto v = FKRelmArgumentCodec<T>::encode(std::get<I>(t), e);
            if (!v) {
                ok = false;
                return;
            }
            relm_array_append_value(out, std::move(v));
        }(),
        ...);
    return ok;
}

template <class Tuple, size_t... I>
bool decodeTuple(const relm_object_t& array, const std::vector<FKRelmClassList>& classes, Tuple& t,
                 FKErrorPtr* e, std::index_sequence<I...>) {
    if (relm_array_get_count(array) != sizeof...(I)) {
        FKSetError(e, decodeError("the declared number of arguments"));
        return false;
    }
    static const FKRelmClassList none;
    (void)classes;
    (void)t;
    (void)e;
    bool ok = true;
    (
        [&] {
            if (!ok) return;
            using T = std::tuple_element_t<I, Tuple>;
            ok = FKRelmArgumentCodec<T>::decode(relm_array_get_value(array, I),
                                                I < classes.size() ? classes[I] : none,
                                                std::get<I>(t), e);
        }(),
        ...);
    return ok;
}

}  // namespace fkrelm_detail

// Base of every protocol class: exported objects are held as FKRelmExported and reach an
// operation only when they implement its protocol.
class FKRelmExported {
  public:
    virtual ~FKRelmExported() = default;
};

// Sends the encoded reply arguments, or an error, exactly once.
class FKRelmReplySender;

// One operation of a protocol, type-erased.
struct FKRelmOperation {
    std::string selector;
    const void* key = nullptr;
    bool hasReply = false;
    size_t argumentCount = 0;
    size_t replyCount = 0;
    // Decodes the arguments and calls the operation on the object; false with an error when the
    // arguments do not decode.
    std::function<bool(FKRelmExported* object, const relm_object_t& arguments,
                       const std::vector<FKRelmClassList>& classes,
                       std::shared_ptr<FKRelmReplySender> reply, FKErrorPtr* error)>
        invoke;
};

class FKRelmProtocolDescription {
  public:
    const std::string& name() const { return name_; }
    std::type_index type() const { return type_; }
    const std::vector<FKRelmOperation>& operations() const { return operations_; }

  protected:
    FKRelmProtocolDescription(std::string name, std::type_index type)
        : name_(std::move(name)), type_(type) {}
    std::string name_;
    std::type_index type_;
    std::vector<FKRelmOperation> operations_;
};

class FKRelmReplySender {
  public:
    using Send = std::function<void(relm_object_t arguments, FKErrorPtr error)>;
    explicit FKRelmReplySender(Send send) : send_(std::move(send)) {}
    // A reply dropped without being sent answers the caller with an error.
    ~FKRelmReplySender();
    void send(relm_object_t arguments);
    void fail(FKErrorPtr error);

  private:
    // Sends the reply once; a later one is logged and dropped.
    void deliver(relm_object_t arguments, FKErrorPtr error);

    Send send_;
    bool sent_ = false;
};

template <class P>
class FKRelmProtocol : public FKRelmProtocolDescription {
  public:
    static_assert(std::is_base_of_v<FKRelmExported, P>, "a protocol derives from FKRelmExported");
    explicit FKRelmProtocol(std::string name)
        : FKRelmProtocolDescription(std::move(name), std::type_index(typeid(P))) {}

    template <auto M>
    FKRelmProtocol&& operation(std::string selector) && {
        add<M>(std::move(selector));
        return std::move(*this);
    }
    template <auto M>
    FKRelmProtocol& operation(std::string selector) & {
        add<M>(std::move(selector));
        return *this;
    }

  private:
    template <auto M>
    void add(std::string selector) {
        using T = fkrelm_detail::MethodTraits<decltype(M)>;
        static_assert(
            std::is_base_of_v<typename T::Class, P> || std::is_same_v<typename T::Class, P>,
            "the operation must be a member of the protocol");
        FKRelmOperation op;
        op.selector = std::move(selector);
        op.key = fkrelm_detail::operationKey<M>();
        op.hasReply = T::hasReply;
        op.argumentCount = T::argumentCount;
        op.replyCount = std::tuple_size_v<typename T::Reply>;
        op.invoke = [](FKRelmExported* object, const relm_object_t& arguments,
                       const std::vector<FKRelmClassList>& classes,
                       std::shared_ptr<FKRelmReplySender> reply, FKErrorPtr* error) {
            typename T::Args args;
            if (!fkrelm_detail::decodeTuple(arguments, classes, args, error,
                                            std::make_index_sequence<T::argumentCount>{}))
                return false;
            auto* target = dynamic_cast<P*>(object);
            if (!target) {
                FKSetError(error, FKError::make(FKMorvoErrorDomain, 4099,
                                                "The exported object does not implement the "
                                                "interface."));
                return false;
            }
            if constexpr (T::hasReply) {
                auto callback = makeReply(reply, static_cast<typename T::Reply*>(nullptr));
                std::apply([&](auto&... a) { (target->*M)(std::move(a)..., std::move(callback)); },
                           args);
            } else {
                std::apply([&](auto&... a) { (target->*M)(std::move(a)...); }, args);
            }
            return true;
        };
        operations_.push_back(std::move(op));
    }

    template <class... R>
    static std::function<void(R...)> makeReply(std::shared_ptr<FKRelmReplySender> sender,
                                               std::tuple<R...>*) {
        return [sender](R... values) {
            relm_object_t encoded;
            FKErrorPtr error;
            std::tuple<R...> t(std::move(values)...);
            if (fkrelm_detail::encodeTuple(t, encoded, &error, std::index_sequence_for<R...>{}))
                sender->send(encoded);
            else
                sender->fail(error);
        };
    }
};

// An interface made from a protocol, with the classes allowed for each object argument.
class FKRelmInterface {
  public:
    static std::shared_ptr<FKRelmInterface> interfaceWithProtocol(
        const FKRelmProtocolDescription& protocol);

    // Allows `classes` for argument `argumentIndex` of the operation (of its reply when ofReply).
    void setClasses(const FKRelmClassList& classes, const std::string& selector,
                    size_t argumentIndex, bool ofReply);
    FKRelmClassList classesForSelector(const std::string& selector, size_t argumentIndex,
                                       bool ofReply) const;

    const FKRelmProtocolDescription& protocol() const { return protocol_; }
    const FKRelmOperation* operationForSelector(const std::string& selector) const;
    const FKRelmOperation* operationForKey(const void* key) const;
    const std::vector<FKRelmClassList>& argumentClasses(const FKRelmOperation& op) const;
    const std::vector<FKRelmClassList>& replyClasses(const FKRelmOperation& op) const;

  private:
    explicit FKRelmInterface(const FKRelmProtocolDescription& protocol) : protocol_(protocol) {}
    FKRelmProtocolDescription protocol_;
    std::map<std::string, std::vector<FKRelmClassList>> argumentClasses_;
    std::map<std::string, std::vector<FKRelmClassList>> replyClasses_;
};
