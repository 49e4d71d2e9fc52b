// Appstager: the privileged installation helper service "com.korvane.Appstager". The launcher
// starts it when a client looks the service up; it runs as root and serves the installation
// daemon's staging, moving, safe-harbor and migration work.
#include <signal.h>

#include <memory>
#include <string>

#include "AppstagerDelegate.h"
#include "AppstagerProtocol.h"
#include "ZTLog.h"
#include "inventra/NVLLogging.h"
#include "inventra/ZTDaemonConfiguration.h"
#include "inventra/ZTFileManager.h"
#include "relm/FKRelmListener.h"
#include "system/Transaction.h"

int main() {
    auto fileManager = ZTFileManager::defaultManager();
    // Held until the listener is set up, so that a SIGTERM during start-up does not find the
    // process clean and end it halfway.
    os_transaction_t startup = os_transaction_create("com.korvane.appstaged.helper-startup");

    auto config = ZTDaemonConfiguration::sharedInstance();
    const std::string logName = "appstage_helper.log";
    FKURLPtr helperLog = config->helperLogDirectory()->URLByAppendingPathComponent(logName, false);
    // The loop bound is inclusive: 1 moves the names .0 and .1, and 4 moves .0 to .4.
    const unsigned files = config->allowsInternalSecurityPolicy() ? 4 : 1;
    for (unsigned i = 0; i <= files; ++i) {
        std::string name = logName + "." + std::to_string(i);
        FKURLPtr from = config->logDirectory()->URLByAppendingPathComponent(name, false);
        FKURLPtr to = config->helperLogDirectory()->URLByAppendingPathComponent(name, false);
        FKErrorPtr error;
        // A failed move is logged and the loop goes on, so one stuck old log does not stop the
        // service. The moves come before disk logging starts in the same directory.
        if (!fileManager->moveItemIfExistsAtURL(from, to, &error)) {
            ZTLogError("Failed to move helper log from %@ to %@ : %@", from->path(), to->path(),
                       error);
        }
    }

    gLogHandle = ZLLogOpen(kAppstagerServiceName, 5);
    if (!gLogHandle) {
        os_log_error(OS_LOG_DEFAULT, "Failed to set up rotating logs at path %s",
                     helperLog->path());
    }
    ZLLogEnableDiskLogging(gLogHandle, helperLog->fileSystemRepresentation(), files, 262144);
    NVLSetLoggingHandle(gLogHandle);
    ZTLogDebug("%@ built at %s %s started", std::string(kAppstagerServiceName), __DATE__, __TIME__);

    // The default action would kill the process at once. Ignoring the signal prevents that, and
    // the dispatch source still sees it.
    signal(SIGTERM, SIG_IGN);
    dispatch_source_t sigterm = dispatch_source_create(
        DISPATCH_SOURCE_TYPE_SIGNAL, SIGTERM, 0, dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0));
    dispatch_source_set_event_handler(sigterm, [] {
        ZTLogNotice("Got SIGTERM; Exiting when clean.");
        os_transaction_exit_when_clean();
    });
    // A new source is inactive and delivers nothing until activated, so the handler is in place
    // first.
    dispatch_activate(sigterm);

    std::shared_ptr<FKRelmListener> listener = FKRelmListener::serviceListener();
    if (!listener) return 1;
    listener->setDelegate(std::make_shared<AppstagerDelegate>());
    // Must come before resume, which does not return while the service runs; a transaction still
    // held there would keep the process from ever being clean.
    startup.reset();
    listener->resume();  // serves for the life of the process
    return 0;
}
