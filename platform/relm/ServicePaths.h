// Where named services live: one Unix-domain socket per service below the device root
// ("/var/run/relm/<name>"), and how the launcher hands a listening socket to the program it
// starts (RELM_LISTEN_FDS="name=fd,...", which the service's listener adopts).
#pragma once

#include <string>

namespace relm {

// Letters, digits, '.', '-' and '_', 1 to 80 characters, not starting with '.', no "..".
bool isValidServiceName(const std::string& name);
std::string serviceSocketPath(const std::string& name);

constexpr const char* kListenFdsEnv = "RELM_LISTEN_FDS";

// Binds and listens on the service's socket (replacing a stale socket file, refusing a live
// listener). The descriptor is close-on-exec and blocking; -1 with the reason on failure.
int listenOnServiceSocket(const std::string& name, std::string* error);

}  // namespace relm
