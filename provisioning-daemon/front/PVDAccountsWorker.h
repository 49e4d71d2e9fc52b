// The service-record operations the accounts requests hand on to the data controller, with the
// data controller's arguments and answers. shared() hands every call to the data controller;
// tests put their own worker in its place.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PVDTransactionTask.h"
#include "fundra/FKError.h"
#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"
#include "provisa/MediaService.h"
#include "provisa/PVServiceUpdateOptions.h"
#include "provisa/PVSetupBundle.h"

using PVDMediaServiceList = std::vector<std::shared_ptr<const MediaService>>;
using PVDSetupBundleList = std::vector<std::shared_ptr<const PVSetupBundle>>;
using PVDFlagCompletion = std::function<void(bool success, FKErrorPtr error)>;
using PVDServicesCompletion =
    std::function<void(std::optional<PVDMediaServiceList> services, FKErrorPtr error)>;

// Apart from the two static functions, the operations are pure virtual, so a replacement worker
// has to implement the whole set before it can be instantiated. Adding an operation here likewise
// requires an override in the built-in worker. Results arrive through the completion, except for
// thirdPartyMusicAvailable, which returns its answer directly. Services are passed as pointers to
// const: an implementation that wants a changed service has to make another object. A completion
// is a std::function and may be empty, so an implementation that calls it itself must test it
// first.
class PVDAccountsWorker {
  public:
    // Virtual so that a derived worker is destroyed completely even when it is deleted through a
    // pointer to this base.
    virtual ~PVDAccountsWorker() = default;
    // Returns a shared pointer by value, so the caller holds a share of the worker for as long as
    // it keeps the result, even if setShared installs another one meanwhile. The reverse also
    // holds: a caller that stores the pointer goes on using the earlier worker after a
    // replacement. Code that should notice a replacement, such as code run under a test's worker,
    // has to call shared() again for each use instead of caching the result.
    static std::shared_ptr<PVDAccountsWorker> shared();
    // Replaces the process's worker; nullptr restores the built-in one.
    static void setShared(std::shared_ptr<PVDAccountsWorker> worker);

    // addMediaService:usingSetupBundles:transaction:completion:
    virtual void addMediaService(std::shared_ptr<const MediaService> service,
                                 PVDSetupBundleList bundles,
                                 std::shared_ptr<PVDTransactionTask> transaction,
                                 PVDFlagCompletion completion) = 0;
    // getAvailableServices:completion: (access user info)
    virtual void getAvailableServices(FKDictionary userInfo, PVDServicesCompletion completion) = 0;
    // getCachedAvailableServices:homeID:completion: (home user first)
    virtual void getCachedAvailableServices(std::optional<FKUUID> homeUserID,
                                            std::optional<FKUUID> homeID,
                                            PVDServicesCompletion completion) = 0;
    // thirdPartyMusicAvailable:
    virtual bool thirdPartyMusicAvailable(std::optional<FKUUID> homeID) = 0;
    // removeMediaService:withUserInfo:completion:
    virtual void removeMediaService(std::shared_ptr<const MediaService> service,
                                    FKDictionary userInfo, PVDFlagCompletion completion) = 0;
    // updateDefaultMediaService:withUserInfo:completion:
    virtual void updateDefaultMediaService(std::shared_ptr<const MediaService> service,
                                           FKDictionary userInfo, PVDFlagCompletion completion) = 0;
    // getDefaultMediaService:completion: (access user info)
    virtual void getDefaultMediaService(
        FKDictionary userInfo,
        std::function<void(std::shared_ptr<const MediaService>, FKErrorPtr)> completion) = 0;
    // getDefaultMediaServiceForAllUsers:completion: — home user UUID string -> MediaService.
    virtual void getDefaultMediaServiceForAllUsers(
        std::vector<FKUUID> homeUserIDs,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> completion) = 0;
    // updateProperty:propertyInfo:withUserInfo:completion:
    virtual void updateProperty(std::shared_ptr<const MediaService> service,
                                std::shared_ptr<const PVServiceUpdateOptions> propertyInfo,
                                FKDictionary userInfo, PVDFlagCompletion completion) = 0;
    // getServiceConfigurationInfo:serviceID:completion: — home user -> MediaService.
    virtual void getServiceConfigurationInfo(
        std::vector<FKUUID> homeUserIDs, std::optional<FKUUID> serviceID,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> completion) = 0;
    // getCachedServiceInfo:homeUserID:endpointID:completion:
    virtual void getCachedServiceInfo(std::string serviceBundleID,
                                      std::optional<std::string> homeUserID,
                                      std::optional<std::string> endpointID,
                                      std::function<void(std::shared_ptr<const MediaService>,
                                                         std::optional<std::string>, FKErrorPtr)>
                                          completion) = 0;
    // updateAuthRenewalForMediaService:homeUserID:completion:
    virtual void updateAuthRenewalForMediaService(std::shared_ptr<const MediaService> service,
                                                  std::optional<FKUUID> homeUserID,
                                                  PVDFlagCompletion completion) = 0;
    // switchUserAccountInfo:homeID:homeUserID:completion:
    virtual void switchUserAccountInfo(std::shared_ptr<const MediaService> service, FKUUID homeID,
                                       FKUUID homeUserID,
                                       std::function<void(FKErrorPtr)> completion) = 0;
};
