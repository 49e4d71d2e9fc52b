// plavorad: plays other providers' cloud media services on the hub.
#include "home/PLVHomeManager.h"
#include "manager/PLVPlayerManager.h"
#include "plavorainterfacekit/PLVLogging.h"
#include "system/Dispatch.h"
#include "vaxtra/VXCommandRoute.h"

int main() {
    PLVSettingsManager::setSharedHomeManagerFactory(
        [] { return std::static_pointer_cast<PLVHomeManaging>(PLVHomeManager::sharedManager()); });
    os_log(_PLVQLoggingFacility(), "Plavora launching");
    PLVPlayerManager::shared();
    // The route that delivers remote commands to the players, once they exist.
    if (!VXCommandRoute::shared()->startListening())
        os_log_error(_PLVQLoggingFacility(), "Cannot serve the remote-command route");
    dispatch_main();
    return 0;
}
