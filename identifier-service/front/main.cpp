// Tallyid: creates, rotates and synchronises the secrets from which metrics clients derive
// their identifiers. Started on demand by the launcher for the service "com.korvane.Tallyid".
#include <memory>

#include "LGIDCompositeSecretStore.h"
#include "ServiceDelegate.h"
#include "environment/LGFrameworkEnvironment.h"
#include "environment/LGLog.h"
#include "model/LGIDSecret.h"
#include "relm/FKRelmListener.h"

int main() {
    os_log_debug(LGLedgraOSLog(), "Ledgra: Tallyid Relm Service started");
    setupSandbox();
    LGIDScheme::registerCoding();
    LGIDSecret::registerCoding();
    CRRegisterSecureCodingClasses();
    LGFrameworkEnvironment::setDefaultSecretStoreFactory(
        [] { return std::make_shared<LGIDCompositeSecretStore>(); });
    auto delegate = std::make_shared<ServiceDelegate>();
    std::shared_ptr<FKRelmListener> listener = FKRelmListener::serviceListener();
    if (!listener) return 1;
    listener->setDelegate(delegate);
    listener->resume();  // serves for the life of the process
    return 0;
}
