// A home-settings answer through the request server against a trivial operation's round trip
// plus one read of the same settings suite, served by the same process over the same kind of
// connection. Rounds of subject and reference alternate; the ratio of the median times is
// printed (target at most 1.3).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>

#include "PVDHomeManager.h"
#include "PVDHomeSettingsInterface.h"
#include "PVDSettingsDefaults.h"
#include "ProvisadBenchServer.h"
#include "domvar/DomvarTesting.h"
#include "fundra/BenchFigures.h"
#include "provisa/PVServer.h"
#include "provisa/ProvisaConstants.h"

namespace {

constexpr const char* kTrivialService = "com.korvane.bench.trivial";
constexpr const char* kAda = "AAAAAAAA-0000-0000-0000-000000000001";

// The reference operation: one read of the settings suite, then the answer.
class Trivial : public FKRelmExported {
  public:
    // Replies true only when a user was given, the dictionary exists and it holds that user's UUID
    // string as a key. The stored value is not looked at, so a user mapped to false would still
    // give true.
    virtual void ping(std::optional<FKUUID> user, std::function<void(bool)> reply) {
        auto d = PVDSettingsDefaults::settingsDefaults()->userSettingsDefaults()->dictionaryForKey(
            "HomeAllowMelvraAccountUserIDMap");
        reply(user && d && d->count(user->UUIDString()));
    }
    // Built once, on first use, and shared by the exporting side in the server process and the
    // connecting side in main.
    static const FKRelmProtocol<Trivial>& protocol() {
        static const auto p =
            FKRelmProtocol<Trivial>("Trivial").operation<&Trivial::ping>("ping:reply:");
        return p;
    }
};

// Waits (bounded) for home data, then starts the request server.
void startServer() {
    auto home = PVDHomeManager::sharedManager();
    // At most 2000 sleeps of 1 ms, so about two seconds; after that the server starts even without
    // a current home.
    for (int i = 0; i < 2000 && !home->currentHome(); ++i) usleep(1000);
    // Static, so the server outlives this function and goes on answering while the process sits in
    // its dispatch loop.
    static auto server = PVServer::initWithAccountsDelegate({}, PVDHomeSettingsInterface::shared());
}

// Makes one blocking round trip for operation `M` with Ada's ID. The reply and the error handler
// both signal the semaphore, so a failed connection ends the wait too and gives false. The
// handlers capture locals by reference, which holds because the function does not return before
// one of them has signalled.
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

// Null until main has connected them, so nothing may use `call` on them before that.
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

void reportRatio() {
    BenchPrintRatio(
        "home-settings answer", "trivial round trip + suite read",
        BenchAlternate(
            15, 2000, [] { return call<&PVHomeSettingsProviding::allowMelvraAccount>(gSubject); },
            [] { return call<&Trivial::ping>(gReference); }),
        1.3);
}

}  // namespace

int main(int argc, char** argv) {
    ProvisadBenchServer bench("provisad-bench");
    // The feature file and the home fixture are in place before `start` forks, so the server
    // process finds them when it comes up.
    bench.root().write("/etc/plavora/features.conf", "home_media_settings = 1\n");
    DomvarTesting::loadFixture(
        std::string(R"({"currentAccessory": "BBBBBBBB-0000-0000-0000-000000000001",
        "homes": [{"id": "11111111-1111-1111-1111-111111111111", "owner": ")") +
        kAda + R"(",
        "users": [{"id": ")" +
        kAda + R"(", "settings": {"root.mediaServices.allowMelvraAccount": true}}],
        "accessories": [{"id": "BBBBBBBB-0000-0000-0000-000000000001", "category": "speaker"}]}]})");
    // Returns only after the child has written its ready byte, so both services can be connected
    // to from here on.
    if (!bench.start<Trivial>(kTrivialService, startServer)) return 1;
    gSubject =
        BenchConnect(kProvisaServerServiceName,
                     FKRelmInterface::interfaceWithProtocol(PVHomeSettingsProviding::protocol()));
    gReference =
        BenchConnect(kTrivialService, FKRelmInterface::interfaceWithProtocol(Trivial::protocol()));
    // A false answer gives only a warning, and the measurement still runs.
    if (!call<&PVHomeSettingsProviding::allowMelvraAccount>(gSubject))
        std::printf("warning: unexpected answer\n");
    BenchRunBetweenReports(argc, argv, reportRatio);
    gSubject->invalidate();
    gReference->invalidate();
    return 0;
}
