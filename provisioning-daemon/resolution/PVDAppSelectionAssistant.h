// Which service apps a home user has configured in the home, from the cached service records and
// the cached catalogue, with a fallback to this speaker's primary user; and every catalogue
// service that can be offered.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PVDResolutionEnvironment.h"
#include "fundra/FKError.h"
#include "provisa/PVServiceResolutionInfo.h"

// A set of app infos: equal infos appear once, in the order they were first added.
using PVDServiceAppInfoSet = std::vector<std::shared_ptr<const PVServiceAppInfo>>;

class PVDAppSelectionAssistant {
  public:
    explicit PVDAppSelectionAssistant(
        std::shared_ptr<PVDResolutionEnvironment> environment = PVDResolutionEnvironment::shared())
        : environment_(std::move(environment)) {}

    // A given user's services (empty without any); no user means the primary user's services,
    // answered as they come (possibly nothing).
    std::optional<PVDServiceAppInfoSet> appServiceInfoForUser(const std::optional<FKUUID>& user);
    // UUID string of each user -> its services (empty for a user without any).
    std::map<std::string, PVDServiceAppInfoSet> appServiceInfoForUsers(
        const std::vector<FKUUID>& users);
    // Every cached catalogue entry not excluded, or nothing without a cached catalogue.
    std::optional<PVDServiceAppInfoSet> appServiceInfoForAllThirdPartyServices();
    void activeApplicationRecordInfo(
        const std::optional<FKUUID>& user,
        const std::function<void(std::optional<PVDServiceAppInfoSet>, FKErrorPtr)>& handler);

  private:
    std::optional<PVDServiceAppInfoSet> _getApplicationInformationFor(
        const std::optional<FKUUID>& user);
    std::optional<PVDServiceAppInfoSet> _appServiceInfoForPrimaryUser();

    std::shared_ptr<PVDResolutionEnvironment> environment_;
};

// Adds the info unless an equal one is there.
void PVDServiceAppInfoSetInsert(PVDServiceAppInfoSet& set,
                                std::shared_ptr<const PVServiceAppInfo> info);
