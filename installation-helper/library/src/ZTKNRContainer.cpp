/*
 * Wraps container manager handles in shared objects and turns that C-style API's status numbers
 * and error objects into FKErrorPtr values. Lookups build a query, set flags, class and filters,
 * run it, and wrap its results through _doInitWithContainer, which copies the handle and caches
 * class, identifier, persona, path and transient state. Single lookups by identifier go through
 * _containerForIdentifier, list lookups through _enumeratorWithContainerClass. Operations that can
 * change where a container lives refresh the cached metadata afterwards. Status 1 means success
 * throughout, and errors are converted before the query or error object that holds them is freed.
 */
#include "ZTKNRContainer.h"

#include <cstring>

#include "ZTError.h"

namespace {

// Base flags for lookups by class or identifier. The create option is or-ed into bit 0, so a
// creating lookup runs with 0x300000001.
constexpr uint64_t kQueryFlags = 0x300000000ull;
// Same high bits as kQueryFlags plus bit 1, which is therefore set for a deserialized lookup
// whatever options the caller passes.
constexpr uint64_t kDeserializedQueryFlags = 0x300000002ull;

// The status number becomes the error code unchanged, so statusError(21) yields code 21 in
// ZTContainerManagerErrorDomain. The description is passed as an argument to "%s" rather than as
// the format, so a percent sign in it is printed literally.
FKErrorPtr statusError(uint64_t status) {
    const char* text = container_get_error_description(status);
    return ZTCreateError(ZTContainerManagerErrorDomain, int64_t(status), nullptr, nullptr, "%s",
                         text ? text : "(container_get_error_description returned NULL)");
}

// Converts an error object that carries more than a status: its type becomes the code, its path
// goes into the info dictionary, and its errno becomes a nested POSIX error. It does not free the
// object; where an operation handed one out, the caller frees it after this returns.
FKErrorPtr extendedError(const container_error_t& e) {
    FKErrorPtr underlying;
    // An errno of 0 means no POSIX cause was recorded, so the underlying error stays null.
    if (int err = container_error_get_posix_errno(e)) {
        underlying =
            ZTCreateError(FKPOSIXErrorDomain, err, nullptr, nullptr,
                          "Underlying errno set by container manager is %s", strerror(err));
    }
    const char* path = container_error_get_path(e);
    FKDictionary info = {
        {FKFilePathErrorKey, FKValue(path ? path : "Failed to read container error path")}};
    return ZTCreateError(ZTContainerManagerErrorDomain, int64_t(container_error_get_type(e)),
                         underlying, &info, "%@",
                         ZTCopyUnlocalizedDescriptionForContainerExtendedError(e));
}

// Keeps "no filter" distinct from "empty filter" in log text: a null pointer gives a none value,
// while an empty vector gives an empty array.
FKValue textArray(const std::vector<std::string>* texts) {
    if (!texts) return FKValue();
    FKArray out;
    for (const auto& t : *texts) out.push_back(FKValue(t));
    return FKValue(out);
}

}  // namespace

std::string ZTCopyUnlocalizedDescriptionForContainerExtendedError(const container_error_t& error) {
    auto text = container_error_copy_unlocalized_description(error);
    return text ? std::string(text.get())
                : std::string("(container_error_copy_unlocalized_description returned NULL)");
}

// Construction has two stages because a constructor could not report failure through the error
// pointer. Callers get either a fully initialised object or null, never a half-filled one.
ZTKNRContainerPtr ZTKNRContainer::initWithContainer(const container_object_t& container,
                                                    FKErrorPtr* error) {
    auto instance = std::make_shared<ZTKNRContainer>();
    if (!instance->_doInitWithContainer(container, error)) return nullptr;
    return instance;
}

// Fills a new instance from a handle that the caller still owns. The order matters: knrContainer_
// must be set before the metadata refresh, which reads the path and transient state from it.
bool ZTKNRContainer::_doInitWithContainer(const container_object_t& container, FKErrorPtr* error) {
    containerClass_ = container_get_class(container);
    const char* identifier = container_get_identifier(container);
    if (!identifier) {
        return FKSetError(error,
                          ZTCreateAndLogError(ZTContainerManagerErrorDomain, 18, nullptr, nullptr,
                                              "Failed to get identifier for the container"));
    }
    identifier_ = identifier;
    // Holding a separate copy lets the instance outlive the query that produced the handle; the
    // lookups free their query right after wrapping the result.
    knrContainer_ = container_copy_object(container);
    // A container without a persona is valid, so a null string just leaves personaUniqueString_ as
    // it was.
    if (const char* persona = container_get_persona_unique_string(container)) {
        personaUniqueString_ = persona;
    }
    if (!_refreshContainerMetadataWithError(error)) return false;
    // Read once at initialisation. _refreshContainerMetadataWithError does not touch it, so it
    // keeps this value after a UUID regeneration or a replacement.
    isNew_ = container_is_new(knrContainer_);
    return true;
}

// Rebuilds a container in two steps: the bytes become a reference, then a query made from that
// reference finds the container to wrap. The reference is never wrapped itself. Errors collect in
// a local and reach the caller once, at the end, after the handles have been freed.
ZTKNRContainerPtr ZTKNRContainer::initWithSerializedContainer(const FKData& data, uint64_t options,
                                                              FKErrorPtr* error) {
    container_error_t extended;
    container_object_t reference =
        container_create_from_serialized_reference(data.data(), data.size(), &extended);
    FKErrorPtr failure;
    ZTKNRContainerPtr instance;
    if (reference) {
        container_query_t query = container_query_create_from_container(reference);
        // With options 0 the flags are 0x300000002; other option bits are added on top.
        container_query_operation_set_flags(query, options | kDeserializedQueryFlags);
        // Three outcomes: a result to wrap, an error recorded by the query, or neither, which is
        // reported as status 21. Wrapping and error conversion both finish before the query is
        // freed below.
        if (container_object_t result = container_query_get_single_result(query)) {
            instance = std::make_shared<ZTKNRContainer>();
            if (!instance->_doInitWithContainer(result, &failure)) instance.reset();
        } else if (container_error_t last = container_query_get_last_error(query)) {
            failure = extendedError(last);
        } else {
            failure = statusError(21);
        }
        container_query_free(query);
        container_free_object(reference);
    } else {
        failure = extended ? extendedError(extended) : statusError(21);
        container_error_free(extended);
    }
    if (!instance) FKSetError(error, failure);
    return instance;
}

// Re-reads the path and transient state from knrContainer_ into the cached fields. It runs at
// initialisation and again after regenerating the UUID or replacing a container, since a path
// cached earlier may no longer apply.
bool ZTKNRContainer::_refreshContainerMetadataWithError(FKErrorPtr* error) {
    const char* path = container_get_path(knrContainer_);
    if (!path) {
        // Clears the old URL so that a failed refresh cannot leave a stale location behind.
        containerURL_.reset();
        return FKSetError(
            error, _CreateAndLogError("_ContainerURL", __LINE__, ZTInstallerErrorDomain, 4, nullptr,
                                      nullptr, "Failed to fetch container URL from %@",
                                      container_copy_description(knrContainer_)));
    }
    containerURL_ = FKURL::fileURLWithPath(path, true);
    bool transient = false;
    uint64_t status = container_is_transient(knrContainer_, &transient);
    // By this point containerURL_ already holds the new path, while isTransient_ keeps its
    // previous value if the status is a failure.
    if (status != 1) return FKSetError(error, statusError(status));
    isTransient_ = transient;
    return true;
}

FKData ZTKNRContainer::serializedContainerRepresentation() const {
    return container_serialize_copy_serialized_reference(knrContainer_);
}

std::string ZTKNRContainer::description() const {
    std::string own = container_copy_description(knrContainer_);
    return ZTFormat("<%@ container=%@ persona=%@ path=%@>", std::string("ZTKNRContainer"),
                    own.empty() ? std::string("<No container description>") : own,
                    personaUniqueString_, containerURL_ ? containerURL_->path() : std::string());
}

// The pointer comparison answers the self case without calling the library; two separate wrappers
// are compared by their handles, not by the cached fields.
bool ZTKNRContainer::isEqual(const ZTKNRContainer& other) const {
    if (this == &other) return true;
    return container_is_equal(knrContainer_, other.knrContainer_);
}

// There is no error parameter, so a failed status is only logged and the number the library
// returned is passed on.
uint64_t ZTKNRContainer::diskUsage() const {
    uint64_t status = 1;
    uint64_t usage = container_get_disk_usage(knrContainer_, &status);
    if (status != 1) {
        ZTLogError("Error getting disk usage for %@ (%ld): %@", identifier_, long(containerClass_),
                   statusError(status));
    }
    return usage;
}

bool ZTKNRContainer::purgeContentWithError(FKErrorPtr* error) {
    uint64_t status = container_delete_all_container_content(knrContainer_);
    if (status == 1) return true;
    return FKSetError(
        error, ZTCreateAndLogError(ZTContainerManagerErrorDomain, int64_t(status), nullptr, nullptr,
                                   "Failed to wipe container for identifier %@", identifier_));
}

// The refresh runs after the UUID has changed. A false result can therefore come from either step
// and does not prove that the UUID is unchanged.
bool ZTKNRContainer::regenerateDirectoryUUIDWithError(FKErrorPtr* error) {
    uint64_t status = container_regenerate_uuid(knrContainer_);
    if (status != 1) return FKSetError(error, statusError(status));
    return _refreshContainerMetadataWithError(error);
}

// The existing container comes first in the library call and this one takes its place. Only this
// object's cached path is refreshed; the fields cached in the other wrapper stay as they were.
bool ZTKNRContainer::replaceExistingContainer(const ZTKNRContainer& existing, FKErrorPtr* error) {
    uint64_t status = container_replace(existing.knrContainer_, knrContainer_);
    if (status != 1) return FKSetError(error, statusError(status));
    return _refreshContainerMetadataWithError(error);
}

// The short circuit means FKSetError runs only on failure, and its result then becomes the return
// value. setInfoValue uses the same form.
bool ZTKNRContainer::recreateDefaultStructureWithError(FKErrorPtr* error) {
    uint64_t status = container_recreate_structure(knrContainer_);
    return status == 1 || FKSetError(error, statusError(status));
}

bool ZTKNRContainer::reclaimDiskSpaceWithError(FKErrorPtr* error) {
    container_error_t extended;
    if (container_operation_delete_reclaim_disk_space(&extended) || !extended) return true;
    FKSetError(error, extendedError(extended));
    container_error_free(extended);
    return false;
}

bool ZTKNRContainer::setInfoValue(const FKValue& value, const std::string& key, FKErrorPtr* error) {
    uint64_t status = container_set_info_value_for_key(knrContainer_, key.c_str(), value);
    return status == 1 || FKSetError(error, statusError(status));
}

// A missing value is a failure with code 24, not an empty success, so callers that treat the key
// as optional have to handle that error.
FKValue ZTKNRContainer::infoValueForKey(const std::string& key, FKErrorPtr* error) const {
    uint64_t status = 1;
    FKValue value = container_copy_info_value_for_key(knrContainer_, key.c_str(), &status);
    if (value.isNone()) {
        FKSetError(error, statusError(24));
        return FKValue();
    }
    // Rejects a value that exists but is not a property list type, using the installer domain and
    // code 4 to tell it apart from a missing key.
    if (!value.isPropertyList()) {
        FKSetError(error, ZTCreateAndLogError(ZTInstallerErrorDomain, 4, nullptr, nullptr,
                                              "Failed to retrieve value for key %@ from the "
                                              "underlying relm object",
                                              key));
        return FKValue();
    }
    return value;
}

// Runs one query and hands each match to the block as a wrapped instance. The result is the error
// itself, with null meaning success. Null pointers for persona, identifiers or groups leave that
// filter unset.
FKErrorPtr ZTKNRContainer::_enumeratorWithContainerClass(
    uint64_t containerClass, const std::string* persona, bool isTransient,
    const std::vector<std::string>* identifiers, const std::vector<std::string>* groupIdentifiers,
    bool create, const Block& block) {
    container_query_t query = container_query_create();
    if (!query) {
        return ZTCreateAndLogError(ZTContainerManagerErrorDomain, 110, nullptr, nullptr,
                                   "Failed to create container query for querying containers for "
                                   "identifier: %@ groupIdentifiers: %@ containerType: %llu",
                                   textArray(identifiers), textArray(groupIdentifiers),
                                   static_cast<unsigned long long>(containerClass));
    }
    container_query_operation_set_flags(query, kQueryFlags | (create ? 1 : 0));
    container_query_set_transient(query, isTransient);
    container_query_set_class(query, containerClass);
    container_query_set_include_other_owners(query, true);
    if (groupIdentifiers) container_query_set_group_identifiers(query, *groupIdentifiers);
    if (identifiers) container_query_set_identifiers(query, *identifiers);
    if (persona) container_query_set_persona_unique_string(query, *persona);
    FKErrorPtr remembered;
    // Returning false stops the iteration. That happens when wrapping fails, or when the block
    // itself asks to stop.
    bool finished = container_query_iterate_results_sync(query, [&](container_object_t object) {
        FKErrorPtr e;
        ZTKNRContainerPtr instance = initWithContainer(object, &e);
        if (!instance) {
            ZTLogError("Failed to construct ZTKNRContainer instance with container %@ : %@",
                       container_copy_description(object), e);
            // Saved outside the callback because the iteration reports back only a boolean.
            remembered = e;
            return false;
        }
        return block(instance);
    });
    // An unfinished iteration is not an error by itself: if the block stopped early and the query
    // recorded nothing, the result stays null. A wrapping error takes precedence over the query's
    // own error.
    if (!remembered && !finished) {
        if (container_error_t last = container_query_get_last_error(query)) {
            remembered = extendedError(last);
        }
    }
    container_query_free(query);
    return remembered;
}

FKErrorPtr ZTKNRContainer::enumerateContainersWithClass(
    uint64_t containerClass, const std::string* persona, bool isTransient,
    const std::vector<std::string>* identifiers, const std::vector<std::string>* groupIdentifiers,
    const Block& block) {
    return _enumeratorWithContainerClass(containerClass, persona, isTransient, identifiers,
                                         groupIdentifiers, false, block);
}

// All or nothing: an error discards the containers gathered so far and returns null. A query that
// matches nothing and reports no error gives an empty vector, so callers must tell null from
// empty.
std::shared_ptr<std::vector<ZTKNRContainerPtr>> ZTKNRContainer::_allContainersForIdentifiers(
    const std::vector<std::string>* identifiers, const std::vector<std::string>* groupIdentifiers,
    uint64_t contentClass, const std::string* persona, bool transient, bool create,
    FKErrorPtr* error) {
    auto all = std::make_shared<std::vector<ZTKNRContainerPtr>>();
    FKErrorPtr e =
        _enumeratorWithContainerClass(contentClass, persona, transient, identifiers,
                                      groupIdentifiers, create, [&](const ZTKNRContainerPtr& c) {
                                          // Returning true keeps the enumeration going, so every
                                          // match is collected.
                                          all->push_back(c);
                                          return true;
                                      });
    if (e) {
        FKSetError(error, e);
        return nullptr;
    }
    return all;
}

std::shared_ptr<std::vector<ZTKNRContainerPtr>> ZTKNRContainer::containersForContentClass(
    uint64_t contentClass, const std::string* persona, FKErrorPtr* error) {
    return _allContainersForIdentifiers(nullptr, nullptr, contentClass, persona, false, false,
                                        error);
}

std::shared_ptr<std::vector<ZTKNRContainerPtr>> ZTKNRContainer::containersForGroupIdentifier(
    const std::string& groupIdentifier, const std::string* persona, bool create,
    FKErrorPtr* error) {
    std::vector<std::string> groups = {groupIdentifier};
    // Class 7 is fixed here because group identifiers are matched through their own filter, the
    // same pairing _containerForIdentifier makes.
    return _allContainersForIdentifiers(nullptr, &groups, 7, persona, false, create, error);
}

std::shared_ptr<std::vector<ZTKNRContainerPtr>> ZTKNRContainer::containersForBundleIdentifier(
    const std::string& bundleIdentifier, uint64_t contentClass, const std::string* persona,
    bool create, FKErrorPtr* error) {
    std::vector<std::string> ids = {bundleIdentifier};
    return _allContainersForIdentifiers(&ids, nullptr, contentClass, persona, false, create, error);
}

// Finds one container, and with create set also asks the query to make it. The returned instance
// has its own handle copy, so freeing the query at the end does not affect it.
ZTKNRContainerPtr ZTKNRContainer::_containerForIdentifier(const std::string& identifier,
                                                          uint64_t contentClass,
                                                          const std::string* persona,
                                                          bool transient, bool create,
                                                          FKErrorPtr* error) {
    // A missing persona is allowed. It is only noted in the debug log, and the persona filter is
    // then left off the query.
    if (!persona) {
        ZTLogDebug("Container query for %@ create: %d transient: %d with nil persona", identifier,
                   int(create), int(transient));
    }
    container_query_t query = container_query_create();
    if (!query) {
        FKSetError(error, ZTCreateAndLogError(ZTContainerManagerErrorDomain, 110, nullptr, nullptr,
                                              "Failed to create container query for querying "
                                              "containers for identifier %@",
                                              identifier));
        return nullptr;
    }
    container_query_operation_set_flags(query, kQueryFlags | (create ? 1 : 0));
    container_query_set_class(query, contentClass);
    container_query_set_transient(query, transient);
    container_query_set_include_other_owners(query, true);
    // For class 7 the identifier names a group and must go into the group filter; for other
    // classes it goes into the plain identifier filter.
    if (contentClass == 7) {
        container_query_set_group_identifiers(query, {identifier});
    } else {
        container_query_set_identifiers(query, {identifier});
    }
    if (persona) container_query_set_persona_unique_string(query, *persona);
    ZTKNRContainerPtr instance;
    if (container_object_t result = container_query_get_single_result(query)) {
        instance = initWithContainer(result, error);
    } else if (container_error_t last = container_query_get_last_error(query)) {
        FKSetError(error, extendedError(last));
    } else if (!create) {
        // A plain lookup that finds nothing and records no error is reported as code 21, the code
        // ZTSafeHarborManager accepts as "does not exist".
        FKSetError(error, statusError(21));
    }
    container_query_free(query);
    return instance;
}

ZTKNRContainerPtr ZTKNRContainer::containerForIdentifier(const std::string& identifier,
                                                         uint64_t contentClass,
                                                         const std::string* persona, bool create,
                                                         FKErrorPtr* error) {
    return _containerForIdentifier(identifier, contentClass, persona, false, create, error);
}

ZTKNRContainerPtr ZTKNRContainer::transientContainerForIdentifier(const std::string& identifier,
                                                                  uint64_t contentClass,
                                                                  const std::string* persona,
                                                                  bool create, FKErrorPtr* error) {
    return _containerForIdentifier(identifier, contentClass, persona, true, create, error);
}

// Deletes the whole batch with one library call. The handles put in the array are borrowed from
// the wrappers, which must stay alive until the call returns.
bool ZTKNRContainer::deleteContainers(const std::vector<ZTKNRContainerPtr>& containers,
                                      bool waitForDeletion, FKErrorPtr* error) {
    std::vector<container_object_t> objects;
    objects.reserve(containers.size());
    for (const auto& c : containers) {
        // Null entries are skipped, so a list of A, null, B passes two handles.
        if (c) objects.push_back(c->knrContainer_);
    }
    container_error_t extended;
    auto deleted = container_operation_delete_array(objects, waitForDeletion, &extended);
    if (deleted) {
        // A non-null array signals success; its contents are not needed, but the array belongs to
        // this function and has to be freed.
        container_free_array_of_containers(deleted);
        return true;
    }
    if (extended) {
        FKSetError(error, extendedError(extended));
        container_error_free(extended);
        return false;
    }
    // With neither an array nor an error object there is nothing to convert, so a separate error
    // with code 38 keeps the failure visible.
    return FKSetError(error,
                      ZTCreateAndLogError(ZTContainerManagerErrorDomain, 38, nullptr, nullptr,
                                          "container_operation_delete_array returned NULL "
                                          "but did not set an error"));
}

// An empty set can mean failure or a class with no subdirectories; only the error pointer tells
// them apart.
std::set<std::string> ZTKNRContainer::defaultDirectoriesForContainerType(uint64_t containerClass,
                                                                         FKErrorPtr* error) {
    uint64_t status = 1;
    FKValue value = container_subdirectories_for_class(containerClass, &status);
    std::set<std::string> names;
    if (status != 1) {
        FKSetError(error, statusError(status));
        return names;
    }
    const FKArray* array = value.asArray();
    if (!array) {
        FKSetError(error, ZTCreateAndLogError(ZTInstallerErrorDomain, 4, nullptr, nullptr,
                                              "Failed to retrieve container subdirectories for "
                                              "class %llu",
                                              static_cast<unsigned long long>(containerClass)));
        return names;
    }
    for (const auto& item : *array) {
        // Items that are not strings are ignored, and the set drops duplicate names.
        if (item.isString()) names.insert(*item.asString());
    }
    return names;
}
