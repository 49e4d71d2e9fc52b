// heraldad: hosts the announcement server and, on audio accessories with the drop-in feature on,
// the drop-in core service; registers them with the device-link event-stream handler, says it
// is up and runs the main run loop for the life of the process.
#include <memory>

#include "fundra/FKFileManager.h"
#include "heralda/HRConstants.h"
#include "heralda/HRDevice.h"
#include "heralda/HRHomeManager.h"
#include "heraldadaemon/HeraldaServer.h"
#include "kinlink/HRKinlinkEventStreamHandler.h"
#include "system/Dispatch.h"
#include "system/Log.h"
#include "system/Notify.h"
#include "system/UserDirSuffix.h"
#include "visitracore/VisitraCoreService.h"

namespace {
// Kept for the life of the process.
std::shared_ptr<HRKinlinkEventStreamHandler> gEventStreamHandler;
std::shared_ptr<HeraldaServer> gServer;
std::shared_ptr<VisitraCoreService> gDropInService;
bool gIsAudioAccessory = false;
}  // namespace

int main() {
    const os_log_t log = os_log_create("com.korvane.hailcast", "main");
    os_log(log, "heraldad launching");

    if (!_set_user_dir_suffix("com.korvane.heraldad"))
        os_log_error(log, "_set_user_dir_suffix failed!");
    (void)FKTemporaryDirectory();

    gEventStreamHandler = std::make_shared<HRKinlinkEventStreamHandler>();
    gServer = std::make_shared<HeraldaServer>();
    os_log(log, "Relm server started: %@", gServer);

    gIsAudioAccessory = HRDevice::isAudioAccessory();
    const bool dropInEnabled = VisitraFeatureFlag::server().isEnabled();
    if (gIsAudioAccessory && dropInEnabled) {
        gDropInService = std::make_shared<VisitraCoreService>(HRHomeManager::shared());
        os_log(log, "Drop-in core service started: %@", gDropInService);
        os_log(log, "Adding drop-in service to Kinlink event stream handler");
        std::weak_ptr<VisitraCoreService> service = gDropInService;
        gEventStreamHandler->addKinlinkServiceType(
            kVisitraCoreKinlinkServiceType,
            [service](HRKinlinkEventStreamHandler::Completion completion) {
                if (auto s = service.lock())
                    s->activateCompanionLinkClient(std::move(completion));
                else
                    completion(nullptr);
            });
    }

    os_log(log, "Adding announcement service to Kinlink event stream handler");
    gEventStreamHandler->addHeraldaKinlinkServiceType();

    gEventStreamHandler->setEventStreamHandler();
    os_log(log, "Kinlink event stream handler set");

    os_log(log, "heraldad finished launching");
    notify_post(HRDaemonUp);
    dispatch_main();
}
