// A program that schedules a background activity while it runs (interval from
// RUNTIME_ACTIVITY_INTERVAL), appends "ran <pid>" to $NERITH_ROOT/ran.txt each time it runs, and
// invalidates it on the launch event "invalidate" of the stream "com.korvane.test.runtime".
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fundra/DeviceRoot.h"
#include "relm/FKBackgroundActivityScheduler.h"
#include "system/Dispatch.h"

int main() {
    const char* interval = std::getenv("RUNTIME_ACTIVITY_INTERVAL");
    auto scheduler = FKBackgroundActivityScheduler::initWithIdentifier("com.korvane.test.runtime");
    scheduler->setInterval(interval ? std::atof(interval) : 0);
    scheduler->setRepeats(false);
    scheduler->scheduleWithBlock([](FKBackgroundActivityScheduler::CompletionHandler done) {
        std::string line = "ran " + std::to_string(getpid()) + "\n";
        int fd = ::open(FKDevicePath("/ran.txt").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd >= 0) {
            ssize_t ignored = ::write(fd, line.data(), line.size());
            (void)ignored;
            ::close(fd);
        }
        done(FKBackgroundActivityScheduler::FKBackgroundActivityResultFinished);
    });
    relm_set_event_stream_handler(
        "com.korvane.test.runtime", dispatch_get_main_queue(), [scheduler](relm_object_t event) {
            const char* name = relm_dictionary_get_string(event, RELM_EVENT_KEY_NAME);
            if (name && std::string(name) == "invalidate") scheduler->invalidate();
        });
    dispatch_main();
}
