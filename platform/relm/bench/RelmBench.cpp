// Round trip of a trivial request through the message service against a bare Unix-socket echo
// between the same two processes, and requests per second with 1 and 16 concurrent clients.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "relm/relm.h"
#include "system/Dispatch.h"

namespace {

constexpr const char* kService = "com.korvane.bench.echo";
constexpr size_t kPayload = 64;
std::string gBarePath;

bool readFull(int fd, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

[[noreturn]] void serve(int readyFd) {
    // Bare echo: one thread per connection, blocking reads and writes.
    int bare = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, gBarePath.c_str(), sizeof addr.sun_path - 1);
    ::bind(bare, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(bare, 64);
    std::thread([bare] {
        for (;;) {
            int c = ::accept(bare, nullptr, nullptr);
            if (c < 0) continue;
            std::thread([c] {
                char buf[kPayload];
                while (readFull(c, buf, kPayload))
                    if (::write(c, buf, kPayload) != ssize_t(kPayload)) break;
                ::close(c);
            }).detach();
        }
    }).detach();

    auto queue = dispatch_queue_create("bench.server", nullptr);
    auto listener = relm_connection_create_named_service(kService, queue, RELM_CONNECTION_LISTENER);
    relm_connection_set_event_handler(listener, [queue](relm_object_t e) {
        auto peer = relm_connection_from_object(e);
        if (!peer) return;
        relm_connection_set_target_queue(peer, queue);
        relm_connection_set_event_handler(peer, [](relm_object_t m) {
            auto reply = relm_dictionary_create_reply(m);
            if (!reply) return;
            relm_dictionary_set_int64(reply, "result-code", 0);
            relm_connection_send_message(relm_dictionary_get_remote_connection(m), reply);
        });
        relm_connection_resume(peer);
    });
    relm_connection_resume(listener);
    char one = 1;
    (void)::write(readyFd, &one, 1);
    dispatch_main();
}

relm_connection_t relmClient() {
    auto c = relm_connection_create_named_service(kService, nullptr, 0);
    relm_connection_set_event_handler(c, [](relm_object_t) {});
    relm_connection_resume(c);
    return c;
}

relm_object_t request() {
    auto m = relm_dictionary_create();
    relm_dictionary_set_uint64(m, "delegate-class-id", 1);
    relm_dictionary_set_string(m, "command", "ping");
    return m;
}

int bareClient() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, gBarePath.c_str(), sizeof addr.sun_path - 1);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return fd;
}

void bareRoundTrip(int fd) {
    char buf[kPayload] = {};
    (void)::write(fd, buf, kPayload);
    readFull(fd, buf, kPayload);
}

void BM_BareEcho(benchmark::State& state) {
    int fd = bareClient();
    for (auto _ : state) bareRoundTrip(fd);
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
}

void BM_RelmRoundTrip(benchmark::State& state) {
    auto c = relmClient();
    auto m = request();
    for (auto _ : state)
        benchmark::DoNotOptimize(relm_connection_send_message_with_reply_sync(c, m));
    state.SetItemsProcessed(state.iterations());
    relm_connection_cancel(c);
}

void BM_RelmConcurrentClients(benchmark::State& state) {
    auto c = relmClient();  // one connection per client thread
    auto m = request();
    for (auto _ : state)
        benchmark::DoNotOptimize(relm_connection_send_message_with_reply_sync(c, m));
    state.SetItemsProcessed(state.iterations());
    relm_connection_cancel(c);
}

BENCHMARK(BM_BareEcho);
BENCHMARK(BM_RelmRoundTrip);
BENCHMARK(BM_RelmConcurrentClients)->Threads(1)->Threads(16)->UseRealTime();

// The reference and the subject measured back to back in this run.
void reportRatio() {
    constexpr int kRounds = 20000;
    int fd = bareClient();
    auto c = relmClient();
    auto m = request();
    for (int i = 0; i < 1000; ++i) {
        bareRoundTrip(fd);
        relm_connection_send_message_with_reply_sync(c, m);
    }
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) bareRoundTrip(fd);
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) relm_connection_send_message_with_reply_sync(c, m);
    auto t2 = std::chrono::steady_clock::now();
    double bare = std::chrono::duration<double, std::micro>(t1 - t0).count() / kRounds;
    double relm = std::chrono::duration<double, std::micro>(t2 - t1).count() / kRounds;
    std::printf(
        "round trip: bare Unix-socket echo %.2f us, relm request/reply %.2f us, ratio %.2f "
        "(target at most 1.50)\n",
        bare, relm, relm / bare);
    ::close(fd);
    relm_connection_cancel(c);
}

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/relm-bench-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    ::setenv("NERITH_ROOT", root.c_str(), 1);
    gBarePath = root + "/bare.sock";
    int ready[2];
    if (::pipe(ready) != 0) return 1;
    pid_t server = ::fork();
    if (server == 0) {
        ::close(ready[0]);
        serve(ready[1]);
    }
    ::close(ready[1]);
    char b;
    if (::read(ready[0], &b, 1) != 1) return 1;
    ::close(ready[0]);

    reportRatio();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    reportRatio();

    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
