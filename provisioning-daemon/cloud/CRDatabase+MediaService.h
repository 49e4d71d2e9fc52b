// Media-service records of one home user's zone: adding, the default service, removing (the
// writing half) and listing, the default lookup, property updates, the configuration of a
// service for several users, renewed authorisation and account switches (the reading and
// updating half). Every operation answers its completion exactly once; cloud and token-provider
// errors pass unchanged (the caller translates them).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CRDatabase+PVDCloudDatabase.h"
#include "PVDTransactionTask.h"
#include "provisa/MediaService.h"

// One home user to set a service up for: (home, home user).
using PVDSetupTarget = std::pair<FKUUID, FKUUID>;
using PVDServiceList = std::vector<std::shared_ptr<MediaService>>;
// Property types of a property update: 0 is the listening-history flag; no other is supported.
using PVDPropertyInfo = std::map<int64_t, FKValue>;

// ---- adding and removing ----

// addMediaService:usingSetupBundles:transaction:completion: — the set-up bundles as (home, home
// user) pairs; use the template below with the set-up framework's bundle objects.
void addMediaService(const CRDatabasePtr& database,
                     const std::shared_ptr<const MediaService>& service,
                     const std::vector<PVDSetupTarget>& setupTargets,
                     const std::shared_ptr<PVDTransactionTask>& transaction,
                     std::function<void(bool, FKErrorPtr)> completion);
// Any bundle class with homeID() and homeUserID().
template <class Bundle>
void addMediaService(const CRDatabasePtr& database,
                     const std::shared_ptr<const MediaService>& service,
                     const std::vector<std::shared_ptr<Bundle>>& setupBundles,
                     const std::shared_ptr<PVDTransactionTask>& transaction,
                     std::function<void(bool, FKErrorPtr)> completion) {
    std::vector<PVDSetupTarget> targets;
    for (const auto& b : setupBundles)
        if (b) targets.emplace_back(b->homeID(), b->homeUserID());
    addMediaService(database, service, targets, transaction, std::move(completion));
}
void updateDefaultMediaService(const CRDatabasePtr& database,
                               const std::shared_ptr<const MediaService>& service,
                               const PVDAccessUserInfo& userInfo,
                               std::function<void(bool, FKErrorPtr)> completion);
void removeMediaService(const CRDatabasePtr& database,
                        const std::shared_ptr<const MediaService>& service,
                        const PVDAccessUserInfo& userInfo,
                        std::function<void(bool, FKErrorPtr)> completion);
void removeMediaServices(const CRDatabasePtr& database,
                         const std::optional<std::vector<std::string>>& serviceIDs,
                         const PVDAccessUserInfo& userInfo,
                         std::function<void(bool, FKErrorPtr)> completion);
// With no cached catalogue entry of the first-party service, a default moved to it names
// kKorvaneMusicServiceIdentifier.
void _updateDefaultService(const CRDatabasePtr& database, const CRRecordID& defaultRecordID,
                           const std::string& serviceID, const PVDAccessUserInfo& userInfo,
                           std::function<void(bool, FKErrorPtr)> completion);
void _deleteRecord(const CRDatabasePtr& database, const CRRecordID& recordID,
                   std::function<void(bool, FKErrorPtr)> completion);

// ---- queries and updates ----

void getAvailableServices(
    const CRDatabasePtr& database, const PVDAccessUserInfo& userInfo,
    std::function<void(std::optional<PVDServiceList>, FKErrorPtr)> completion);
void getDefaultMediaService(
    const CRDatabasePtr& database, const PVDAccessUserInfo& userInfo,
    std::function<void(std::shared_ptr<MediaService>, FKErrorPtr)> completion);
// A request naming an unsupported property type saves nothing and answers NO with
// PVErrorDomain 1.
void updateProperty(const CRDatabasePtr& database,
                    const std::shared_ptr<const MediaService>& service,
                    const PVDPropertyInfo& propertyInfo, const PVDAccessUserInfo& userInfo,
                    std::function<void(bool, FKErrorPtr)> completion);
using PVDConfigurationAnswer = std::map<std::string, std::shared_ptr<MediaService>>;
void getServiceConfigurationInfo(
    const CRDatabasePtr& database, const std::optional<std::vector<std::string>>& homeUserIDS,
    const std::string& serviceID,
    std::function<void(std::optional<PVDConfigurationAnswer>, FKErrorPtr)> completion);
void _serviceConfigInfoFor(
    const CRDatabasePtr& database, const std::vector<CRRecordZonePtr>& zones,
    const std::vector<std::string>& homeUserIDS, const std::string& serviceID,
    std::function<void(std::optional<PVDConfigurationAnswer>, FKErrorPtr)> completion);
void updateAuthRenewalForMediaService(const CRDatabasePtr& database,
                                      const std::shared_ptr<const MediaService>& service,
                                      const PVDAccessUserInfo& userInfo,
                                      std::function<void(bool, FKErrorPtr)> completion);
void switchUserAccountInfo(const CRDatabasePtr& database,
                           const std::shared_ptr<const MediaService>& service,
                           const std::string& homeID, const std::string& homeUserID,
                           std::function<void(FKErrorPtr)> completion);
