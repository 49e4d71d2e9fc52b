/*
 * Wraps the container manager's C calls so that callers get an object or a bool, with failures
 * turned into errors of one domain. A lookup or a temporary creation yields the object, and the
 * other methods act on the handle it holds. Their status codes go through check, which builds an
 * error for any code but success.
 */
#include "inventra/ZTDataContainer.h"

#include "inventra/ZTErrors.h"

namespace {

// Keeps the numeric status as the error code; a status that has no description still gets a text.
FKErrorPtr statusError(uint64_t status) {
    const char* text = container_get_error_description(status);
    return FKError::make(ZTContainerManagerErrorDomain, int64_t(status),
                         text ? text : "Unknown container error");
}

bool check(uint64_t status, FKErrorPtr* error) {
    if (status == CONTAINER_SUCCESS) return true;
    return FKSetError(error, statusError(status));
}

}  // namespace

std::shared_ptr<ZTDataContainer> ZTDataContainer::containerWithIdentifier(
    const std::string& identifier, const std::string& persona, uint64_t contentClass,
    bool createIfNeeded, bool* created, FKErrorPtr* error) {
    container_query_t query = container_query_create();
    // Without the create flag, a container that does not exist makes this call fail.
    container_query_operation_set_flags(query, createIfNeeded ? CONTAINER_QUERY_FLAG_CREATE : 0);
    container_query_set_class(query, contentClass);
    container_query_set_identifiers(query, {identifier});
    if (!persona.empty()) container_query_set_persona_unique_string(query, persona);
    container_object_t object = container_query_get_single_result(query);
    if (!object) {
        container_error_t e = container_query_get_last_error(query);
        // A query that gives neither a container nor an error is reported as not found.
        FKSetError(error, statusError(e ? container_error_get_type(e) : CONTAINER_ERROR_NOT_FOUND));
        return nullptr;
    }
    // Written only on success; after a failure the caller's variable keeps its old value.
    if (created) *created = container_is_new(object);
    return std::make_shared<ZTDataContainer>(object);
}

std::shared_ptr<ZTDataContainer> ZTDataContainer::tempContainerWithIdentifier(
    const std::string& identifier, const std::string& persona, uint64_t contentClass,
    FKErrorPtr* error) {
    uint64_t status = 0;
    // An empty persona is passed as null, not as an empty string.
    container_object_t object = container_create_temporary(
        contentClass, identifier.c_str(), persona.empty() ? nullptr : persona.c_str(), &status);
    if (!object) {
        FKSetError(error, statusError(status));
        return nullptr;
    }
    return std::make_shared<ZTDataContainer>(object);
}

FKURLPtr ZTDataContainer::containerURL() const {
    // The result is null when the container has no path, so callers must test it.
    const char* path = container_get_path(object_);
    return path ? FKURL::fileURLWithPath(path, true) : nullptr;
}

bool ZTDataContainer::setInfoValue(const FKValue& value, const std::string& key,
                                   FKErrorPtr* error) {
    return check(container_set_info_value_for_key(object_, key.c_str(), value), error);
}

bool ZTDataContainer::recreateDefaultStructureWithError(FKErrorPtr* error) {
    return check(container_recreate_structure(object_), error);
}

bool ZTDataContainer::makeContainerLiveWithError(FKErrorPtr* error) {
    return check(container_make_live(object_), error);
}

// Uses the array call with this one container and hands wait on unchanged.
bool ZTDataContainer::removeUnderlyingContainerWaitingForDeletion(bool wait, FKErrorPtr* error) {
    container_error_t e;
    if (container_operation_delete_array({object_}, wait, &e)) return true;
    return FKSetError(error, statusError(e ? container_error_get_type(e) : CONTAINER_ERROR_IO));
}
