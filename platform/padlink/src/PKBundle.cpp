/*
 * Finds the executable and resource directory of a process, as paths relative to the device root,
 * and shares the remote input mode between processes through the state of a Notify name.
 */
#include "padlink/PKBundle.h"

#include <unistd.h>

#include "fundra/DeviceRoot.h"
#include "libproc/ProcessPath.h"
#include "system/Notify.h"

// Compares whole path components: "/a/bc" starts with "/a/b", but the character after the prefix
// is 'c' and not '/', so it is not within.
bool PKPathIsWithin(const std::string& path, const std::string& directory) {
    if (directory.empty() || path.compare(0, directory.size(), directory) != 0) return false;
    return path.size() == directory.size() || path[directory.size()] == '/' ||
           directory.back() == '/';
}

std::shared_ptr<PKBundle> PKBundleWithPID(pid_t pid) {
    if (pid <= 0) return nullptr;
    const std::string exe = proc_pidpath_string(pid);
    if (exe.empty()) return nullptr;
    auto bundle = std::make_shared<PKBundle>();
    std::string root = FKDeviceRoot();
    // A process outside the root still gets a bundle, with both paths empty; null means no such
    // process.
    if (root.empty() || !PKPathIsWithin(exe, root) || exe.size() == root.size()) return bundle;
    bundle->executablePath = exe.substr(root.size());
    size_t slash = bundle->executablePath.rfind('/');
    bundle->resourcePath = slash == 0 ? "/" : bundle->executablePath.substr(0, slash);
    return bundle;
}

void PKSetRemoteInputMode(uint64_t mode) {
    int token;
    if (notify_register_check(kPKRemoteInputModeNotification, &token) != NOTIFY_STATUS_OK) return;
    // The state is set before the post, so a listener woken by it reads the new mode.
    notify_set_state(token, mode);
    notify_cancel(token);
    notify_post(kPKRemoteInputModeNotification);
}

uint64_t PKRemoteInputMode() {
    int token;
    uint64_t state = 0;
    if (notify_register_check(kPKRemoteInputModeNotification, &token) != NOTIFY_STATUS_OK) return 0;
    notify_get_state(token, &state);
    notify_cancel(token);
    return state;
}
