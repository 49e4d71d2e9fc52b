// Every event sent is also appended, one line each ("<event name> <payload>"), to
// "/var/log/analytics/events.log" below the device root, so that a test can read what another
// process sent.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKValue.h"

namespace metrova_internal {

void appendToDeviceJournal(const std::string& eventName, const FKDictionary& payload) {
    std::string dir = FKDevicePath("/var/log/analytics");
    FKFileManager::defaultManager()->createDirectoryAtPath(dir, true, 0755);
    std::string line = eventName + " " + FKValue(payload).description();
    for (char& c : line)
        if (c == '\n') c = ' ';
    line += "\n";
    int fd = ::open((dir + "/events.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

}  // namespace metrova_internal
