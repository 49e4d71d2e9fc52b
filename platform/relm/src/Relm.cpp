// The C-style calls over the value type and the connection core.
#include "relm/relm.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "ConnectionCore.h"
#include "Internal.h"
#include "relm/EntitlementTable.h"

using relm::Object;
using relm::Type;

namespace {

// Writes go through this one, so they reach real dictionaries and leave error objects alone: the
// built-in errors below are shared by the whole process, and a key set on one would show up for
// everybody who holds it. Null or any other type gives nullptr, which relm_dictionary_set_value
// turns into a silent no-op.
relm::Dictionary* dict(const relm_object_t& d) {
    return d && d->type() == Type::Dictionary ? d->dictionary() : nullptr;
}
// Reads accept errors too, because an error keeps its fields, such as its description, in a
// dictionary of its own. A handler can thus look up keys in whatever it was handed without testing
// the type first.
const relm::Dictionary* dictOrError(const relm_object_t& d) {
    return d && (d->type() == Type::Dictionary || d->type() == Type::Error) ? d->dictionary()
                                                                            : nullptr;
}
// The typed getters pass through here, and the type must match exactly; number types are not
// converted. A key holding Int64 5 and read with relm_dictionary_get_uint64 gives nullptr here and
// so 0 there, which the caller cannot tell from a stored 0 unless it fetches the value itself.
relm_object_t valueOf(const relm_object_t& d, const char* key, Type type) {
    auto v = relm_dictionary_get_value(d, key);
    return v && v->type() == type ? v : nullptr;
}

}  // namespace

// Built on the first call, and the same object is returned from then on, so a handler may
// recognise it by comparing pointers. The function-local static also keeps threads that race on
// the first call from building two. The next two errors work alike.
relm_object_t relm_error_connection_invalid() {
    static relm::Immortal<relm_object_t> e(Object::makeError("Connection invalid"));
    return e.get();
}
relm_object_t relm_error_connection_interrupted() {
    static relm::Immortal<relm_object_t> e(Object::makeError("Connection interrupted"));
    return e.get();
}
relm_object_t relm_error_termination_imminent() {
    static relm::Immortal<relm_object_t> e(Object::makeError("Termination imminent"));
    return e.get();
}

relm_type_t relm_get_type(const relm_object_t& o) {
    return o ? o->type() : Type::Null;
}
relm_object_t relm_null_create() {
    return Object::makeNull();
}
relm_object_t relm_bool_create(bool v) {
    return Object::makeBool(v);
}
relm_object_t relm_int64_create(int64_t v) {
    return Object::makeInt64(v);
}
relm_object_t relm_uint64_create(uint64_t v) {
    return Object::makeUInt64(v);
}
relm_object_t relm_double_create(double v) {
    return Object::makeDouble(v);
}
// Null text becomes an empty string object here, whereas relm_dictionary_set_string takes null as
// a wish to remove the key.
relm_object_t relm_string_create(const char* s) {
    return Object::makeString(s ? s : "");
}
// Copies the bytes into a vector, so the caller's buffer may go away afterwards. With null bytes
// the length is ignored and the object is empty.
relm_object_t relm_data_create(const void* bytes, size_t length) {
    auto p = static_cast<const uint8_t*>(bytes);
    return Object::makeData(p ? std::vector<uint8_t>(p, p + length) : std::vector<uint8_t>{});
}
relm_object_t relm_uuid_create(const uint8_t uuid[16]) {
    relm::Uuid u{};
    if (uuid) std::memcpy(u.data(), uuid, 16);
    return Object::makeUuid(u);
}
relm_object_t relm_array_create() {
    return Object::makeArray();
}
relm_object_t relm_dictionary_create() {
    return Object::makeDictionary();
}
// The object gets a duplicate, so the caller keeps its own descriptor and still has to close it.
// The duplicate is close-on-exec, which keeps it out of programs the process starts. A negative fd
// or a failed duplication gives nullptr instead of an object without a descriptor.
relm_object_t relm_fd_create(int fd) {
    int copy = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    return copy >= 0 ? Object::makeFd(copy) : nullptr;
}
// Returns a new descriptor that the caller owns and must close; closing it leaves the one inside
// the object open. The result is -1 for null, another type or a failed duplication.
int relm_fd_dup(const relm_object_t& fd) {
    if (!fd || fd->type() != Type::FileDescriptor || fd->fdValue() < 0) return -1;
    return ::fcntl(fd->fdValue(), F_DUPFD_CLOEXEC, 0);
}
relm_object_t relm_copy(const relm_object_t& o) {
    return o ? o->copy() : nullptr;
}
// Two null pointers are equal, and a null pointer differs from any object, even one of type Null:
// relm_equal(nullptr, relm_null_create()) is false although relm_get_type reports Null for both.
bool relm_equal(const relm_object_t& a, const relm_object_t& b) {
    if (!a || !b) return a == b;
    return a->equals(*b);
}
std::string relm_copy_description(const relm_object_t& o) {
    return o ? o->description() : "(null)";
}

bool relm_bool_get_value(const relm_object_t& o) {
    return o && o->boolValue();
}
int64_t relm_int64_get_value(const relm_object_t& o) {
    return o ? o->int64Value() : 0;
}
uint64_t relm_uint64_get_value(const relm_object_t& o) {
    return o ? o->uint64Value() : 0;
}
double relm_double_get_value(const relm_object_t& o) {
    return o ? o->doubleValue() : 0;
}
// The pointer leads into the object's own storage, so the caller must keep a reference to the
// object for as long as it reads the text.
const char* relm_string_get_string_ptr(const relm_object_t& o) {
    return o && o->type() == Type::String ? o->stringValue().c_str() : nullptr;
}
size_t relm_string_get_length(const relm_object_t& o) {
    return o ? o->stringValue().size() : 0;
}
const void* relm_data_get_bytes_ptr(const relm_object_t& o) {
    return o && o->type() == Type::Data ? o->dataValue().data() : nullptr;
}
size_t relm_data_get_length(const relm_object_t& o) {
    return o ? o->dataValue().size() : 0;
}
const uint8_t* relm_uuid_get_bytes(const relm_object_t& o) {
    return o && o->type() == Type::UUID ? o->uuidValue().data() : nullptr;
}

size_t relm_array_get_count(const relm_object_t& a) {
    return a && a->array() ? a->array()->size() : 0;
}
relm_object_t relm_array_get_value(const relm_object_t& a, size_t index) {
    if (!a || !a->array() || index >= a->array()->size()) return nullptr;
    return (*a->array())[index];
}
// A null value is dropped, not stored, so the array may end up shorter than the number of calls.
// An explicit null entry needs relm_null_create.
void relm_array_append_value(const relm_object_t& a, relm_object_t value) {
    if (a && a->array() && value) a->array()->push_back(std::move(value));
}
// False means that the applier stopped the walk. Null or a non-array has nothing to visit and
// counts as a finished walk, hence true. Values appended by the applier are not visited, since the
// walk runs over the copy.
bool relm_array_apply(const relm_object_t& a,
                      const std::function<bool(size_t, const relm_object_t&)>& applier) {
    if (!a || !a->array()) return true;
    auto items = *a->array();  // the applier may change the array
    for (size_t i = 0; i < items.size(); ++i)
        if (!applier(i, items[i])) return false;
    return true;
}

size_t relm_dictionary_get_count(const relm_object_t& d) {
    auto p = dictOrError(d);
    return p ? p->size() : 0;
}
relm_object_t relm_dictionary_get_value(const relm_object_t& d, const char* key) {
    auto p = dictOrError(d);
    if (!p || !key) return nullptr;
    auto it = p->find(key);
    return it == p->end() ? nullptr : it->second;
}
// A null value erases the key, and the setters below rely on it: whenever one of them cannot make
// an object, an older value under that key goes away rather than staying behind as if it were the
// new one.
void relm_dictionary_set_value(const relm_object_t& d, const char* key, relm_object_t value) {
    auto p = dict(d);
    if (!p || !key) return;
    if (!value)
        p->erase(key);
    else
        (*p)[key] = std::move(value);
}
void relm_dictionary_set_bool(const relm_object_t& d, const char* k, bool v) {
    relm_dictionary_set_value(d, k, Object::makeBool(v));
}
void relm_dictionary_set_int64(const relm_object_t& d, const char* k, int64_t v) {
    relm_dictionary_set_value(d, k, Object::makeInt64(v));
}
void relm_dictionary_set_uint64(const relm_object_t& d, const char* k, uint64_t v) {
    relm_dictionary_set_value(d, k, Object::makeUInt64(v));
}
void relm_dictionary_set_double(const relm_object_t& d, const char* k, double v) {
    relm_dictionary_set_value(d, k, Object::makeDouble(v));
}
void relm_dictionary_set_string(const relm_object_t& d, const char* k, const char* v) {
    relm_dictionary_set_value(d, k, v ? Object::makeString(v) : nullptr);
}
void relm_dictionary_set_data(const relm_object_t& d, const char* k, const void* bytes,
                              size_t length) {
    relm_dictionary_set_value(d, k, relm_data_create(bytes, length));
}
void relm_dictionary_set_uuid(const relm_object_t& d, const char* k, const uint8_t uuid[16]) {
    relm_dictionary_set_value(d, k, relm_uuid_create(uuid));
}
// The dictionary holds its own duplicate and the caller still closes fd. If relm_fd_create fails,
// for instance on fd -1, the null it returns removes the key.
void relm_dictionary_set_fd(const relm_object_t& d, const char* k, int fd) {
    relm_dictionary_set_value(d, k, relm_fd_create(fd));
}
bool relm_dictionary_get_bool(const relm_object_t& d, const char* k) {
    return relm_bool_get_value(valueOf(d, k, Type::Bool));
}
int64_t relm_dictionary_get_int64(const relm_object_t& d, const char* k) {
    return relm_int64_get_value(valueOf(d, k, Type::Int64));
}
uint64_t relm_dictionary_get_uint64(const relm_object_t& d, const char* k) {
    return relm_uint64_get_value(valueOf(d, k, Type::UInt64));
}
double relm_dictionary_get_double(const relm_object_t& d, const char* k) {
    return relm_double_get_value(valueOf(d, k, Type::Double));
}
// The reference taken by valueOf ends with this call, so only the dictionary's entry keeps the
// text alive. Replacing or removing the key, or dropping the dictionary, may leave the pointer
// dangling. The data and UUID getters below have the same rule.
const char* relm_dictionary_get_string(const relm_object_t& d, const char* k) {
    return relm_string_get_string_ptr(valueOf(d, k, Type::String));
}
const void* relm_dictionary_get_data(const relm_object_t& d, const char* k, size_t* length) {
    auto v = valueOf(d, k, Type::Data);
    // Written on the failing path too, so a caller that looks only at the length sees 0 for a
    // missing key or a value of another type.
    if (length) *length = v ? v->dataValue().size() : 0;
    return v ? v->dataValue().data() : nullptr;
}
const uint8_t* relm_dictionary_get_uuid(const relm_object_t& d, const char* k) {
    return relm_uuid_get_bytes(valueOf(d, k, Type::UUID));
}
int relm_dictionary_dup_fd(const relm_object_t& d, const char* k) {
    return relm_fd_dup(valueOf(d, k, Type::FileDescriptor));
}
relm_object_t relm_dictionary_get_array(const relm_object_t& d, const char* k) {
    return valueOf(d, k, Type::Array);
}
relm_object_t relm_dictionary_get_dictionary(const relm_object_t& d, const char* k) {
    return valueOf(d, k, Type::Dictionary);
}
// Walks errors as well as dictionaries. The key pointers lead into the copy made here, so an
// applier that wants to keep a key must copy its text before this returns.
bool relm_dictionary_apply(const relm_object_t& d,
                           const std::function<bool(const char*, const relm_object_t&)>& applier) {
    auto p = dictOrError(d);
    if (!p) return true;
    auto items = *p;  // the applier may change the dictionary
    for (const auto& [k, v] : items)
        if (!applier(k.c_str(), v)) return false;
    return true;
}

relm_object_t relm_dictionary_create_reply(const relm_object_t& request) {
    if (!request || request->type() != Type::Dictionary) return nullptr;
    const auto& ctx = request->context();
    // No reply is made when the sender did not ask for one or when its connection object is gone,
    // so callers must expect nullptr even for a valid request.
    if (!ctx.wantsReply || ctx.connection.expired()) return nullptr;
    auto reply = Object::makeDictionary();
    relm::MessageContext rc;
    // The reply is tied to its request by context alone: same connection, same message id, and the
    // reply mark. The caller fills in the dictionary and sends it like any other message.
    rc.connection = ctx.connection;
    rc.messageId = ctx.messageId;
    rc.isReply = true;
    reply->setContext(rc);
    return reply;
}

// The message refers to its connection weakly, so holding a message does not keep the connection
// alive. Once the connection is gone, or if the message never had one, this gives nullptr.
relm_connection_t relm_dictionary_get_remote_connection(const relm_object_t& message) {
    if (!message) return nullptr;
    return message->context().connection.lock();
}

void relm_dictionary_handoff_reply(const relm_object_t& request, relm_queue_t queue,
                                   std::function<void()> handler) {
    relm::queueAsync(queue, [request, handler = std::move(handler)] {
        (void)request;  // keeps the request (and the reply it owes) alive until the handler ran
        handler();
    });
}

// Only the listener bit of flags is looked at; without it the result is a client of the named
// service. A bad name is logged and gives nullptr before any core is created.
relm_connection_t relm_connection_create_named_service(const char* name, relm_queue_t queue,
                                                       uint64_t flags) {
    if (!name || !relm::isValidServiceName(name)) {
        relm::log(relm::LogLevel::Error, "Invalid service name");
        return nullptr;
    }
    auto kind = (flags & RELM_CONNECTION_LISTENER) ? relm::ConnectionCore::Kind::NamedListener
                                                   : relm::ConnectionCore::Kind::NamedClient;
    return relm::ConnectionCore::create(kind, name, std::move(queue));
}

// A name makes a client, as flags are passed as 0. Without a name the result is an anonymous
// listener, which others reach through relm_endpoint_create and
// relm_connection_create_from_endpoint.
relm_connection_t relm_connection_create(const char* name, relm_queue_t queue) {
    if (name) return relm_connection_create_named_service(name, std::move(queue), 0);
    return relm::ConnectionCore::create(relm::ConnectionCore::Kind::AnonymousListener, "",
                                        std::move(queue));
}

relm_object_t relm_endpoint_create(const relm_connection_t& listener) {
    return listener ? listener->core().makeEndpoint() : nullptr;
}

// Makes a fresh socket pair, passes one end over the endpoint's socket and builds a connection on
// the other. Success means that the descriptor was sent, not that the listener has taken it yet.
relm_connection_t relm_connection_create_from_endpoint(const relm_object_t& endpoint) {
    if (!endpoint || endpoint->type() != Type::Endpoint || !endpoint->endpointValue())
        return nullptr;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    // Hand one end to the listener through the endpoint; the other becomes our connection.
    char byte = 0;
    // On a stream socket a descriptor has to travel with at least one byte of ordinary data, so a
    // single byte whose value carries nothing goes along.
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pair[1], sizeof(int));
    // The kernel takes its own reference to the passed descriptor during the call, so our copy of
    // pair[1] is closed whether or not the send worked; left open, it would hide the listener's
    // hang-up from pair[0]. MSG_NOSIGNAL turns a vanished listener into an error return instead of
    // SIGPIPE.
    ssize_t n = ::sendmsg(endpoint->endpointValue()->socket->get(), &msg, MSG_NOSIGNAL);
    ::close(pair[1]);
    if (n != 1) {
        ::close(pair[0]);
        return nullptr;
    }
    return relm::ConnectionCore::createPeer(pair[0], nullptr, true);
}

// Gives nullptr for null and for objects that are not connections, so it doubles as the type test.
relm_connection_t relm_connection_from_object(const relm_object_t& o) {
    return std::dynamic_pointer_cast<relm::Connection>(o);
}

void relm_connection_set_target_queue(const relm_connection_t& c, relm_queue_t q) {
    if (c) c->core().setTargetQueue(std::move(q));
}
void relm_connection_set_event_handler(const relm_connection_t& c, relm_handler_t h) {
    if (c) c->core().setEventHandler(std::move(h));
}
void relm_connection_resume(const relm_connection_t& c) {
    if (c) c->core().resume();
}
void relm_connection_suspend(const relm_connection_t& c) {
    if (c) c->core().suspend();
}
void relm_connection_cancel(const relm_connection_t& c) {
    if (c) c->core().cancel();
}
void relm_connection_send_message(const relm_connection_t& c, relm_object_t message) {
    if (c) c->core().send(std::move(message));
}
void relm_connection_send_message_with_reply(const relm_connection_t& c, relm_object_t message,
                                             relm_queue_t replyQueue, relm_handler_t handler) {
    if (!c) return;
    // An empty std::function would throw when called, so a caller who does not care about the
    // reply gets a handler that does nothing.
    if (!handler) handler = [](relm_object_t) {};
    c->core().sendWithReply(std::move(message), std::move(replyQueue), std::move(handler));
}
// A null connection answers with an error object, so the caller can test the result as it would
// any failed exchange.
relm_object_t relm_connection_send_message_with_reply_sync(const relm_connection_t& c,
                                                           relm_object_t message) {
    if (!c) return RELM_ERROR_CONNECTION_INVALID;
    return c->core().sendWithReplySync(std::move(message));
}
// Anonymous listeners are created with an empty name, which is reported as nullptr. Otherwise the
// pointer leads into the core's string, so the caller must keep the connection alive while using
// it.
const char* relm_connection_get_name(const relm_connection_t& c) {
    return c && !c->core().name().empty() ? c->core().name().c_str() : nullptr;
}

pid_t relm_connection_get_pid(const relm_connection_t& c) {
    return c ? c->core().peer().pid : 0;
}
// Without a connection the answer is uid_t(-1), which is no real user, since 0 would read as root.
// The group call below does the same.
uid_t relm_connection_get_euid(const relm_connection_t& c) {
    return c ? c->core().peer().euid : uid_t(-1);
}
gid_t relm_connection_get_egid(const relm_connection_t& c) {
    return c ? c->core().peer().egid : gid_t(-1);
}
// The effective uid fills both of the first two slots, and the start time is cut to its low 32
// bits to fit its slot, so compare it only with values cut the same way.
void relm_connection_get_audit_token(const relm_connection_t& c, relm_audit_token_t* token) {
    if (!token) return;
    std::memset(token, 0, sizeof *token);
    if (!c) return;
    const auto& p = c->core().peer();
    token->val[0] = p.euid;
    token->val[1] = p.euid;
    token->val[2] = p.egid;
    token->val[3] = p.ruid;
    token->val[4] = p.rgid;
    token->val[5] = uint32_t(p.pid);
    token->val[6] = p.session;
    token->val[7] = uint32_t(p.startTime);
}

void relm_dictionary_get_audit_token(const relm_object_t& message, relm_audit_token_t* token) {
    relm_connection_get_audit_token(relm_dictionary_get_remote_connection(message), token);
}

namespace {
// The record belongs to the table, not to the caller, so keep must outlive every use of the
// returned pointer. Holding it pins this table even if current() hands out another one meanwhile.
const relm::EntitlementRecord* recordOf(const relm_connection_t& c,
                                        std::shared_ptr<const relm::EntitlementTable>& keep) {
    if (!c) return nullptr;
    keep = relm::EntitlementTable::current();
    return keep->lookup(c->core().rightsExecutable());
}
}  // namespace

// Hands out a copy, not the table's own object, which other callers read as well. Nullptr covers
// no connection, no record and no such entitlement alike.
relm_object_t relm_connection_copy_entitlement_value(const relm_connection_t& c,
                                                     const char* entitlement) {
    std::shared_ptr<const relm::EntitlementTable> keep;
    auto r = recordOf(c, keep);
    if (!r || !entitlement) return nullptr;
    auto v = relm_dictionary_get_value(r->entitlements, entitlement);
    return v ? v->copy() : nullptr;
}

std::string relm_connection_copy_signing_identifier(const relm_connection_t& c) {
    std::shared_ptr<const relm::EntitlementTable> keep;
    auto r = recordOf(c, keep);
    return r ? r->signingIdentifier : "";
}

// A peer without a record counts as not being an extension.
bool relm_connection_is_extension(const relm_connection_t& c) {
    std::shared_ptr<const relm::EntitlementTable> keep;
    auto r = recordOf(c, keep);
    return r && r->extension;
}
