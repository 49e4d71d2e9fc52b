/*
 * Runs the real spawnerd as a child process and drives it from tests. start() puts it into a
 * process group of its own and waits for its ready line on a pipe; pidOf() and postEvent() then
 * send control requests through Control(), while rawSocket() and sendBadPeers() reach a service
 * directly. launcher_ holds the child's pid, or 0 when there is none, and both stop() and
 * terminate() reap the child and reset it.
 */
#include "LauncherHarness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "libproc/ProcStat.h"
#include "relm/LaunchProtocol.h"
#include "relm/WireCodec.h"
#include "relm/relm.h"

extern char** environ;

namespace {

// Uses a fresh connection for each request, so a launcher started anew between two requests is
// reached as well.
relm_object_t Control(const relm_object_t& request) {
    relm_connection_t c =
        relm_connection_create_named_service(relm::launch::kServiceName, nullptr, 0);
    relm_connection_set_event_handler(c, [](relm_object_t) {});
    relm_connection_resume(c);
    relm_object_t reply = relm_connection_send_message_with_reply_sync(c, request);
    relm_connection_cancel(c);
    return reply;
}

// True while a thread of a process of `group` has not ended yet. A killed process closes its
// descriptors (its listening sockets among them) only when its last thread ends, which on a
// loaded machine can be well after its launcher was reaped.
bool groupRuns(pid_t group) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Processes and threads come and go meanwhile: errors end a walk, never throw, and a process
    // that ends meanwhile fails the read (no such process): it is not counted.
    for (fs::directory_iterator p("/proc", ec), end; !ec && p != end; p.increment(ec)) {
        const std::string name = p->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        ProcStat process;
        if (!proc_read_stat(p->path() / "stat", &process) || process.group != group) continue;
        // Has its own error code, so that a process vanishing here ends only the inner walk and
        // not the search through /proc.
        std::error_code taskError;
        for (fs::directory_iterator t(p->path() / "task", taskError); !taskError && t != end;
             t.increment(taskError)) {
            // The threads are looked at one by one because the main thread can be a zombie while
            // others still run and hold the descriptors.
            ProcStat thread;
            if (proc_read_stat(t->path() / "stat", &thread) && thread.state != 'Z' &&
                thread.state != 'X')
                return true;
        }
    }
    return false;
}

}  // namespace

LauncherHarness::~LauncherHarness() {
    stop();
}

// Kills the whole group: start() made the launcher its leader, so the negated pid names the group.
// The wait for the remaining threads is bounded at 3000 tries of 10 ms, about 30 seconds.
void LauncherHarness::stop() {
    if (launcher_ <= 0) return;
    ::kill(-launcher_, SIGKILL);
    int status;
    ::waitpid(launcher_, &status, 0);
    // The next launcher on this root must find the service sockets free.
    for (int i = 0; i < 3000 && groupRuns(launcher_); ++i) ::usleep(10000);
    launcher_ = 0;
}

// Signals the launcher but not its group, so ending the programs is left to the launcher's own
// shutdown. Returns the raw wait status, to be read with WIFEXITED and the like, or -1 when no
// launcher runs. With launcher_ back at 0, a later stop() does nothing.
int LauncherHarness::terminate(int signo) {
    if (launcher_ <= 0) return -1;
    ::kill(launcher_, signo);
    int status = 0;
    ::waitpid(launcher_, &status, 0);
    launcher_ = 0;
    return status;
}

void LauncherHarness::addDescription(const std::string& root, const std::string& label,
                                     const std::string& description) {
    std::string dir = root + "/Library/LaunchDaemons";
    // The modes are set explicitly afterwards because the umask would otherwise have a say in
    // them.
    std::filesystem::create_directories(dir);
    ::chmod((root + "/Library").c_str(), 0755);
    ::chmod(dir.c_str(), 0755);
    std::string file = dir + "/" + label + ".json";
    std::ofstream(file) << description;
    ::chmod(file.c_str(), 0644);
}

bool LauncherHarness::start(const std::string& root, const std::string& label,
                            const std::string& description) {
    addDescription(root, label, description);
    return start(root);
}

bool LauncherHarness::start(const std::string& root) {
    // Serves rawSocket() only; the launcher itself learns the root from the environment it
    // inherits.
    root_ = root;
    int out[2];
    // Both ends close on exec, but the copy that dup2 makes as descriptor 1 does not, so the
    // launcher keeps the pipe just as its standard output.
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 asks for a new group whose id is the child's pid, which stop() and groupRuns() rely
    // on.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    char* argv[] = {const_cast<char*>(SPAWNERD_PROGRAM), nullptr};
    int rc = ::posix_spawn(&launcher_, SPAWNERD_PROGRAM, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    if (rc != 0) {
        launcher_ = 0;
        ::close(out[0]);
        return false;
    }
    // The launcher says when its sockets are open.
    std::string line;
    // With the parent's write end closed, read() can return 0 when the launcher ends early; the
    // line is then incomplete and the result false. launcher_ stays set, so stop() still cleans
    // up.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    return line == "spawnerd ready";
}

int64_t LauncherHarness::pidOf(const std::string& label) {
    relm_object_t request = relm_dictionary_create();
    relm_dictionary_set_string(request, relm::launch::kCommand, relm::launch::kList);
    int64_t pid = -1;
    relm_array_apply(relm_dictionary_get_array(Control(request), relm::launch::kServices),
                     [&](size_t, const relm_object_t& job) {
                         const char* l = relm_dictionary_get_string(job, "label");
                         if (l && label == l) pid = relm_dictionary_get_int64(job, "pid");
                         return true;
                     });
    return pid;
}

bool LauncherHarness::postEvent(const std::string& stream, const std::string& name) {
    return postEvent(stream, name, nullptr);
}

bool LauncherHarness::postEvent(const std::string& stream, const std::string& name,
                                const relm_object_t& further) {
    relm_object_t request = relm_dictionary_create();
    relm_dictionary_set_string(request, relm::launch::kCommand, relm::launch::kPostEvent);
    relm_dictionary_set_string(request, relm::launch::kStream, stream.c_str());
    // Works on a copy, so adding the name does not change the caller's dictionary; null or a value
    // of another type gives an event with only the name.
    relm_object_t event = further && relm_get_type(further) == RELM_TYPE_DICTIONARY
                              ? relm_copy(further)
                              : relm_dictionary_create();
    relm_dictionary_set_string(event, RELM_EVENT_KEY_NAME, name.c_str());
    relm_dictionary_set_value(request, relm::launch::kEvent, event);
    relm_object_t reply = Control(request);
    return relm_get_type(reply) == RELM_TYPE_DICTIONARY &&
           relm_dictionary_get_string(reply, relm::launch::kError) == nullptr;
}

int LauncherHarness::rawSocket(const std::string& service) const {
    std::string path = root_ + "/var/run/relm/" + service;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating NUL has to fit too: with the 108 bytes of sun_path on Linux, 107 is the
    // longest path.
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void LauncherHarness::sendBadPeers(const std::string& service) const {
    SCOPED_TRACE("bad peers of " + service);
    relm::wire::FrameHeader header;
    header.flags = relm::wire::kFlagWantsReply;
    header.messageId = 1;
    header.bodyLength = 16;
    // The header is well formed and promises 16 bytes, which all stay 0xff: the frame arrives
    // whole, and only its body is wrong.
    std::vector<uint8_t> frame(relm::wire::kHeaderSize + header.bodyLength, 0xff);
    relm::wire::encodeHeader(header, frame.data());
    char byte;

    // A frame whose body does not decode.
    int fd = rawSocket(service);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, frame.data(), frame.size()), ssize_t(frame.size()));
    // read() gives 0 only when the service has closed the connection; an answer would give 1.
    EXPECT_EQ(::read(fd, &byte, 1), 0) << "the malformed peer is dropped";
    ::close(fd);

    // Bytes that are no frame at all.
    fd = rawSocket(service);
    ASSERT_GE(fd, 0);
    const char junk[] = "GET / HTTP/1.0\r\n\r\n and more bytes than a header holds";
    EXPECT_GT(::write(fd, junk, sizeof junk), 0);
    EXPECT_EQ(::read(fd, &byte, 1), 0) << "the peer sending junk is dropped";
    ::close(fd);

    // A well-formed message that is no request of the service; whatever it answers, it goes on.
    relm_connection_t raw = relm_connection_create_named_service(service.c_str(), nullptr, 0);
    relm_connection_set_event_handler(raw, [](relm_object_t) {});
    relm_connection_resume(raw);
    relm_object_t bogus = relm_dictionary_create();
    relm_dictionary_set_string(bogus, "selector", "removeEverything:");
    relm_dictionary_set_uint64(bogus, "delegate-class-id", 3);
    (void)relm_connection_send_message_with_reply_sync(raw, bogus);
    relm_connection_cancel(raw);

    // A peer that hangs up in the middle of a message it announced as longer.
    header.bodyLength = 200;
    // The header now announces 200 body bytes, but 4 are sent, so the service still expects 196
    // when the socket closes.
    relm::wire::encodeHeader(header, frame.data());
    fd = rawSocket(service);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, frame.data(), relm::wire::kHeaderSize + 4),
              ssize_t(relm::wire::kHeaderSize + 4));
    ::close(fd);
}
