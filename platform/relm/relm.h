// The C-style calls of the inter-process message service.
//
// Values are relm_object_t (shared, reference-counted). A connection is a relm_object_t of type
// RELM_TYPE_CONNECTION as well; relm_connection_t is the same object seen as a connection.
// Connections are created suspended: set a target queue and an event handler, then resume.
// Events (messages, new peers of a listener, errors) are delivered one at a time, in order, on
// the connection's target queue.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "relm/Connection.h"
#include "relm/Object.h"
#include "relm/Queue.h"

using relm_object_t = relm::ObjectPtr;
using relm_connection_t = std::shared_ptr<relm::Connection>;
using relm_type_t = relm::Type;
using relm_handler_t = std::function<void(relm_object_t event)>;

#define RELM_TYPE_NULL relm::Type::Null
#define RELM_TYPE_BOOL relm::Type::Bool
#define RELM_TYPE_INT64 relm::Type::Int64
#define RELM_TYPE_UINT64 relm::Type::UInt64
#define RELM_TYPE_DOUBLE relm::Type::Double
#define RELM_TYPE_STRING relm::Type::String
#define RELM_TYPE_DATA relm::Type::Data
#define RELM_TYPE_UUID relm::Type::UUID
#define RELM_TYPE_ARRAY relm::Type::Array
#define RELM_TYPE_DICTIONARY relm::Type::Dictionary
#define RELM_TYPE_FD relm::Type::FileDescriptor
#define RELM_TYPE_ENDPOINT relm::Type::Endpoint
#define RELM_TYPE_CONNECTION relm::Type::Connection
#define RELM_TYPE_ERROR relm::Type::Error

// Error events. Compare by identity: `if (event == RELM_ERROR_CONNECTION_INVALID)`.
// INVALID: the connection cannot be used any more (cancelled, refused, malformed input, no such
// service). INTERRUPTED: the peer of a named-service connection went away; sending again
// reconnects. TERMINATION_IMMINENT: the launcher is about to stop the process.
relm_object_t relm_error_connection_invalid();
relm_object_t relm_error_connection_interrupted();
relm_object_t relm_error_termination_imminent();
#define RELM_ERROR_CONNECTION_INVALID (relm_error_connection_invalid())
#define RELM_ERROR_CONNECTION_INTERRUPTED (relm_error_connection_interrupted())
#define RELM_ERROR_TERMINATION_IMMINENT (relm_error_termination_imminent())
// Key of an error event's description (a string).
#define RELM_ERROR_KEY_DESCRIPTION "RelmErrorDescription"
// Key of a launch event's stream-specific name (a string).
#define RELM_EVENT_KEY_NAME "RelmEventName"

// ---- values ----
relm_type_t relm_get_type(const relm_object_t& object);
relm_object_t relm_null_create();
relm_object_t relm_bool_create(bool value);
relm_object_t relm_int64_create(int64_t value);
relm_object_t relm_uint64_create(uint64_t value);
relm_object_t relm_double_create(double value);
relm_object_t relm_string_create(const char* string);
relm_object_t relm_data_create(const void* bytes, size_t length);
relm_object_t relm_uuid_create(const uint8_t uuid[16]);
relm_object_t relm_array_create();
relm_object_t relm_dictionary_create();
// Duplicates fd; the caller keeps (and may close) its own copy. Null when dup fails.
relm_object_t relm_fd_create(int fd);
// A new descriptor for the file the value holds (the caller closes it), or -1.
int relm_fd_dup(const relm_object_t& fd);
relm_object_t relm_copy(const relm_object_t& object);
bool relm_equal(const relm_object_t& a, const relm_object_t& b);
std::string relm_copy_description(const relm_object_t& object);

// Scalar readers answer 0 / false / empty / null when the object is of another type.
bool relm_bool_get_value(const relm_object_t& object);
int64_t relm_int64_get_value(const relm_object_t& object);
uint64_t relm_uint64_get_value(const relm_object_t& object);
double relm_double_get_value(const relm_object_t& object);
const char* relm_string_get_string_ptr(const relm_object_t& object);
size_t relm_string_get_length(const relm_object_t& object);
const void* relm_data_get_bytes_ptr(const relm_object_t& object);
size_t relm_data_get_length(const relm_object_t& object);
const uint8_t* relm_uuid_get_bytes(const relm_object_t& object);

// ---- arrays ----
size_t relm_array_get_count(const relm_object_t& array);
relm_object_t relm_array_get_value(const relm_object_t& array, size_t index);
void relm_array_append_value(const relm_object_t& array, relm_object_t value);
bool relm_array_apply(const relm_object_t& array,
                      const std::function<bool(size_t index, const relm_object_t& value)>& applier);

// ---- dictionaries ----
size_t relm_dictionary_get_count(const relm_object_t& dictionary);
relm_object_t relm_dictionary_get_value(const relm_object_t& dictionary, const char* key);
void relm_dictionary_set_value(const relm_object_t& dictionary, const char* key,
                               relm_object_t value);  // null value removes the key
void relm_dictionary_set_bool(const relm_object_t& d, const char* key, bool value);
void relm_dictionary_set_int64(const relm_object_t& d, const char* key, int64_t value);
void relm_dictionary_set_uint64(const relm_object_t& d, const char* key, uint64_t value);
void relm_dictionary_set_double(const relm_object_t& d, const char* key, double value);
void relm_dictionary_set_string(const relm_object_t& d, const char* key, const char* value);
void relm_dictionary_set_data(const relm_object_t& d, const char* key, const void* bytes,
                              size_t length);
void relm_dictionary_set_uuid(const relm_object_t& d, const char* key, const uint8_t uuid[16]);
void relm_dictionary_set_fd(const relm_object_t& d, const char* key, int fd);  // duplicates fd
bool relm_dictionary_get_bool(const relm_object_t& d, const char* key);
int64_t relm_dictionary_get_int64(const relm_object_t& d, const char* key);
uint64_t relm_dictionary_get_uint64(const relm_object_t& d, const char* key);
double relm_dictionary_get_double(const relm_object_t& d, const char* key);
const char* relm_dictionary_get_string(const relm_object_t& d, const char* key);  // or nullptr
const void* relm_dictionary_get_data(const relm_object_t& d, const char* key, size_t* length);
const uint8_t* relm_dictionary_get_uuid(const relm_object_t& d, const char* key);
int relm_dictionary_dup_fd(const relm_object_t& d, const char* key);  // new descriptor or -1
relm_object_t relm_dictionary_get_array(const relm_object_t& d, const char* key);
relm_object_t relm_dictionary_get_dictionary(const relm_object_t& d, const char* key);
// Calls applier for every key in key order until it answers false; answers whether it ran to
// the end.
bool relm_dictionary_apply(
    const relm_object_t& dictionary,
    const std::function<bool(const char* key, const relm_object_t& value)>& applier);

// ---- messages and replies ----
// A reply dictionary for a received request that waits for one; null when the sender expects no
// reply (or the object is not a received request).
relm_object_t relm_dictionary_create_reply(const relm_object_t& request);
// The connection a received message came on; null for dictionaries made locally.
relm_connection_t relm_dictionary_get_remote_connection(const relm_object_t& message);
// Runs handler with the request on queue; the reply stays owed and may be sent from there.
void relm_dictionary_handoff_reply(const relm_object_t& request, relm_queue_t queue,
                                   std::function<void()> handler);

// ---- connections ----
#define RELM_CONNECTION_LISTENER (1ull << 0)

// A client connection to the named service, or with RELM_CONNECTION_LISTENER the listener of
// the service (adopting the socket the launcher handed over when there is one). Null when the
// name is not a valid service name. queue may be null (the default target queue).
relm_connection_t relm_connection_create_named_service(const char* name, relm_queue_t queue,
                                                       uint64_t flags);
// An anonymous listener (name null) whose endpoint can be sent to other processes.
relm_connection_t relm_connection_create(const char* name, relm_queue_t queue);
relm_object_t relm_endpoint_create(const relm_connection_t& anonymousListener);
relm_connection_t relm_connection_create_from_endpoint(const relm_object_t& endpoint);
// The connection behind a RELM_TYPE_CONNECTION event; null for other objects.
relm_connection_t relm_connection_from_object(const relm_object_t& object);

void relm_connection_set_target_queue(const relm_connection_t& c, relm_queue_t queue);
void relm_connection_set_event_handler(const relm_connection_t& c, relm_handler_t handler);
void relm_connection_resume(const relm_connection_t& c);
void relm_connection_suspend(const relm_connection_t& c);
void relm_connection_cancel(const relm_connection_t& c);
void relm_connection_send_message(const relm_connection_t& c, relm_object_t message);
// The reply (or an error event) arrives on replyQueue (null: the target queue) exactly once.
void relm_connection_send_message_with_reply(const relm_connection_t& c, relm_object_t message,
                                             relm_queue_t replyQueue, relm_handler_t handler);
// Blocks until the reply or an error arrives. Never call on the connection's own target queue.
relm_object_t relm_connection_send_message_with_reply_sync(const relm_connection_t& c,
                                                           relm_object_t message);
const char* relm_connection_get_name(const relm_connection_t& c);

// Peer identity, as the kernel reported it when the peer connected (0 when unknown).
pid_t relm_connection_get_pid(const relm_connection_t& c);
uid_t relm_connection_get_euid(const relm_connection_t& c);
gid_t relm_connection_get_egid(const relm_connection_t& c);
// Eight words: [0] audit user (euid), [1] euid, [2] egid, [3] ruid, [4] rgid, [5] pid,
// [6] session, [7] low bits of the process start time (tells reused pids apart).
struct relm_audit_token_t {
    uint32_t val[8];
};
void relm_connection_get_audit_token(const relm_connection_t& c, relm_audit_token_t* token);
// The audit token of the connection a received message came on (zeros when there is none).
void relm_dictionary_get_audit_token(const relm_object_t& message, relm_audit_token_t* token);
// The peer's entitlement value from the device's entitlement table, or null.
relm_object_t relm_connection_copy_entitlement_value(const relm_connection_t& c,
                                                     const char* entitlement);
// The signing identifier that the entitlement table records for the peer's executable, or "".
std::string relm_connection_copy_signing_identifier(const relm_connection_t& c);
// Whether the entitlement table marks the peer's executable as an app extension.
bool relm_connection_is_extension(const relm_connection_t& c);

// ---- launch-event streams and activities (served by spawnerd) ----
// Registers the handler of the named event stream of this process; events are dictionaries
// carrying RELM_EVENT_KEY_NAME. queue null: a default queue.
void relm_set_event_stream_handler(const char* stream, relm_queue_t queue,
                                   std::function<void(relm_object_t event)> handler);

using relm_activity_t = std::shared_ptr<relm::Activity>;
using relm_activity_state_t = long;
#define RELM_ACTIVITY_STATE_CHECK_IN 0
#define RELM_ACTIVITY_STATE_WAIT 1
#define RELM_ACTIVITY_STATE_RUN 2
#define RELM_ACTIVITY_STATE_DEFER 3
#define RELM_ACTIVITY_STATE_CONTINUE 4
#define RELM_ACTIVITY_STATE_DONE 5
// Criteria keys (a dictionary); RELM_ACTIVITY_CHECK_IN takes the criteria of the launch
// description.
#define RELM_ACTIVITY_INTERVAL "Interval"
#define RELM_ACTIVITY_GRACE_PERIOD "GracePeriod"
#define RELM_ACTIVITY_REPEATING "Repeating"
#define RELM_ACTIVITY_PRIORITY "Priority"
#define RELM_ACTIVITY_PRIORITY_UTILITY "Utility"
#define RELM_ACTIVITY_PRIORITY_MAINTENANCE "Maintenance"
#define RELM_ACTIVITY_ALLOW_BATTERY "AllowBattery"
#define RELM_ACTIVITY_REQUIRE_NETWORK_CONNECTIVITY "RequireNetworkConnectivity"
#define RELM_ACTIVITY_INTERVAL_1_HOUR int64_t(3600)
#define RELM_ACTIVITY_INTERVAL_1_DAY int64_t(86400)
#define RELM_ACTIVITY_INTERVAL_7_DAYS int64_t(604800)
relm_object_t relm_activity_check_in_criteria();
#define RELM_ACTIVITY_CHECK_IN (relm_activity_check_in_criteria())

void relm_activity_register(const char* identifier, relm_object_t criteria,
                            std::function<void(relm_activity_t activity)> handler);
relm_activity_state_t relm_activity_get_state(const relm_activity_t& activity);
bool relm_activity_set_state(const relm_activity_t& activity, relm_activity_state_t state);
bool relm_activity_should_defer(const relm_activity_t& activity);
relm_object_t relm_activity_copy_criteria(const relm_activity_t& activity);
const char* relm_activity_get_identifier(const relm_activity_t& activity);
