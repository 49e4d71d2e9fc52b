// An object over one container of the container system: its identity, path and flags,
// information values, content and structure; class operations query, enumerate and delete
// containers. Every failure of the container system becomes an error of
// ZTContainerManagerErrorDomain.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "contorra/contorra.h"
#include "fundra/FKError.h"
#include "fundra/FKURL.h"
#include "fundra/FKValue.h"

// Presents one container of the container system as a shared object. A static factory wraps a
// container handle or its serialized form, and the inline getters then answer from fields held in
// the object, without calling out again. Static queries return further objects of this type,
// singly or as lists, while the enumerators hand them one by one to a block. Operations that can
// fail take a trailing error slot, except the two enumerators, which return the error itself.
class ZTKNRContainer;
using ZTKNRContainerPtr = std::shared_ptr<ZTKNRContainer>;

// Objects must be owned by a shared pointer before shared_from_this is used on them; on an object
// held any other way that call throws std::bad_weak_ptr.
class ZTKNRContainer : public std::enable_shared_from_this<ZTKNRContainer> {
  public:
    // A static function, since a constructor could not return nothing together with an error.
    static ZTKNRContainerPtr initWithContainer(const container_object_t& container,
                                               FKErrorPtr* error);
    static ZTKNRContainerPtr initWithSerializedContainer(const FKData& data,
                                                         uint64_t matchingWithOptions,
                                                         FKErrorPtr* error);
    virtual ~ZTKNRContainer() = default;

    // The reference points into this object, so copy the handle if it has to outlive the container
    // object.
    const container_object_t& knrContainer() const { return knrContainer_; }
    FKURLPtr containerURL() const { return containerURL_; }
    uint64_t containerClass() const { return containerClass_; }
    const std::string& identifier() const { return identifier_; }
    const std::string& personaUniqueString() const { return personaUniqueString_; }
    bool isTransient() const { return isTransient_; }
    bool isNew() const { return isNew_; }
    uint64_t diskUsage() const;

    FKData serializedContainerRepresentation() const;
    std::string description() const;
    bool isEqual(const ZTKNRContainer& other) const;

    bool reclaimDiskSpaceWithError(FKErrorPtr* error);
    bool regenerateDirectoryUUIDWithError(FKErrorPtr* error);
    bool purgeContentWithError(FKErrorPtr* error);
    bool recreateDefaultStructureWithError(FKErrorPtr* error);
    bool replaceExistingContainer(const ZTKNRContainer& existing, FKErrorPtr* error);
    bool setInfoValue(const FKValue& value, const std::string& key, FKErrorPtr* error);
    FKValue infoValueForKey(const std::string& key, FKErrorPtr* error) const;

    using Block = std::function<bool(const ZTKNRContainerPtr&)>;
    // The persona and both identifier lists are pointers, so a caller can pass null, which stays
    // distinct from an empty string or list. The block receives a shared pointer and can keep a
    // container beyond the enumeration by copying it.
    static FKErrorPtr _enumeratorWithContainerClass(
        uint64_t containerClass, const std::string* persona, bool isTransient,
        const std::vector<std::string>* identifiers,
        const std::vector<std::string>* groupIdentifiers, bool create, const Block& block);
    // Takes the same arguments as the function above except for the create flag, which a caller
    // cannot choose here.
    static FKErrorPtr enumerateContainersWithClass(uint64_t containerClass,
                                                   const std::string* persona, bool isTransient,
                                                   const std::vector<std::string>* identifiers,
                                                   const std::vector<std::string>* groupIdentifiers,
                                                   const Block& block);
    // The list comes inside a shared pointer, so a null result can be told apart from an empty
    // list; check the pointer before reading it.
    static std::shared_ptr<std::vector<ZTKNRContainerPtr>> _allContainersForIdentifiers(
        const std::vector<std::string>* identifiers,
        const std::vector<std::string>* groupIdentifiers, uint64_t contentClass,
        const std::string* persona, bool transient, bool create, FKErrorPtr* error);
    static std::shared_ptr<std::vector<ZTKNRContainerPtr>> containersForContentClass(
        uint64_t contentClass, const std::string* persona, FKErrorPtr* error);
    static std::shared_ptr<std::vector<ZTKNRContainerPtr>> containersForGroupIdentifier(
        const std::string& groupIdentifier, const std::string* persona, bool create,
        FKErrorPtr* error);
    static std::shared_ptr<std::vector<ZTKNRContainerPtr>> containersForBundleIdentifier(
        const std::string& bundleIdentifier, uint64_t contentClass, const std::string* persona,
        bool create, FKErrorPtr* error);
    // The transient choice is an argument here, while the two public-style lookups below carry it
    // in their names.
    static ZTKNRContainerPtr _containerForIdentifier(const std::string& identifier,
                                                     uint64_t contentClass,
                                                     const std::string* persona, bool transient,
                                                     bool create, FKErrorPtr* error);
    static ZTKNRContainerPtr containerForIdentifier(const std::string& identifier,
                                                    uint64_t contentClass,
                                                    const std::string* persona, bool create,
                                                    FKErrorPtr* error);
    static ZTKNRContainerPtr transientContainerForIdentifier(const std::string& identifier,
                                                             uint64_t contentClass,
                                                             const std::string* persona,
                                                             bool create, FKErrorPtr* error);
    static bool deleteContainers(const std::vector<ZTKNRContainerPtr>& containers,
                                 bool waitForDeletion, FKErrorPtr* error);
    // A std::set holds each directory name once and iterates in sorted order, not in an order of
    // creation.
    static std::set<std::string> defaultDirectoriesForContainerType(uint64_t containerClass,
                                                                    FKErrorPtr* error);

    // Has to be public for std::make_shared to reach it. An object built this way is blank: no
    // URL, class 0, empty strings and both flags false.
    ZTKNRContainer() = default;

  private:
    // Second step of construction, which can report failure through its result and the error slot,
    // as the default constructor cannot.
    bool _doInitWithContainer(const container_object_t& container, FKErrorPtr* error);
    bool _refreshContainerMetadataWithError(FKErrorPtr* error);

    container_object_t knrContainer_;
    // Null until filled in. The getter returns a copy of the pointer, so callers share the same
    // URL object.
    FKURLPtr containerURL_;
    uint64_t containerClass_ = 0;
    std::string identifier_;
    std::string personaUniqueString_;
    bool isTransient_ = false;
    bool isNew_ = false;
};

// Returns a string of its own, so the text stays valid after the error record is gone.
std::string ZTCopyUnlocalizedDescriptionForContainerExtendedError(const container_error_t& error);
