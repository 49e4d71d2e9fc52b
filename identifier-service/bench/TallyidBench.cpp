// Secrets per second of an existing user scheme with "syncWaitTime" 0, through the service, with
// 1 and 8 clients, against the work underneath: relm's trivial request/reply round trip plus
// reading the scheme's two record files, by as many clients. Subject and reference alternate in
// rounds; rates come from wall time; the medians and their ratio are printed.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "front/LGRelmServiceInterface.h"
#include "fundra/FKFileManager.h"
#include "relm/FKRelmConnection.h"
#include "relm/relm.h"
#include "store/LGIDCirrakStore.h"
#include "system/Dispatch.h"

namespace {

constexpr const char* kEcho = "com.korvane.bench.tallyid-echo";
std::string gRoot;

void write(const std::string& relative, const std::string& text) {
    std::filesystem::path p = std::filesystem::path(gRoot) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
    std::filesystem::permissions(p, std::filesystem::perms(0644));
}

std::string selfExe() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

[[noreturn]] void serveEcho() {
    auto queue = dispatch_queue_create("bench.echo", nullptr);
    auto listener = relm_connection_create_named_service(kEcho, queue, RELM_CONNECTION_LISTENER);
    relm_connection_set_event_handler(listener, [queue](relm_object_t e) {
        auto peer = relm_connection_from_object(e);
        if (!peer) return;
        relm_connection_set_target_queue(peer, queue);
        relm_connection_set_event_handler(peer, [](relm_object_t m) {
            if (auto reply = relm_dictionary_create_reply(m))
                relm_connection_send_message(relm_dictionary_get_remote_connection(m), reply);
        });
        relm_connection_resume(peer);
    });
    relm_connection_resume(listener);
    dispatch_main();
}

std::shared_ptr<FKRelmConnection> tallyidClient() {
    auto c = FKRelmConnection::initWithMachServiceName("com.korvane.Tallyid");
    c->setRemoteObjectInterface(
        FKRelmInterface::interfaceWithProtocol(LGRelmServiceInterface::protocol()));
    c->resume();
    return c;
}

// One synchronous secret request; false when it failed.
bool askSecret(const std::shared_ptr<FKRelmConnection>& c, const LGIDSchemePtr& scheme,
               const FKDictionary& options) {
    auto done = dispatch_semaphore_create(0);
    std::atomic<bool> ok{false};
    c->remoteObjectProxyWithErrorHandler([&](FKErrorPtr) { dispatch_semaphore_signal(done); })
        ->call<&LGRelmServiceInterface::secretForScheme>(
            scheme, options,
            std::function<void(std::shared_ptr<const LGIDSecret>, FKErrorPtr)>(
                [&](std::shared_ptr<const LGIDSecret> s, FKErrorPtr) {
                    ok = s != nullptr;
                    benchmark::DoNotOptimize(s);
                    dispatch_semaphore_signal(done);
                }));
    dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
    return ok;
}

// Runs `work(handle)` `perClient` times in one thread per handle; operations per second.
template <class Handle, class Work>
double rate(const char* what, const std::vector<Handle>& handles, int perClient, Work work) {
    const int clients = int(handles.size());
    std::atomic<int> failures{0};
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < perClient; ++n)
                if (!work(handles[size_t(i)])) ++failures;
        });
    for (auto& t : threads) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (failures) std::fprintf(stderr, "%s: %d operations failed\n", what, failures.load());
    return clients * perClient / seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/tallyid-bench-XXXXXX";
    gRoot = mkdtemp(tmpl);
    setenv("NERITH_ROOT", gRoot.c_str(), 1);
    write("etc/cirrak.conf", "account = bench\ndevice = hub\n");
    write("etc/relm/entitlements.json", std::string(R"({ ")") + TALLYID_PROGRAM +
                                            R"(": { "entitlements": {
              "com.korvane.developer.skelra-container-identifiers":
                  ["com.korvane.zqm-ae.ledgra.identifiers"] } },
              ")" + selfExe() + R"(": { "entitlements": {
              "com.korvane.security.exception.mach-lookup.global-name": ["com.korvane.Tallyid"] } } })");
    std::filesystem::permissions(gRoot + "/etc/relm", std::filesystem::perms(0755));
    LGIDScheme::registerCoding();
    LGIDSecret::registerCoding();

    if (const char* level = getenv("TALLYID_BENCH_LOG_LEVEL"))
        write("etc/log.conf", std::string("level = ") + level + "\n");
    pid_t service = spawn({TALLYID_PROGRAM}, {"RELM_SERVICE_NAME=com.korvane.Tallyid"});
    pid_t echo = fork();
    if (echo == 0) serveEcho();
    {
        // The echo service is up before measuring.
        auto c = relm_connection_create_named_service(kEcho, nullptr, 0);
        relm_connection_set_event_handler(c, [](relm_object_t) {});
        relm_connection_resume(c);
        for (int i = 0; i < 200; ++i) {
            auto m = relm_dictionary_create();
            if (relm_get_type(relm_connection_send_message_with_reply_sync(c, m)) ==
                RELM_TYPE_DICTIONARY)
                break;
            relm_connection_cancel(c);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            c = relm_connection_create_named_service(kEcho, nullptr, 0);
            relm_connection_set_event_handler(c, [](relm_object_t) {});
            relm_connection_resume(c);
        }
        relm_connection_cancel(c);
    }

    auto scheme = LGIDScheme::initWithNamespace(
        "bench", FKValue(FKDictionary{{"type", "user"}, {"lifespan", int64_t(30 * 86400)}}));
    {
        // The scheme exists and is synchronized before measuring.
        auto c = tallyidClient();
        for (int i = 0; i < 200 && !askSecret(c, scheme, {{"syncWaitTime", 20.0}}); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::seconds(3));  // background slots settle
        c->invalidate();
    }
    const std::string dir = gRoot +
                            "/var/mobile/Library/com.korvane.Tallyid/MetricsIdentifiers/"
                            "com.korvane.zqm-ae.ledgra.identifiers/";
    auto ref = LGIDCirrakStore::referenceRecordIDForScheme(*scheme, std::nullopt);
    const std::string refFile = dir + ref.recordName() + ".cloud";
    const std::string spanFile = dir + ref.recordName() + "_00.cloud";
    const FKDictionary options{{"syncWaitTime", 0.0}};

    auto subjectClient = [] { return tallyidClient(); };
    auto subject = [&](const std::shared_ptr<FKRelmConnection>& c) {
        return askSecret(c, scheme, options);
    };
    auto referenceClient = [] {
        auto c = relm_connection_create_named_service(kEcho, nullptr, 0);
        relm_connection_set_event_handler(c, [](relm_object_t) {});
        relm_connection_resume(c);
        return c;
    };
    auto reference = [&](const relm_connection_t& c) {
        auto m = relm_dictionary_create();
        relm_dictionary_set_string(m, "command", "ping");
        auto reply = relm_connection_send_message_with_reply_sync(c, m);
        auto a = FKReadFile(refFile);
        auto b = FKReadFile(spanFile);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        return relm_get_type(reply) == RELM_TYPE_DICTIONARY && a && b;
    };

    for (int clients : {1, 8}) {
        const int perClient = clients == 1 ? 2000 : 500;
        // Each client keeps its connection for all rounds, as a library client does: the rates
        // are those of secrets (and echoes) on connections already made, on both sides.
        std::vector<std::shared_ptr<FKRelmConnection>> subjectClients;
        std::vector<relm_connection_t> referenceClients;
        for (int i = 0; i < clients; ++i) {
            subjectClients.push_back(subjectClient());
            referenceClients.push_back(referenceClient());
        }
        rate("Tallyid", subjectClients, 100, subject);  // connect and warm up both
        rate("reference", referenceClients, 100, reference);
        std::vector<double> s, r, ratios;
        for (int round = 0; round < 5; ++round) {
            double a = rate("Tallyid", subjectClients, perClient, subject);
            double b = rate("reference", referenceClients, perClient, reference);
            s.push_back(a);
            r.push_back(b);
            ratios.push_back(b / a);
        }
        std::printf(
            "%d client(s): Tallyid %.0f secrets/s (median of 5; range %.0f-%.0f), reference "
            "(relm round trip + two record files) %.0f/s (range %.0f-%.0f), time ratio %.2f "
            "(range %.2f-%.2f; target at most 2.00)\n",
            clients, median(s), *std::min_element(s.begin(), s.end()),
            *std::max_element(s.begin(), s.end()), median(r), *std::min_element(r.begin(), r.end()),
            *std::max_element(r.begin(), r.end()), median(ratios),
            *std::min_element(ratios.begin(), ratios.end()),
            *std::max_element(ratios.begin(), ratios.end()));
        for (auto& c : subjectClients) c->invalidate();
        for (auto& c : referenceClients) relm_connection_cancel(c);
    }

    kill(service, SIGTERM);
    kill(echo, SIGKILL);
    waitpid(service, nullptr, 0);
    waitpid(echo, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(gRoot, ec);
    return 0;
}
