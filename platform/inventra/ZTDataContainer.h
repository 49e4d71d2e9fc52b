// A data container of the container system, as the installation library sees it. Failures are
// errors of ZTContainerManagerErrorDomain with the container system's status code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "contorra/contorra.h"
#include "fundra/FKError.h"
#include "fundra/FKURL.h"

class ZTDataContainer {
  public:
    // The live container, made when asked; nothing with code 21 when there is none.
    static std::shared_ptr<ZTDataContainer> containerWithIdentifier(
        const std::string& identifier, const std::string& persona, uint64_t contentClass,
        bool createIfNeeded, bool* created, FKErrorPtr* error);
    // A new temporary container that is not live until makeContainerLiveWithError.
    static std::shared_ptr<ZTDataContainer> tempContainerWithIdentifier(
        const std::string& identifier, const std::string& persona, uint64_t contentClass,
        FKErrorPtr* error);

    FKURLPtr containerURL() const;
    bool setInfoValue(const FKValue& value, const std::string& key, FKErrorPtr* error);
    bool recreateDefaultStructureWithError(FKErrorPtr* error);
    bool makeContainerLiveWithError(FKErrorPtr* error);
    bool removeUnderlyingContainerWaitingForDeletion(bool wait, FKErrorPtr* error);

    explicit ZTDataContainer(container_object_t object) : object_(std::move(object)) {}

  private:
    container_object_t object_;
};
