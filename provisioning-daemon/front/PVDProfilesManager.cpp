/*
 * Turns each profile-list notification into a fresh scan of the installed profiles and tells a
 * delegate whether matching settings were added or reduced. The decision rests on the count saved
 * by the previous scan in the defaults manager, so scans depend on each other. The delegate is
 * held weakly and may be absent; the count is saved even then.
 */
#include "PVDProfilesManager.h"

#include "PVDDefaultsManager.h"
#include "PVDLogFacility.h"
#include "provisa/ProvisaConstants.h"

std::shared_ptr<PVDProfilesManager> PVDProfilesManager::create() {
    auto m = std::shared_ptr<PVDProfilesManager>(new PVDProfilesManager);
    // Registration needs the shared_ptr, so it follows construction. No scan happens here;
    // profiles already installed are seen only when syncStatusOfInstalledProfiles() runs.
    PQProfileConnection::sharedConnection()->registerObserver(m);
    return m;
}

PVDProfilesManager::~PVDProfilesManager() {
    // Passes the raw pointer because shared_from_this() no longer works once the destructor runs.
    PQProfileConnection::sharedConnection()->unregisterObserver(this);
}

void PVDProfilesManager::setDelegate(std::weak_ptr<PVDProfilesManagerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mu_);
    delegate_ = std::move(delegate);
}

// Returns a strong reference, or null if the delegate is gone. Callers use it after the lock is
// released, so a delegate may call setDelegate() without deadlock.
std::shared_ptr<PVDProfilesManagerDelegate> PVDProfilesManager::delegate() const {
    std::lock_guard<std::mutex> lock(mu_);
    return delegate_.lock();
}

void PVDProfilesManager::profileConnectionDidReceiveProfileListChangedNotification(
    const std::shared_ptr<PQProfileConnection>&, const FKDictionary& userInfo) {
    os_log(PVDLogFacility(),
           "Profile List changed notification received for profileconnection..%@ with userinfo..%@",
           std::string("<PQProfileConnection>"), FKValue(userInfo));
    syncStatusOfInstalledProfiles();
}

std::vector<FKDictionary> PVDProfilesManager::fetchInstalledProvisaProfilesManagedDefaults() {
    std::vector<FKDictionary> out;
    for (const auto& profile :
         PQProfileConnection::sharedConnection()->installedProfilesWithFilterFlags(3))
        for (const auto& payload : profile->payloads()) {
            auto defaults = std::dynamic_pointer_cast<PQDefaultsPayload>(payload);
            if (!defaults) continue;
            for (const auto& domain : defaults->domains()) {
                // A substring match, so a domain with text before or after the identifier counts
                // too.
                if (domain.find(kProvisaTestingProfileDefaultsIdentifier) == std::string::npos)
                    continue;
                // Adds one entry per matching domain, so a single profile with two such domains
                // counts as 2.
                if (auto d = defaults->defaultsForDomain(domain)) out.push_back(*d);
            }
        }
    return out;
}

void PVDProfilesManager::syncStatusOfInstalledProfiles() {
    os_log(PVDLogFacility(), "Fetching Installed Profiles");
    auto profiles = fetchInstalledProvisaProfilesManagedDefaults();
    auto defaults = PVDDefaultsManager::sharedManager();
    uint64_t n = profiles.size();
    // Must be read before the new count overwrites it, or the comparison below would always find
    // them equal.
    uint64_t previous = defaults->developerProfilesCount();
    defaults->setDeveloperProfilesCount(n);
    auto d = delegate();
    if (n > 0) {
        // An equal count also goes this way, since contents may have changed: 2 before and 2 now
        // reports an addition, 3 before and 2 now falls through to the update.
        if (!defaults->profilesEverInstalled() || n >= previous) {
            os_log(PVDLogFacility(), "Found %lu matching profiles installed on device",
                   static_cast<unsigned long>(n));
            if (d) d->profilesManagerDidAddProfiles(shared_from_this(), profiles);
            return;
        }
        os_log(PVDLogFacility(), "A profile was removed from the device");
    } else {
        os_log(PVDLogFacility(), "No Profiles matching com.korvane.provisa.developer domain");
        if (!defaults->profilesEverInstalled()) return;
        os_log(PVDLogFacility(), "Profile was installed on device, and we received a state change");
    }
    if (d) d->profilesManagerDidUpdateProfiles(shared_from_this(), profiles);
}
