#include "fundra/FKJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "fundra/DeviceRoot.h"

bool FKJournalAppendLine(std::string_view platformPath, const std::string& line) {
    static std::mutex mu;
    std::lock_guard<std::mutex> guard(mu);
    std::string path = FKDevicePath(platformPath);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::string text = line + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}
