// provisad: the media-service provisioning daemon.
#include "PVDLogFacility.h"
#include "PVDManager.h"
#include "fundra/FKFileManager.h"
#include "system/Dispatch.h"
#include "system/Log.h"
#include "system/UserDirSuffix.h"

int main() {
    // The suffix is set before the temporary directory is first asked for, as it changes that
    // path. A failure is logged and start-up goes on.
    if (!_set_user_dir_suffix("com.korvane.provisad"))
        os_log_error(OS_LOG_DEFAULT, "_set_user_dir_suffix failed!");
    (void)FKTemporaryDirectory();
    os_log(PVDLogFacility(), "provisad launching");
    {
        auto manager = PVDManager::sharedInstance();
        (void)manager;
    }
    // Does not return.
    dispatch_main();
    return 0;
}
