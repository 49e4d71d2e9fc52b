// Testing face of the launcher: starts the real spawnerd on a device root with the launch
// descriptions a test gives, and talks to it the way spawnctl does. Tests only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "relm/relm.h"

class LauncherHarness {
  public:
    LauncherHarness() = default;
    // Ends the launcher and every program it started (its process group).
    ~LauncherHarness();
    LauncherHarness(const LauncherHarness&) = delete;
    LauncherHarness& operator=(const LauncherHarness&) = delete;

    // Writes the launch description (JSON text) of `label` below the device root `root`, with
    // the owner and modes the launcher requires.
    static void addDescription(const std::string& root, const std::string& label,
                               const std::string& description);

    // Starts the launcher on `root` (which NERITH_ROOT must already name) and returns once it
    // says its sockets are open; false when it did not come up.
    bool start(const std::string& root);
    // Writes one description, then starts the launcher.
    bool start(const std::string& root, const std::string& label, const std::string& description);

    // Ends the launcher and every program it started; nothing when it is not running.
    void stop();

    // Sends signo to the launcher alone and waits for it to end; its wait status.
    int terminate(int signo);

    pid_t launcherPid() const { return launcher_; }

    // The pid the launcher reports for `label` (0 while it is not running, -1 when unknown).
    int64_t pidOf(const std::string& label);

    // Posts a launch event named `name` on `stream`; true when the launcher took it.
    bool postEvent(const std::string& stream, const std::string& name);
    // The same with further keys of the event (for example "UserInfo"), taken from `further`
    // (a dictionary; the name wins over a key of the same name).
    bool postEvent(const std::string& stream, const std::string& name,
                   const relm_object_t& further);

    // A plain socket connected to the named service's socket (for malformed input); -1 on
    // failure.
    int rawSocket(const std::string& service) const;

    // Tries the named service as a hostile peer would, failing the test where the service does
    // not hold: a frame whose body does not decode and bytes that are no frame at all (each
    // peer must be dropped), a well-formed message that is no request of the service, and a
    // peer that hangs up in the middle of a message.
    void sendBadPeers(const std::string& service) const;

  private:
    std::string root_;
    pid_t launcher_ = 0;
};
