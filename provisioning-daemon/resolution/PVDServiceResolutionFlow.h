// The decision tree of service resolution: for the service app a voice request names (or none),
// the home user the speaker was recognised as (or none) and the endpoint that took the request
// (or none, for this device), it decides whose account in the home is used and, when no service
// was named, which service. It works on a snapshot of the local records taken at construction,
// runs synchronously on the caller's thread and answers exactly once per run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PVDResolutionEnvironment.h"
#include "fundra/FKError.h"

enum PVDResolutionResultType : int32_t {
    PVDResolutionResultTypeNone = 0,
    PVDResolutionResultTypeSpeaker = 1,
    PVDResolutionResultTypeDefault = 2,
    PVDResolutionResultTypeOwner = 3,
    PVDResolutionResultTypeMember = 4,
};

// (bundle ID or nothing, home user ID string or nothing, result type, error or nothing)
using PVDResolutionCompletion = std::function<void(
    std::optional<std::string>, std::optional<std::string>, PVDResolutionResultType, FKErrorPtr)>;

class PVDServiceResolutionFlow {
  public:
    // initWithBundleID:homeUserID:endpointID:
    static std::shared_ptr<PVDServiceResolutionFlow> initWithBundleID(
        std::optional<std::string> bundleID, std::optional<std::string> homeUserID,
        std::optional<std::string> endpointID,
        std::shared_ptr<PVDResolutionEnvironment> environment = PVDResolutionEnvironment::shared());

    void performUserAndServiceResolution(const PVDResolutionCompletion& completion);
    // Replaces the named service before another run; the catalogue entry is not re-read.
    void updateServiceBundleIDForResolution(std::optional<std::string> bundleID) {
        serviceBundleID_ = std::move(bundleID);
    }

    const std::optional<std::string>& serviceBundleID() const { return serviceBundleID_; }
    const std::optional<std::string>& homeUserID() const { return homeUserID_; }
    const std::optional<std::string>& endpointID() const { return endpointID_; }
    const PVDRecordList& servicesConfigured() const { return servicesConfigured_; }
    void setServicesConfigured(PVDRecordList v) { servicesConfigured_ = std::move(v); }
    const std::shared_ptr<const PVPublicDBInfo>& publicInfo() const { return publicInfo_; }
    void setPublicInfo(std::shared_ptr<const PVPublicDBInfo> v) { publicInfo_ = std::move(v); }

    explicit PVDServiceResolutionFlow(std::shared_ptr<PVDResolutionEnvironment> environment)
        : environment_(std::move(environment)) {}

  private:
    void resolveRecognizedUserServiceSpecified(const PVDResolutionCompletion& completion);
    void resolveUnrecognizedUserServiceSpecified(const PVDResolutionCompletion& completion);
    void _resolveAccountForSpecifiedService(const std::vector<FKUUID>& owners,
                                            const PVDResolutionCompletion& completion);
    void _resolveAccountForMemberAccountWithService(const std::vector<FKUUID>& owners,
                                                    const std::optional<std::string>& primary,
                                                    const PVDResolutionCompletion& completion);
    void _resolveAccountForUnspecifiedService(const PVDResolutionCompletion& completion);
    void _resolveServiceForPrimaryUser(const std::string& primary,
                                       const PVDResolutionCompletion& completion);
    void _resolveAccountForRemainingHomeUsers(const std::optional<std::string>& primary,
                                              const PVDResolutionCompletion& completion);

    // Matching account records of the named service (none without a catalogue entry).
    std::vector<FKUUID> ownersOfNamedService() const;
    std::shared_ptr<const PVDDefaultsInfo> _getServiceAccountInfoForDefaultService(
        const std::string& homeUser) const;
    std::optional<std::string> bundleIDOfRecord(const PVDDefaultsInfo& record) const;
    bool _checkValidityOfService(const PVDDefaultsInfo& record) const;
    void _recordMissedRequest(const std::string& serviceID) const;
    bool inHome(const std::string& homeUser) const;
    void failNoAccount(const std::string& message, const PVDResolutionCompletion& c) const;

    std::shared_ptr<PVDResolutionEnvironment> environment_;
    std::optional<FKUUID> homeUserUUID_;
    std::optional<std::vector<std::string>> usersInHome_;
    std::optional<std::string> serviceBundleID_;
    std::optional<std::string> homeUserID_;
    std::optional<std::string> endpointID_;
    PVDRecordList servicesConfigured_;
    std::shared_ptr<const PVPublicDBInfo> publicInfo_;
};
