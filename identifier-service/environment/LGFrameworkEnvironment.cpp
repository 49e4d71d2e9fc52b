/*
 * Supplies the process-wide settings the library depends on: data directory, build kind,
 * entitlements and secret store. One shared environment is held here and can be swapped, while the
 * default data path, the build answer and the store factory are shared by all environments. An
 * explicit data path and the created store belong to the single instance, under its own mutex. The
 * path, the build answer and the store are worked out on first use and then kept.
 */
#include "LGFrameworkEnvironment.h"

#include <sys/stat.h>

#include <atomic>

#include "LGConstants.h"
#include "LGFrameworkEnvironmentTesting.h"
#include "LGLog.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKUserDefaults.h"
#include "guardra/GvdTask.h"
#include "system/Variant.h"

namespace {

std::mutex gSharedMutex;
// The pointer is allocated once and not freed, so it stays usable while other statics are
// destroyed at exit. Callers hold gSharedMutex while they use the reference.
std::shared_ptr<LGFrameworkEnvironment>& shared() {
    static auto* environment =
        new std::shared_ptr<LGFrameworkEnvironment>(std::make_shared<LGFrameworkEnvironment>());
    return *environment;
}

std::mutex gFactoryMutex;
std::function<std::shared_ptr<LGIDSecretStore>()>& factory() {
    static auto* f = new std::function<std::shared_ptr<LGIDSecretStore>()>();
    return *f;
}

std::mutex gInternalMutex;
std::optional<bool> gInternalOverride;
std::optional<bool> gInternalAnswer;

std::mutex gDefaultPathMutex;
std::optional<std::string> gDefaultPath;

std::string replaceDoubleSlashes(std::string path) {
    // Each pass drops one slash and searches again, so longer runs shrink too: "a///b" becomes
    // "a//b", then "a/b".
    size_t at;
    while ((at = path.find("//")) != std::string::npos) path.erase(at, 1);
    return path;
}

std::shared_ptr<FKUserDefaults> serviceDefaults() {
    return FKUserDefaults::initWithSuiteName(kTallyidBundleIdentifier);
}

}  // namespace

void LGFrameworkEnvironmentTestingSetInternalBuild(std::optional<bool> internal) {
    std::lock_guard<std::mutex> lock(gInternalMutex);
    gInternalOverride = internal;
    // Dropping the kept answer makes the next call without an override ask the system again.
    gInternalAnswer.reset();
}

void LGFrameworkEnvironmentTestingReset() {
    {
        // Only the shared default is forgotten; a path set on an environment stays in force.
        std::lock_guard<std::mutex> lock(gDefaultPathMutex);
        gDefaultPath.reset();
    }
    LGErrorTestingResetLogCount();
}

std::shared_ptr<LGFrameworkEnvironment> LGFrameworkEnvironment::sharedEnvironment() {
    std::lock_guard<std::mutex> lock(gSharedMutex);
    return shared();
}

void LGFrameworkEnvironment::setSharedEnvironment(
    std::shared_ptr<LGFrameworkEnvironment> environment) {
    std::lock_guard<std::mutex> lock(gSharedMutex);
    shared() = std::move(environment);
}

void LGFrameworkEnvironment::withEnvironment(std::shared_ptr<LGFrameworkEnvironment> environment,
                                             const std::function<void()>& block) {
    // The swap is seen by all threads, not just the caller's. gSharedMutex is not held while the
    // block runs, so the block may read the shared environment or nest another call.
    auto before = sharedEnvironment();
    setSharedEnvironment(std::move(environment));
    block();
    setSharedEnvironment(before);
}

bool LGFrameworkEnvironment::isInternalBuild() {
    std::lock_guard<std::mutex> lock(gInternalMutex);
    if (gInternalOverride) return *gInternalOverride;
    // The system is asked once and the answer kept, since the override is checked first and leaves
    // this value alone.
    if (!gInternalAnswer) gInternalAnswer = DQGetBoolAnswer("InternalBuild");
    return *gInternalAnswer;
}

std::string LGFrameworkEnvironment::localDataPath() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An explicit path is returned as it is; no directory is made for it here.
        if (localDataPath_) return *localDataPath_;
    }
    std::lock_guard<std::mutex> lock(gDefaultPathMutex);
    if (!gDefaultPath) {
        // The user's Library directory, then the library's own directory, private to the user:
        // the records below it hold secrets.
        std::string library = FKHomeDirectory() + "/Library";
        FKFileManager::defaultManager()->createDirectoryAtPath(library, true, 0755, nullptr);
        std::string path = library + "/" + ledgraBundleIdentifier();
        mkdir(path.c_str(), 0700);
        // mkdir leaves the mode of an existing directory alone, so chmod sets 0700 in that case
        // too.
        chmod(path.c_str(), 0700);
        gDefaultPath = path;
    }
    return *gDefaultPath;
}

void LGFrameworkEnvironment::setLocalDataPath(const std::string& path) {
    std::string value = path;
    static const std::string kScheme = "file://";
    if (value.rfind(kScheme, 0) == 0) {
        os_log_error(LGLedgraOSLog(),
                     "Ledgra: Expected a path but got a full url for "
                     "LGFrameworkEnvironment.setLocalDataPath. Please remove file:// from %@",
                     value);
        value = value.substr(kScheme.size());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    localDataPath_ = replaceDoubleSlashes(value);
}

FKDate LGFrameworkEnvironment::date() const {
    return FKDate::date();
}

FKValue LGFrameworkEnvironment::valueForEntitlement(const std::string& entitlement) const {
    FKErrorPtr error;
    FKValue value = GvdTaskCopyValueForEntitlement(GvdTaskCreateFromSelf(), entitlement, &error);
    // A failed read is logged but not passed on; the caller just gets the value the call returned.
    if (error)
        os_log_error(LGLedgraOSLog(), "Ledgra: Failed to read entitlement %@ error: %@",
                     entitlement, error);
    return value;
}

std::shared_ptr<LGIDSecretStore> LGFrameworkEnvironment::secretStore() {
    // The lock is held while the factory runs, so two threads cannot create two stores. The
    // factory must therefore not call secretStore, localDataPath or setLocalDataPath on this
    // environment, which take the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!secretStore_) {
        std::function<std::shared_ptr<LGIDSecretStore>()> make;
        {
            std::lock_guard<std::mutex> f(gFactoryMutex);
            // Copying the factory lets gFactoryMutex go before the call.
            make = factory();
        }
        // With no factory set, the result is null and nothing is remembered, so a later call tries
        // again.
        if (make) secretStore_ = make();
    }
    return secretStore_;
}

void LGFrameworkEnvironment::setDefaultSecretStoreFactory(
    std::function<std::shared_ptr<LGIDSecretStore>()> f) {
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    // A new factory affects only environments that have no store yet.
    factory() = std::move(f);
}

bool LGFrameworkEnvironment::useCirrakSandbox() const {
    if (!isInternalBuild()) return false;
    FKValue value;
    if (auto defaults = serviceDefaults())
        value = defaults->objectForKey("LGLedgraContainerEnvironment");
    // The entitlement is read only when the defaults hold no value; a default with other text,
    // such as "Production", settles the answer as false.
    if (value.isNone()) value = valueForEntitlement(kLGContainerEnvironmentEntitlement);
    const std::string* text = value.asString();
    return text && *text == "Development";
}

std::string LGFrameworkEnvironment::hostProcessBundleIdentifier() const {
    return kTallyidBundleIdentifier;
}

std::string LGFrameworkEnvironment::ledgraBundleIdentifier() const {
    // The service holds no "LGLedgra" class: its main bundle's identifier.
    return kTallyidBundleIdentifier;
}
