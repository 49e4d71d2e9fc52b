// Secrets per second of an existing user scheme with "syncWaitTime" 0, through the service, with
// 1 and 8 clients, against the work underneath: relm's trivial request/reply round trip plus
// reading the scheme's two record files, by as many clients. Subject and reference alternate in
// rounds; rates come from wall time; the medians and their ratio are printed. The subject is
// asked three ways: in the protocol's message form by a caller that reads its own reply, as the
// reference's round trip does, through a synchronous remote proxy (whose caller also reads its
// own reply, and runs the reply block) and through a remote proxy whose reply block runs on the
// connection's queue.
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

#include "environment/LGConstants.h"
#include "front/LGRelmServiceInterface.h"
#include "fundra/FKFileManager.h"
#include "relm/FKRelmConnection.h"
#include "relm/FKRelmWire.h"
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

// One secret request through a remote proxy, waited for; false when it failed.
bool askSecret(const std::shared_ptr<FKRelmConnection>& c, const LGIDSchemePtr& scheme,
               const FKDictionary& options, bool synchronous = false) {
    auto done = dispatch_semaphore_create(0);
    std::atomic<bool> ok{false};
    auto onError = [&](FKErrorPtr) { dispatch_semaphore_signal(done); };
    (synchronous ? c->synchronousRemoteObjectProxyWithErrorHandler(onError)
                 : c->remoteObjectProxyWithErrorHandler(onError))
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

// One secret request in the protocol's message form, the caller reading its own reply (as
// relmctl speaks to protocol services): arguments and reply coded as the proxy codes them.
bool askSecretSync(const relm_connection_t& c, const LGIDSchemePtr& scheme,
                   const FKDictionary& options) {
    FKErrorPtr error;
    auto arguments = relm_array_create();
    relm_array_append_value(arguments, FKRelmArgumentCodec<LGIDSchemePtr>::encode(scheme, &error));
    relm_array_append_value(arguments, FKRelmArgumentCodec<FKDictionary>::encode(options, &error));
    auto m = relm_dictionary_create();
    relm_dictionary_set_string(m, fkrelm_wire::kSelectorKey, "secretForScheme:options:completion:");
    relm_dictionary_set_value(m, fkrelm_wire::kArgumentsKey, std::move(arguments));
    auto reply = relm_connection_send_message_with_reply_sync(c, m);
    if (relm_get_type(reply) != RELM_TYPE_DICTIONARY) return false;
    auto values = relm_dictionary_get_array(reply, fkrelm_wire::kArgumentsKey);
    if (!values || relm_array_get_count(values) != 2) return false;
    std::shared_ptr<const LGIDSecret> secret;
    static const FKRelmClassList classes{LGIDSecret::kClassName};
    if (!FKRelmArgumentCodec<std::shared_ptr<const LGIDSecret>>::decode(
            relm_array_get_value(values, 0), classes, secret, &error))
        return false;
    benchmark::DoNotOptimize(secret);
    return secret != nullptr;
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

relm_connection_t rawClient(const char* service) {
    auto c = relm_connection_create_named_service(service, nullptr, 0);
    relm_connection_set_event_handler(c, [](relm_object_t) {});
    relm_connection_resume(c);
    return c;
}

// Prints the medians and ranges of the subject's and the reference's rates, round by round, and
// of their time ratios.
void printRates(int clients, const char* how, const std::vector<double>& subject,
                const std::vector<double>& reference) {
    std::vector<double> ratios;
    for (size_t i = 0; i < subject.size(); ++i) ratios.push_back(reference[i] / subject[i]);
    auto range = [](const std::vector<double>& v) {
        return std::make_pair(*std::min_element(v.begin(), v.end()),
                              *std::max_element(v.begin(), v.end()));
    };
    auto [s0, s1] = range(subject);
    auto [r0, r1] = range(reference);
    auto [q0, q1] = range(ratios);
    std::printf(
        "%d client(s), %s: Tallyid %.0f secrets/s (median of %zu; range %.0f-%.0f), reference "
        "(relm round trip + two record files) %.0f/s (range %.0f-%.0f), time ratio %.2f "
        "(range %.2f-%.2f; target at most 2.00)\n",
        clients, how, median(subject), subject.size(), s0, s1, median(reference), r0, r1,
        median(ratios), q0, q1);
    std::fflush(stdout);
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

    // The log as on a device: the launched service has no terminal, so its lines go to the log
    // file alone, at the default level unless TALLYID_BENCH_LOG_LEVEL says otherwise.
    std::string logConf = "stderr = 0\n";
    if (const char* level = getenv("TALLYID_BENCH_LOG_LEVEL"))
        logConf += std::string("level = ") + level + "\n";
    write("etc/log.conf", logConf);
    pid_t service = spawn({TALLYID_PROGRAM}, {"RELM_SERVICE_NAME=com.korvane.Tallyid"});
    pid_t echo = fork();
    if (echo == 0) serveEcho();
    {
        // The echo service is up before measuring.
        auto c = rawClient(kEcho);
        for (int i = 0; i < 200; ++i) {
            auto m = relm_dictionary_create();
            if (relm_get_type(relm_connection_send_message_with_reply_sync(c, m)) ==
                RELM_TYPE_DICTIONARY)
                break;
            relm_connection_cancel(c);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            c = rawClient(kEcho);
        }
        relm_connection_cancel(c);
    }
    auto finish = [&] {
        kill(service, SIGTERM);
        kill(echo, SIGKILL);
        waitpid(service, nullptr, 0);
        waitpid(echo, nullptr, 0);
        std::error_code ec;
        std::filesystem::remove_all(gRoot, ec);
        return 0;
    };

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

    auto proxySecret = [&](const std::shared_ptr<FKRelmConnection>& c) {
        return askSecret(c, scheme, options);
    };
    auto synchronousProxySecret = [&](const std::shared_ptr<FKRelmConnection>& c) {
        return askSecret(c, scheme, options, true);
    };
    auto messageSecret = [&](const relm_connection_t& c) {
        return askSecretSync(c, scheme, options);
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

    if (const char* profile = getenv("TALLYID_BENCH_PROFILE")) {
        // "<clients>:<requests per client>[:proxy|:sync-proxy]": only the subject, for strace,
        // perf and the like attached to the service; prints the service's pid first and the rate
        // at the end.
        int clients = 1, perClient = 20000;
        char how[16] = "";
        std::sscanf(profile, "%d:%d:%15s", &clients, &perClient, how);
        const bool synchronous = std::string(how) == "sync-proxy";
        const bool proxy = synchronous || std::string(how) == "proxy";
        std::vector<std::shared_ptr<FKRelmConnection>> proxies;
        std::vector<relm_connection_t> raws;
        for (int i = 0; i < clients; ++i) {
            if (proxy)
                proxies.push_back(tallyidClient());
            else
                raws.push_back(rawClient(TallyidServiceName));
        }
        auto run = [&](int n) {
            return synchronous ? rate("Tallyid", proxies, n, synchronousProxySecret)
                   : proxy     ? rate("Tallyid", proxies, n, proxySecret)
                               : rate("Tallyid", raws, n, messageSecret);
        };
        run(100);
        std::fprintf(stderr, "profile: Tallyid pid %d\n", int(service));
        if (const char* wait = getenv("TALLYID_BENCH_PROFILE_WAIT"))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(wait)));
        std::printf("profile: %d client(s), %s: Tallyid %.0f secrets/s\n", clients,
                    proxy ? how : "message form", run(perClient));
        for (auto& c : proxies) c->invalidate();
        for (auto& c : raws) relm_connection_cancel(c);
        return finish();
    }

    for (int clients : {1, 8}) {
        const int perClient = clients == 1 ? 2000 : 500;
        // Each client keeps its connection for all rounds, as a library client does: the rates
        // are those of secrets (and echoes) on connections already made, on both sides.
        std::vector<std::shared_ptr<FKRelmConnection>> proxyClients;
        std::vector<relm_connection_t> messageClients, referenceClients;
        for (int i = 0; i < clients; ++i) {
            proxyClients.push_back(tallyidClient());
            messageClients.push_back(rawClient(TallyidServiceName));
            referenceClients.push_back(rawClient(kEcho));
        }
        rate("Tallyid", proxyClients, 100, proxySecret);  // connect and warm up all three
        rate("Tallyid", messageClients, 100, messageSecret);
        rate("reference", referenceClients, 100, reference);
        std::vector<double> p, s, m, r;
        for (int round = 0; round < 7; ++round) {
            p.push_back(rate("Tallyid", proxyClients, perClient, proxySecret));
            s.push_back(rate("Tallyid", proxyClients, perClient, synchronousProxySecret));
            m.push_back(rate("Tallyid", messageClients, perClient, messageSecret));
            r.push_back(rate("reference", referenceClients, perClient, reference));
        }
        printRates(clients, "caller reads its own reply", m, r);
        printRates(clients, "synchronous remote proxy", s, r);
        printRates(clients, "remote proxy with a reply block", p, r);
        for (auto& c : proxyClients) c->invalidate();
        for (auto& c : messageClients) relm_connection_cancel(c);
        for (auto& c : referenceClients) relm_connection_cancel(c);
    }
    return finish();
}
