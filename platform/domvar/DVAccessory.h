// An accessory of a home: a speaker (this kind of device), a voice endpoint served by a home
// hub, or another accessory; with its preferred media user.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domvar/DVAccessoryDiagnostics.h"
#include "fundra/FKError.h"
#include "fundra/FKUUID.h"

class DVAccessory;
class DVHome;
class DVUser;

class DVAccessoryDelegatePrivate {
  public:
    virtual ~DVAccessoryDelegatePrivate() = default;
    // accessoryDidUpdatePreferredMediaUser:
    virtual void accessoryDidUpdatePreferredMediaUser(
        const std::shared_ptr<DVAccessory>& accessory) {
        (void)accessory;
    }
};

namespace domvar {
class Graph;
}

class DVAccessory : public std::enable_shared_from_this<DVAccessory> {
  public:
    DVAccessory(std::weak_ptr<domvar::Graph> graph, FKUUID home, FKUUID id)
        : graph_(std::move(graph)), home_(home), id_(id) {}
    const FKUUID& uniqueIdentifier() const { return id_; }
    const FKUUID& uuid() const { return id_; }
    std::string name() const;
    std::shared_ptr<DVHome> home() const;
    bool isCaldra() const;    // a speaker
    bool isEndpoint() const;  // a voice endpoint
    std::shared_ptr<DVUser> preferredMediaUser() const;
    int64_t preferredUserSelectionType() const;
    bool isPartOfHome(const std::shared_ptr<DVHome>& home) const;
    // Writes the preferred media user (nothing clears it) to the home store, where every
    // process sees it; the completion gets the error, if any.
    void updatePreferredMediaUser(std::optional<FKUUID> user, int64_t selectionType,
                                  std::function<void(FKErrorPtr)> completion);
    // What the accessory's diagnostics support; none when it has no description of them.
    std::shared_ptr<DVAccessoryDiagnosticsInfo> supportedDiagnostics() const;
    // Gathers the accessory's diagnostics into a snapshot file; the completion runs once, on
    // the home manager's queue, with the metadata or the error.
    void initiateDiagnosticsTransferWithOptions(
        std::shared_ptr<DVAccessoryDiagnosticsOptions> options,
        std::function<void(std::shared_ptr<DVAccessoryDiagnosticsMetadata>, FKErrorPtr)>
            completionHandler);
    void setDelegate(std::weak_ptr<DVAccessoryDelegatePrivate> delegate);
    std::shared_ptr<DVAccessoryDelegatePrivate> delegate() const;
    std::string description() const;

  private:
    std::weak_ptr<domvar::Graph> graph_;
    FKUUID home_, id_;
    mutable std::mutex mu_;
    std::weak_ptr<DVAccessoryDelegatePrivate> delegate_;
};
