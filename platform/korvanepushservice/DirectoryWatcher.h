// Watches a directory with inotify: the handler runs on the given queue after a file was moved
// into it or written and closed in it. Calls that arrive close together may be
// merged into one. One watcher thread serves the whole process. Used by the push connection
// (spool) and the cloud framework (account changes).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "system/Dispatch.h"

class KPNDirectoryWatch;
using KPNDirectoryWatchPtr = std::shared_ptr<KPNDirectoryWatch>;

// Nothing when the directory cannot be watched. Dropping the handle ends the watch.
KPNDirectoryWatchPtr KPNWatchDirectory(const std::string& directory, dispatch_queue_t queue,
                                       std::function<void()> handler);
