// A home-settings answer through the request server against a trivial operation's round trip
// plus one read of the same settings suite, served by the same process over the same kind of
// connection. Rounds of subject and reference alternate; the ratio of the median times is
// printed (target at most 1.3).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "PVDHomeManager.h"
#include "PVDHomeSettingsInterface.h"
#include "PVDSettingsDefaults.h"
#include "domvar/DomvarTesting.h"
#include "provisa/PVServer.h"
#include "provisa/ProvisaConstants.h"
#include "relm/FKRelmConnection.h"
#include "relm/FKRelmListener.h"
#include "system/Dispatch.h"

namespace {

constexpr const char* kTrivialService = "com.korvane.bench.trivial";
constexpr const char* kAda = "AAAAAAAA-0000-0000-0000-000000000001";

// The reference operation: one read of the settings suite, then the answer.
class Trivial : public FKRelmExported {
  public:
    virtual void ping(std::optional<FKUUID> user, std::function<void(bool)> reply) {
        auto d = PVDSettingsDefaults::settingsDefaults()->userSettingsDefaults()->dictionaryForKey(
            "HomeAllowMelvraAccountUserIDMap");
        reply(user && d && d->count(user->UUIDString()));
    }
    static const FKRelmProtocol<Trivial>& protocol() {
        static const auto p =
            FKRelmProtocol<Trivial>("Trivial").operation<&Trivial::ping>("ping:reply:");
        return p;
    }
};

class TrivialDelegate : public FKRelmListenerDelegate {
  public:
    bool listener(const std::shared_ptr<FKRelmListener>&,
                  const std::shared_ptr<FKRelmConnection>& c) override {
        c->setExportedInterface(FKRelmInterface::interfaceWithProtocol(Trivial::protocol()));
        c->setExportedObject(std::make_shared<Trivial>());
        c->resume();
        return true;
    }
};

void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

[[noreturn]] void serve(int ready) {
    auto home = PVDHomeManager::sharedManager();
    for (int i = 0; i < 2000 && !home->currentHome(); ++i) usleep(1000);
    auto interface = PVDHomeSettingsInterface::shared();
    auto server = PVServer::initWithAccountsDelegate({}, interface);
    auto trivial = FKRelmListener::initWithMachServiceName(kTrivialService);
    trivial->setDelegate(std::make_shared<TrivialDelegate>());
    trivial->resume();
    char b = 1;
    (void)::write(ready, &b, 1);
    dispatch_main();
}

template <auto M, class P>
std::shared_ptr<FKRelmConnection> connect(const char* service) {
    auto c = FKRelmConnection::initWithMachServiceName(service);
    c->setRemoteObjectInterface(FKRelmInterface::interfaceWithProtocol(P::protocol()));
    c->resume();
    return c;
}

template <auto M>
bool call(const std::shared_ptr<FKRelmConnection>& c) {
    auto done = dispatch_semaphore_create(0);
    bool answer = false;
    c->remoteObjectProxyWithErrorHandler([&](FKErrorPtr) { dispatch_semaphore_signal(done); })
        ->template call<M>(std::optional<FKUUID>(*FKUUID::initWithUUIDString(kAda)),
                           std::function<void(bool)>([&](bool v) {
                               answer = v;
                               dispatch_semaphore_signal(done);
                           }));
    dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
    return answer;
}

std::shared_ptr<FKRelmConnection> gSubject, gReference;

void BM_HomeSettingsAnswer(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(call<&PVHomeSettingsProviding::allowMelvraAccount>(gSubject));
}
void BM_TrivialRoundTripPlusSuiteRead(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(call<&Trivial::ping>(gReference));
}
BENCHMARK(BM_HomeSettingsAnswer);
BENCHMARK(BM_TrivialRoundTripPlusSuiteRead);

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void reportRatio() {
    constexpr int kRounds = 15, kCalls = 2000;
    std::vector<double> subject, reference;
    for (int r = 0; r < kRounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i)
            call<&PVHomeSettingsProviding::allowMelvraAccount>(gSubject);
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) call<&Trivial::ping>(gReference);
        auto t2 = std::chrono::steady_clock::now();
        subject.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / kCalls);
        reference.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count() / kCalls);
    }
    double s = median(subject), ref = median(reference);
    std::printf(
        "home-settings answer %.2f us, trivial round trip + suite read %.2f us (medians of %d "
        "rounds), "
        "ratio %.2f (target at most 1.30)\n",
        s, ref, kRounds, s / ref);
}

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/provisad-bench-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    ::setenv("NERITH_ROOT", root.c_str(), 1);
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string self(exe, size_t(n > 0 ? n : 0));
    write(root + "/etc/relm/entitlements.json",
          "{\"" + self + "\": {\"entitlements\": {\"" + kProvisaClientEntitlement + "\": true}}}");
    write(root + "/etc/log.conf", "stderr = 0\nfile = 0\n");
    write(root + "/etc/plavora/features.conf", "home_media_settings = 1\n");
    DomvarTesting::loadFixture(
        std::string(R"({"currentAccessory": "BBBBBBBB-0000-0000-0000-000000000001",
        "homes": [{"id": "11111111-1111-1111-1111-111111111111", "owner": ")") +
        kAda + R"(",
        "users": [{"id": ")" +
        kAda + R"(", "settings": {"root.mediaServices.allowMelvraAccount": true}}],
        "accessories": [{"id": "BBBBBBBB-0000-0000-0000-000000000001", "category": "speaker"}]}]})");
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
    gSubject = connect<&PVHomeSettingsProviding::allowMelvraAccount, PVHomeSettingsProviding>(
        kProvisaServerServiceName);
    gReference = connect<&Trivial::ping, Trivial>(kTrivialService);
    if (!call<&PVHomeSettingsProviding::allowMelvraAccount>(gSubject))
        std::printf("warning: unexpected answer\n");
    reportRatio();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    reportRatio();
    gSubject->invalidate();
    gReference->invalidate();
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
