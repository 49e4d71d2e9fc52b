// The container system: data containers of apps, groups and plug-ins, one per content class,
// persona and identifier, kept as directories below the device root:
//
//     /var/mobile/Containers/<class>/<persona>/<identifier>/        a live container
//     /var/mobile/Containers/.temporary/<uuid>/                      a container not yet live
//
// Each holds ".com.korvane.contorra.metadata.plist" (identifier, persona, class, transient
// flag, information values). Calls answer a status (1 = success, else an error code) or, for
// queries and deletions, an extended error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fundra/FKValue.h"

using container_class_t = uint64_t;

// Status codes.
enum : uint64_t {
    CONTAINER_SUCCESS = 1,
    CONTAINER_ERROR_INVALID_ARGUMENT = 11,
    CONTAINER_ERROR_IDENTIFIER = 18,
    CONTAINER_ERROR_NOT_FOUND = 21,
    CONTAINER_ERROR_EXISTS = 22,
    CONTAINER_ERROR_NO_VALUE = 24,
    CONTAINER_ERROR_IO = 55,
    CONTAINER_ERROR_CLASS = 73,
};

// Query flags.
inline constexpr uint64_t CONTAINER_QUERY_FLAG_CREATE = 0x1;

struct container_object_s;
struct container_query_s;
struct container_error_s;
using container_object_t = std::shared_ptr<container_object_s>;
using container_query_t = std::shared_ptr<container_query_s>;
using container_error_t = std::shared_ptr<container_error_s>;

// ---- objects ----
container_object_t container_copy_object(const container_object_t& object);
void container_free_object(container_object_t& object);
container_class_t container_get_class(const container_object_t& object);
// Nothing (null) when the container has none.
const char* container_get_identifier(const container_object_t& object);
const char* container_get_persona_unique_string(const container_object_t& object);
const char* container_get_path(const container_object_t& object);
bool container_is_new(const container_object_t& object);
uint64_t container_is_transient(const container_object_t& object, bool* transient);
bool container_is_equal(const container_object_t& a, const container_object_t& b);
std::string container_copy_description(const container_object_t& object);

// Serialised references: the bytes name the container by class, persona and identifier.
std::vector<uint8_t> container_serialize_copy_serialized_reference(const container_object_t& o);
container_object_t container_create_from_serialized_reference(const uint8_t* bytes, size_t length,
                                                              container_error_t* error);

// ---- queries ----
container_query_t container_query_create();
container_query_t container_query_create_from_container(const container_object_t& object);
void container_query_operation_set_flags(const container_query_t& q, uint64_t flags);
void container_query_set_class(const container_query_t& q, container_class_t cls);
void container_query_set_transient(const container_query_t& q, bool transient);
void container_query_set_identifiers(const container_query_t& q,
                                     const std::vector<std::string>& identifiers);
void container_query_set_group_identifiers(const container_query_t& q,
                                           const std::vector<std::string>& identifiers);
void container_query_set_persona_unique_string(const container_query_t& q,
                                               const std::string& persona);
void container_query_set_include_other_owners(const container_query_t& q, bool include);
// The one matching container (made when the create flag is set), or nothing.
container_object_t container_query_get_single_result(const container_query_t& q);
// Calls the block with each result until it answers false; false when the query failed.
bool container_query_iterate_results_sync(const container_query_t& q,
                                          const std::function<bool(container_object_t)>& block);
container_error_t container_query_get_last_error(const container_query_t& q);
void container_query_free(container_query_t& q);

// ---- contents and structure ----
// A new temporary container of the class for identifier and persona, not yet live.
container_object_t container_create_temporary(container_class_t cls, const char* identifier,
                                              const char* persona, uint64_t* status);
// Makes a temporary container the live container of its identifier (by rename; an existing
// live container is an error).
uint64_t container_make_live(const container_object_t& object);
uint64_t container_delete_all_container_content(const container_object_t& object);
uint64_t container_recreate_structure(const container_object_t& object);
uint64_t container_regenerate_uuid(const container_object_t& object);
uint64_t container_replace(const container_object_t& existing, const container_object_t& with);
uint64_t container_set_info_value_for_key(const container_object_t& object, const char* key,
                                          const FKValue& value);
// Nothing with *status set when there is no value.
FKValue container_copy_info_value_for_key(const container_object_t& object, const char* key,
                                          uint64_t* status);
uint64_t container_get_disk_usage(const container_object_t& object, uint64_t* status);
bool container_operation_delete_reclaim_disk_space(container_error_t* error);
// The deleted containers, or nothing with *error.
std::shared_ptr<std::vector<container_object_t>> container_operation_delete_array(
    const std::vector<container_object_t>& objects, bool wait, container_error_t* error);
void container_free_array_of_containers(std::shared_ptr<std::vector<container_object_t>>& a);
// An array of texts.
FKValue container_subdirectories_for_class(container_class_t cls, uint64_t* status);

// ---- errors ----
const char* container_get_error_description(uint64_t status);
uint64_t container_error_get_type(const container_error_t& error);
int container_error_get_posix_errno(const container_error_t& error);
const char* container_error_get_path(const container_error_t& error);
// A new text the caller owns, or nothing.
std::unique_ptr<char[]> container_error_copy_unlocalized_description(const container_error_t& e);
void container_error_free(container_error_t& error);
