/*
 * Turns service names into Unix socket paths and obtains listening sockets for them, either by
 * binding a new one or by taking a descriptor passed in through the environment. Names are
 * validated before a path is built for binding, since the name becomes the last path component.
 * Both ways return a descriptor that the caller then owns, or -1.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "Internal.h"
#include "fundra/DeviceRoot.h"

namespace relm {

// Slashes are not in the allowed set, so a valid name stays a single path component. "a.b" passes,
// while ".a", "a..b" and names over 80 characters fail.
bool isValidServiceName(const std::string& name) {
    if (name.empty() || name.size() > 80 || name[0] == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return name.find("..") == std::string::npos;
}

std::string serviceSocketPath(const std::string& name) {
    return FKDevicePath("/var/run/relm/" + name);
}

// On failure returns -1, stores the reason if error is not null, and leaves no descriptor open.
int listenOnServiceSocket(const std::string& name, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return -1;
    };
    if (!isValidServiceName(name)) return fail("invalid service name");
    std::string path = serviceSocketPath(name);
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // An equal length is refused too, because the terminator copied below needs one more byte.
    if (path.size() >= sizeof addr.sun_path) return fail("socket path " + path + " is too long");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    std::string dir = path.substr(0, path.rfind('/'));
    // Creates each parent in turn: for /var/run/relm, pos becomes 4, 8 and then npos, giving /var,
    // /var/run and the whole path. Results are ignored because directories usually exist already;
    // one that is really missing makes bind fail.
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = dir.find('/', pos + 1);
        ::mkdir(dir.substr(0, pos).c_str(), 0755);
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket: " + std::string(std::strerror(errno)));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EADDRINUSE) {
            // Saved before close, which may change errno.
            std::string why = std::strerror(errno);
            ::close(fd);
            return fail("bind " + path + ": " + why);
        }
        // A socket file is there: refuse to take over a live listener, replace a stale one.
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Only a listening socket accepts the connection; a file left behind by a dead process
        // refuses it.
        bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(probe);
        if (live) {
            ::close(fd);
            return fail("service " + name + " already has a listener");
        }
        ::unlink(path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            std::string why = std::strerror(errno);
            ::close(fd);
            return fail("bind " + path + ": " + why);
        }
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return fail("listen: " + std::string(std::strerror(errno)));
    }
    return fd;
}

// Hands out each inherited descriptor once: the entry is erased, so a second call for that name
// returns -1. The variable is parsed on the first call only, and later changes to it are not seen.
int takeInheritedListener(const std::string& name) {
    static std::mutex mu;
    static std::map<std::string, int> handed;
    static bool parsed = false;
    std::lock_guard<std::mutex> lock(mu);
    if (!parsed) {
        parsed = true;
        const char* env = std::getenv(kListenFdsEnv);
        std::string s = env ? env : "";
        size_t pos = 0;
        while (pos < s.size()) {
            size_t comma = s.find(',', pos);
            std::string item =
                s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            // Moved on before the checks, so that skipping a bad item cannot loop forever.
            pos = comma == std::string::npos ? s.size() : comma + 1;
            size_t eq = item.rfind('=');
            if (eq == std::string::npos) continue;
            char* end = nullptr;
            long fd = std::strtol(item.c_str() + eq + 1, &end, 10);
            // Skips items with trailing characters, negative numbers or values above 1048576.
            // "a=3,b=4x" therefore yields only a.
            if (!end || *end || fd < 0 || fd > 1 << 20) continue;
            handed[item.substr(0, eq)] = int(fd);
        }
    }
    auto it = handed.find(name);
    if (it == handed.end()) return -1;
    int fd = it->second;
    handed.erase(it);
    return fd;
}

}  // namespace relm
