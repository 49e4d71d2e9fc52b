// The set-up framework's change broadcaster: tells every connected client that exports the
// update callbacks (PVServiceUpdatedProtocol) that a home user's service was added or changed,
// removed, or became the default. Each call goes one-way to each client and is journalled.
//
// A broadcast service never carries authorisation tokens. Journal (a testing face, below the
// device root): "/var/db/provisa/service-updates.log", one line per call:
// "<selector> <service ID> <home user ID>".
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKUUID.h"
#include "provisa/MediaService.h"
#include "relm/FKRelmConnection.h"
#include "relm/FKRelmInterface.h"

// What a client exports to hear of service changes.
class PVServiceUpdatedProtocol : public FKRelmExported {
  public:
    // mediaServiceChanged:homeUserID:
    virtual void mediaServiceChanged(std::shared_ptr<const MediaService> service,
                                     std::optional<FKUUID> homeUserID) = 0;
    // mediaServiceRemoved:homeUserID:
    virtual void mediaServiceRemoved(std::shared_ptr<const MediaService> service,
                                     std::optional<FKUUID> homeUserID) = 0;
    // defaultMediaServiceUpdated:homeUserID:
    virtual void defaultMediaServiceUpdated(std::shared_ptr<const MediaService> service,
                                            std::optional<FKUUID> homeUserID) = 0;
    static const FKRelmProtocol<PVServiceUpdatedProtocol>& protocol();
};

// The interface a client exports (and the broadcaster calls), with its classes set.
std::shared_ptr<FKRelmInterface> PVServiceUpdatedInterface();

class PVServiceUpdatedHandler {
  public:
    static std::shared_ptr<PVServiceUpdatedHandler> shared();

    // The request server adds each admitted peer; a peer is dropped once its connection is gone.
    void addClient(const std::shared_ptr<FKRelmConnection>& connection);
    size_t clientCount();

    void mediaServiceChanged(const std::shared_ptr<const MediaService>& service,
                             const std::optional<FKUUID>& homeUserID);
    void mediaServiceRemoved(const std::shared_ptr<const MediaService>& service,
                             const std::optional<FKUUID>& homeUserID);
    void defaultMediaServiceUpdated(const std::shared_ptr<const MediaService>& service,
                                    const std::optional<FKUUID>& homeUserID);

  private:
    enum class Change { Changed, Removed, DefaultUpdated };
    void broadcast(Change change, const std::shared_ptr<const MediaService>& service,
                   const std::optional<FKUUID>& homeUserID);
    std::vector<std::shared_ptr<FKRelmConnection>> liveClients();

    std::mutex mu_;
    std::vector<std::weak_ptr<FKRelmConnection>> clients_;
};
