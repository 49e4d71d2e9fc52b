// The message service against bare Unix-socket echo servers, all served by one forked process:
//
// - round trip of one client: a relm request and its reply against a bare echo of the same number
//   of bytes (a thread per connection, blocking reads and writes);
// - throughput with 1, 4 and 16 clients (a thread and a connection each, synchronous requests)
//   against the same bare thread-per-connection echo and against a one-thread epoll echo; the
//   relm service once with every connection on one serial queue and once with a queue per
//   connection.
//
// Subject and references run in alternating blocks (A B A B ...), rates come from wall time, and
// for every comparison the median, minimum and maximum of the per-round ratios are printed.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fundra/BenchFigures.h"
#include "relm/WireCodec.h"
#include "relm/relm.h"
#include "system/Dispatch.h"

namespace {

constexpr const char* kSerialService = "com.korvane.bench.serial";
constexpr const char* kPerConnectionService = "com.korvane.bench.per-connection";
constexpr int kMaxClients = 16;
std::string gThreadedPath;
std::string gEpollPath;
size_t gPayload = 64;  // set to the size of a relm request frame

using Clock = std::chrono::steady_clock;

bool readFull(int fd, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

bool writeFull(int fd, const char* buf, size_t n) {
    size_t put = 0;
    while (put < n) {
        ssize_t w = ::write(fd, buf + put, n - put);
        if (w <= 0) return false;
        put += size_t(w);
    }
    return true;
}

// A stream socket, and the address of the Unix socket at `path`.
int streamSocket(const std::string& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int listenAt(const std::string& path) {
    sockaddr_un addr;
    int fd = streamSocket(path, addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 64);
    return fd;
}

int connectTo(const std::string& path) {
    sockaddr_un addr;
    int fd = streamSocket(path, addr);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return fd;
}

// Bare echo, one thread per connection.
void serveThreaded() {
    int listener = listenAt(gThreadedPath);
    std::thread([listener] {
        for (;;) {
            int c = ::accept(listener, nullptr, nullptr);
            if (c < 0) continue;
            std::thread([c] {
                std::vector<char> buf(gPayload);
                while (readFull(c, buf.data(), buf.size()))
                    if (!writeFull(c, buf.data(), buf.size())) break;
                ::close(c);
            }).detach();
        }
    }).detach();
}

// Bare echo, one thread for every connection (level-triggered epoll, echoes what it read).
void serveEpoll() {
    int listener = listenAt(gEpollPath);
    std::thread([listener] {
        int ep = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listener;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
        epoll_event ready[64];
        char buf[4096];
        for (;;) {
            int n = ::epoll_wait(ep, ready, 64, -1);
            for (int i = 0; i < n; ++i) {
                int fd = ready[i].data.fd;
                if (fd == listener) {
                    int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c < 0) continue;
                    epoll_event cev{};
                    cev.events = EPOLLIN;
                    cev.data.fd = c;
                    ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                    continue;
                }
                ssize_t r = ::read(fd, buf, sizeof buf);
                if (r <= 0 || !writeFull(fd, buf, size_t(r))) {
                    ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                    ::close(fd);
                }
            }
        }
    }).detach();
}

void reply(relm_object_t m) {
    auto r = relm_dictionary_create_reply(m);
    if (!r) return;
    relm_dictionary_set_int64(r, "result-code", 0);
    relm_connection_send_message(relm_dictionary_get_remote_connection(m), r);
}

// A relm echo service: every peer on `shared`, or (null) on a serial queue of its own.
void serveRelm(const char* name, relm_queue_t shared) {
    auto listenQueue = dispatch_queue_create("bench.listener", nullptr);
    auto listener =
        relm_connection_create_named_service(name, listenQueue, RELM_CONNECTION_LISTENER);
    relm_connection_set_event_handler(listener, [shared](relm_object_t e) {
        auto peer = relm_connection_from_object(e);
        if (!peer) return;
        relm_connection_set_target_queue(
            peer, shared ? shared : dispatch_queue_create("bench.peer", nullptr));
        relm_connection_set_event_handler(peer, reply);
        relm_connection_resume(peer);
    });
    relm_connection_resume(listener);
    // Kept for the life of the server process.
    new relm_connection_t(listener);
}

[[noreturn]] void serve(int readyFd) {
    serveThreaded();
    serveEpoll();
    serveRelm(kSerialService, dispatch_queue_create("bench.server", nullptr));
    serveRelm(kPerConnectionService, nullptr);
    char one = 1;
    (void)::write(readyFd, &one, 1);
    dispatch_main();
}

relm_object_t request() {
    auto m = relm_dictionary_create();
    relm_dictionary_set_uint64(m, "delegate-class-id", 1);
    relm_dictionary_set_string(m, "command", "ping");
    return m;
}

size_t requestFrameSize() {
    std::vector<uint8_t> body;
    std::vector<int> fds;
    relm::wire::encodeBody(*request(), body, fds, nullptr);
    return relm::wire::kHeaderSize + body.size();
}

relm_connection_t relmClient(const char* service) {
    auto c = relm_connection_create_named_service(service, nullptr, 0);
    relm_connection_set_event_handler(c, [](relm_object_t) {});
    relm_connection_resume(c);
    return c;
}

void bareRoundTrip(int fd) {
    char buf[4096] = {};
    writeFull(fd, buf, gPayload);
    readFull(fd, buf, gPayload);
}

// One kind of server as its clients see it: `connect` makes client i's connection once,
// `roundTrip` does one request and waits for its answer.
struct Subject {
    const char* name;
    std::function<void(int client)> connect;
    std::function<void(int client)> roundTrip;
};

struct Clients {
    std::vector<int> threaded, epoll;
    std::vector<relm_connection_t> serial, perConnection;
    relm_object_t message = request();
};
Clients gClients;

Subject threadedEcho() {
    return {"bare echo (thread per connection)",
            [](int i) { gClients.threaded[size_t(i)] = connectTo(gThreadedPath); },
            [](int i) { bareRoundTrip(gClients.threaded[size_t(i)]); }};
}
Subject epollEcho() {
    return {"bare echo (one epoll thread)",
            [](int i) { gClients.epoll[size_t(i)] = connectTo(gEpollPath); },
            [](int i) { bareRoundTrip(gClients.epoll[size_t(i)]); }};
}
Subject relmSubject(bool perConnection) {
    auto& set = perConnection ? gClients.perConnection : gClients.serial;
    const char* service = perConnection ? kPerConnectionService : kSerialService;
    return {perConnection ? "relm (a queue per connection)" : "relm (one serial queue)",
            [&set, service](int i) { set[size_t(i)] = relmClient(service); },
            [&set](int i) {
                benchmark::DoNotOptimize(
                    relm_connection_send_message_with_reply_sync(set[size_t(i)], gClients.message));
            }};
}

// Round trips per second of `clients` threads running for `seconds` of wall time.
double measureRate(const Subject& s, int clients, double seconds) {
    std::atomic<bool> go{false}, stop{false};
    std::atomic<int> ready{0};
    std::vector<long> counts(size_t(clients), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                s.roundTrip(i);
                ++n;
            }
            counts[size_t(i)] = n;
        });
    }
    while (ready.load() != clients) std::this_thread::yield();
    auto t0 = Clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true);
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    long total = 0;
    for (long n : counts) total += n;
    return double(total) / elapsed;
}

constexpr int kRounds = 7;
constexpr double kBlockSeconds = 0.2;
// The one-client round trip is the figure most swayed by wake-up delays on a busy machine: it
// alternates in more, shorter blocks, so that each ratio compares neighbours in time and the
// median is steadier.
constexpr int kRoundTripRounds = 41;
constexpr double kRoundTripBlockSeconds = 0.05;

// One client: round-trip times of the relm services against the bare thread-per-connection echo.
void compareRoundTrip() {
    std::vector<Subject> subjects = {threadedEcho(), relmSubject(false), relmSubject(true)};
    for (auto& s : subjects) {
        s.connect(0);
        measureRate(s, 1, 0.05);  // warm-up
    }
    std::vector<std::vector<double>> us(subjects.size());
    for (int round = 0; round < kRoundTripRounds; ++round)
        for (size_t k = 0; k < subjects.size(); ++k)
            us[k].push_back(1e6 / measureRate(subjects[k], 1, kRoundTripBlockSeconds));
    auto bare = BenchSpread::of(us[0]);
    std::printf("one client, round trip (%zu-byte request), %d alternating rounds of %.2f s:\n",
                gPayload, kRoundTripRounds, kRoundTripBlockSeconds);
    std::printf("  %-36s median %7.2f us  (range %.2f-%.2f)\n", subjects[0].name, bare.median,
                bare.min, bare.max);
    for (size_t k = 1; k < subjects.size(); ++k) {
        std::vector<double> ratios;
        for (int round = 0; round < kRoundTripRounds; ++round)
            ratios.push_back(us[k][size_t(round)] / us[0][size_t(round)]);
        auto t = BenchSpread::of(us[k]);
        auto r = BenchSpread::of(ratios);
        std::printf(
            "  %-36s median %7.2f us  (range %.2f-%.2f); relm/bare ratio median %.2f, min %.2f, "
            "max %.2f (target: median at most 1.30)\n",
            subjects[k].name, t.median, t.min, t.max, r.median, r.min, r.max);
    }
}

// 1, 4 and 16 clients: throughput of the relm services against both bare echo servers.
void compareThroughput(int clients) {
    std::vector<Subject> subjects = {threadedEcho(), epollEcho(), relmSubject(false),
                                     relmSubject(true)};
    for (auto& s : subjects) {
        for (int i = 0; i < clients; ++i) s.connect(i);
        measureRate(s, clients, 0.05);  // warm-up
    }
    std::vector<std::vector<double>> rates(subjects.size());
    for (int round = 0; round < kRounds; ++round)
        for (size_t k = 0; k < subjects.size(); ++k)
            rates[k].push_back(measureRate(subjects[k], clients, kBlockSeconds));
    std::printf("%d client%s, round trips per second, %d alternating rounds of %.1f s:\n", clients,
                clients == 1 ? "" : "s", kRounds, kBlockSeconds);
    for (size_t k = 0; k < subjects.size(); ++k) {
        auto s = BenchSpread::of(rates[k]);
        std::printf("  %-36s median %9.0f/s (range %.0f-%.0f)\n", subjects[k].name, s.median, s.min,
                    s.max);
    }
    for (size_t k = 2; k < subjects.size(); ++k) {
        for (size_t ref = 0; ref < 2; ++ref) {
            std::vector<double> ratios;
            for (int round = 0; round < kRounds; ++round)
                ratios.push_back(rates[k][size_t(round)] / rates[ref][size_t(round)]);
            auto r = BenchSpread::of(ratios);
            // One serial queue runs every connection's handler one after the other by design;
            // what the service itself carries shows in the queue-per-connection shape.
            const char* note = "";
            if (clients == 16 && ref == 0)
                note = k == 3 ? " (target: median at least 0.333)"
                              : " (no target: one queue runs every handler in turn)";
            std::printf("    %s / %s: median %.3f, min %.3f, max %.3f%s\n", subjects[k].name,
                        subjects[ref].name, r.median, r.min, r.max, note);
        }
    }
}

void closeClients() {
    for (auto* v : {&gClients.threaded, &gClients.epoll})
        for (int& fd : *v)
            if (fd >= 0) ::close(fd), fd = -1;
    for (auto* v : {&gClients.serial, &gClients.perConnection})
        for (auto& c : *v)
            if (c) relm_connection_cancel(c), c = nullptr;
}

// Per-operation figures for the single-client case, as Google Benchmark reports them.
void BM_BareEchoRoundTrip(benchmark::State& state) {
    int fd = connectTo(gThreadedPath);
    for (auto _ : state) bareRoundTrip(fd);
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
}
BENCHMARK(BM_BareEchoRoundTrip)->UseRealTime();

void BM_RelmRoundTrip(benchmark::State& state) {
    auto c = relmClient(kSerialService);
    auto m = request();
    for (auto _ : state)
        benchmark::DoNotOptimize(relm_connection_send_message_with_reply_sync(c, m));
    state.SetItemsProcessed(state.iterations());
    relm_connection_cancel(c);
}
BENCHMARK(BM_RelmRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/relm-bench-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    ::setenv("NERITH_ROOT", root.c_str(), 1);
    gThreadedPath = root + "/threaded.sock";
    gEpollPath = root + "/epoll.sock";
    gPayload = requestFrameSize();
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

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    gClients.threaded.assign(kMaxClients, -1);
    gClients.epoll.assign(kMaxClients, -1);
    gClients.serial.resize(kMaxClients);
    gClients.perConnection.resize(kMaxClients);
    // RELM_BENCH_PROFILE=<bare|serial|per-connection>:<n>[:<clients>] does only n round trips
    // of each of that many clients (one by default) through that server, for perf and strace.
    if (const char* profile = ::getenv("RELM_BENCH_PROFILE")) {
        std::string which(profile);
        std::string rest = which.substr(which.find(':') + 1);
        which = which.substr(0, which.find(':'));
        long n = std::atol(rest.c_str());
        int clients =
            rest.find(':') == std::string::npos
                ? 1
                : std::clamp(std::atoi(rest.c_str() + rest.find(':') + 1), 1, kMaxClients);
        Subject s = which == "bare"     ? threadedEcho()
                    : which == "serial" ? relmSubject(false)
                                        : relmSubject(true);
        for (int i = 0; i < clients; ++i) s.connect(i);
        auto t0 = Clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i)
            threads.emplace_back([&, i] {
                for (long k = 0; k < n; ++k) s.roundTrip(i);
            });
        for (auto& t : threads) t.join();
        double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        std::printf("%s: %d client(s) x %ld round trips, %.0f per second\n", s.name, clients, n,
                    double(n) * clients / us * 1e6);
        closeClients();
    }
    // RELM_BENCH_CLIENTS=<n> measures only the throughput with n clients.
    const char* only = ::getenv("RELM_BENCH_PROFILE") ? "0" : ::getenv("RELM_BENCH_CLIENTS");
    if (!only) {
        compareRoundTrip();
        closeClients();
    }
    for (int clients : {1, 4, 16}) {
        if (only && std::atoi(only) != clients) continue;
        compareThroughput(clients);
        closeClients();
    }

    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    benchmark::Shutdown();
    return 0;
}
