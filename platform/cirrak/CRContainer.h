// A cloud container of the device's signed-in account: its private, shared and public
// databases, account facts and the share operations. Which cloud file, account and device a
// container uses comes from the device root's "/etc/cirrak.conf" (see README.md), read again
// when it changes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cirrak/CRAccountInfo.h"
#include "cirrak/CRConstants.h"
#include "cirrak/CROperation.h"
#include "cirrak/CRRecordID.h"
#include "fundra/FKError.h"

class CRDatabase;
using CRDatabasePtr = std::shared_ptr<CRDatabase>;

class CRContainerID final {
  public:
    CRContainerID(std::string containerIdentifier, int64_t environment)
        : identifier_(std::move(containerIdentifier)), environment_(environment) {}
    const std::string& containerIdentifier() const { return identifier_; }
    int64_t environment() const { return environment_; }

  private:
    std::string identifier_;
    int64_t environment_;
};

class CRContainerOptions final {
  public:
    bool useZoneWidePCS() const { return useZoneWidePCS_; }
    void setUseZoneWidePCS(bool value) { useZoneWidePCS_ = value; }

  private:
    bool useZoneWidePCS_ = false;
};

class CRContainer final : public std::enable_shared_from_this<CRContainer> {
  public:
    // The production container of that identifier.
    static std::shared_ptr<CRContainer> containerWithIdentifier(const std::string& identifier);
    static std::shared_ptr<CRContainer> initWithContainerID(const CRContainerID& containerID,
                                                            const CRContainerOptions& options = {});

    const std::string& containerIdentifier() const { return id_.containerIdentifier(); }
    const CRContainerID& containerID() const { return id_; }
    const CRContainerOptions& options() const { return options_; }

    CRDatabasePtr privateCloudDatabase();
    CRDatabasePtr sharedCloudDatabase();
    CRDatabasePtr publicCloudDatabase();
    CRDatabasePtr databaseWithDatabaseScope(int64_t scope);

    // Callbacks run later on a framework queue.
    void accountInfoWithCompletionHandler(
        std::function<void(CRAccountInfoPtr, FKErrorPtr)> handler);
    void accountStatusWithCompletionHandler(std::function<void(int64_t, FKErrorPtr)> handler);
    // CRErrorNotAuthenticated (9) without a signed-in account.
    void fetchUserRecordIDWithCompletionHandler(
        std::function<void(std::shared_ptr<CRRecordID>, FKErrorPtr)> handler);
    // The push environment of the device ("production" or "sandbox").
    std::string serverPreferredPushEnvironmentWithError(FKErrorPtr* error);

    // Runs a container operation (share metadata, share acceptance).
    void addOperation(const CROperationPtr& operation);

    CRContainer(CRContainerID id, CRContainerOptions options);

  private:
    CRContainerID id_;
    CRContainerOptions options_;
    std::mutex mutex_;
    CRDatabasePtr databases_[3];
};
using CRContainerPtr = std::shared_ptr<CRContainer>;
