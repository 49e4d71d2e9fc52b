// The process-wide environment of the identifier library: internal-build flag, data directory,
// current date, the process's own entitlements, cloud environment and bundle identifiers.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fundra/FKDate.h"
#include "fundra/FKValue.h"

class LGIDSecretStore;

class LGFrameworkEnvironment {
  public:
    LGFrameworkEnvironment() = default;

    static std::shared_ptr<LGFrameworkEnvironment> sharedEnvironment();
    static void setSharedEnvironment(std::shared_ptr<LGFrameworkEnvironment> environment);
    // Makes `environment` the shared one while `block` runs, then restores the one before.
    static void withEnvironment(std::shared_ptr<LGFrameworkEnvironment> environment,
                                const std::function<void()>& block);

    // DQGetBoolAnswer("InternalBuild"), read once.
    static bool isInternalBuild();

    // The data directory: the value set, or "<user Library>/com.korvane.Tallyid" (made 0700).
    std::string localDataPath();
    void setLocalDataPath(const std::string& path);
    // Every "now" of the library.
    FKDate date() const;
    // The value of an entitlement of the process's own signature, or nothing.
    FKValue valueForEntitlement(const std::string& entitlement) const;
    // The process's default secret store, made on first use by the factory the program sets
    // (the library's clients use the service's store; the service makes its own).
    std::shared_ptr<LGIDSecretStore> secretStore();
    static void setDefaultSecretStoreFactory(std::function<std::shared_ptr<LGIDSecretStore>()> f);
    bool useCirrakSandbox() const;
    std::string hostProcessBundleIdentifier() const;
    std::string ledgraBundleIdentifier() const;

  private:
    std::mutex mutex_;
    std::optional<std::string> localDataPath_;
    std::shared_ptr<LGIDSecretStore> secretStore_;
};
