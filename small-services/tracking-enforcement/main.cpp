// Privgate: answers whether tracking transparency is enforced on this device.
#include <signal.h>

#include <cstdlib>
#include <memory>

#include "ServiceDelegate.h"
#include "fundra/FKLog.h"
#include "relm/FKRelmListener.h"
#include "system/Dispatch.h"

int main() {
    ::signal(SIGTERM, SIG_IGN);
    dispatch_source_t term = dispatch_source_create(
        DISPATCH_SOURCE_TYPE_SIGNAL, SIGTERM, 0, dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0));
    dispatch_source_set_event_handler(term, [] {
        FKLog("Exiting due to SIGTERM");
        std::exit(0);
    });
    dispatch_activate(term);

    auto delegate = std::make_shared<ServiceDelegate>();
    std::shared_ptr<FKRelmListener> listener = FKRelmListener::serviceListener();
    if (!listener) return 1;
    listener->setDelegate(delegate);
    listener->resume();  // serves for the life of the process
    return 0;
}
