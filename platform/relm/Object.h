// The message value of the inter-process message service: one reference-counted value type for
// every kind a message can hold. Dictionaries and arrays are mutable containers of further values;
// connections are objects of their own kind (see Connection.h) so that a listener can hand a new
// peer to its event handler like any other event.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace relm {

enum class Type {
    Null,
    Bool,
    Int64,
    UInt64,
    Double,
    String,
    Data,
    UUID,
    Array,
    Dictionary,
    FileDescriptor,
    Endpoint,
    Connection,
    Error,
};

// Human-readable name of a type ("dictionary", "int64", ...), used in descriptions and by relmctl.
const char* typeName(Type type);

class Object;
class Connection;
using ObjectPtr = std::shared_ptr<Object>;

using Uuid = std::array<uint8_t, 16>;
using Array = std::vector<ObjectPtr>;
using Dictionary = std::map<std::string, ObjectPtr>;

// An owned file descriptor, closed when the last value that holds it goes away.
class OwnedFd {
  public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd();
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// A connectable endpoint: a socket on which the owner of an anonymous listener accepts new peers.
struct EndpointRef {
    std::shared_ptr<OwnedFd> socket;
    bool operator==(const EndpointRef& other) const { return socket == other.socket; }
};

// What a received dictionary remembers about where it came from: the connection, and the id of
// the request when the sender waits for a reply.
struct MessageContext {
    std::weak_ptr<Connection> connection;
    uint64_t messageId = 0;
    bool wantsReply = false;
    bool isReply = false;  // a reply made by relm_dictionary_create_reply for messageId
};

class Object : public std::enable_shared_from_this<Object> {
  public:
    using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string,
                                 std::vector<uint8_t>, Uuid, Array, Dictionary,
                                 std::shared_ptr<OwnedFd>, EndpointRef>;

    virtual ~Object() = default;

    static ObjectPtr makeNull();
    static ObjectPtr makeBool(bool v);
    static ObjectPtr makeInt64(int64_t v);
    static ObjectPtr makeUInt64(uint64_t v);
    static ObjectPtr makeDouble(double v);
    static ObjectPtr makeString(std::string v);
    static ObjectPtr makeData(std::vector<uint8_t> v);
    static ObjectPtr makeUuid(const Uuid& v);
    static ObjectPtr makeArray(Array v = {});
    static ObjectPtr makeDictionary(Dictionary v = {});
    // Takes ownership of fd.
    static ObjectPtr makeFd(int fd);
    static ObjectPtr makeFd(std::shared_ptr<OwnedFd> fd);
    static ObjectPtr makeEndpoint(EndpointRef ref);
    // An error event: a dictionary of details (RELM_ERROR_KEY_DESCRIPTION).
    static ObjectPtr makeError(const std::string& description);

    Type type() const { return type_; }

    bool boolValue() const;
    int64_t int64Value() const;
    uint64_t uint64Value() const;
    double doubleValue() const;
    const std::string& stringValue() const;
    const std::vector<uint8_t>& dataValue() const;
    const Uuid& uuidValue() const;
    int fdValue() const;
    const EndpointRef* endpointValue() const;

    // Containers (also the details of an error); null for other kinds.
    Array* array();
    const Array* array() const;
    Dictionary* dictionary();
    const Dictionary* dictionary() const;

    // Deep copy of values; descriptors are shared, not duplicated.
    ObjectPtr copy() const;
    // Structural equality (descriptors compare by identity).
    bool equals(const Object& other) const;
    std::string description() const;

    const MessageContext& context() const { return context_; }
    void setContext(MessageContext ctx) { context_ = std::move(ctx); }

  protected:
    Object(Type type, Storage storage) : type_(type), storage_(std::move(storage)) {}

  private:
    Type type_;
    Storage storage_;
    MessageContext context_;
};

}  // namespace relm
