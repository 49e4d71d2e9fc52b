// Service resolution through the request server, with 200 cached service records and 40
// catalogue entries, against a trivial operation's round trip over the same kind of connection
// plus reading and decoding the same three archives (both record caches and the catalogue) in
// process. Rounds of subject and reference alternate; the ratio of the median times is printed
// (target at most 1.5).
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

#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "PVDManager.h"
#include "domvar/DomvarTesting.h"
#include "provisa/PVDDefaultsInfo.h"
#include "provisa/PVServerProtocol.h"
#include "provisa/ProvisaConstants.h"
#include "relm/FKRelmConnection.h"
#include "relm/FKRelmListener.h"
#include "system/Dispatch.h"

namespace {

constexpr const char* kTrivialService = "com.korvane.bench.resolution-trivial";
constexpr const char* kHome = "11111111-1111-1111-1111-111111111111";
constexpr const char* kAda = "AAAAAAAA-0000-0000-0000-000000000001";
constexpr const char* kSpeaker = "BBBBBBBB-0000-0000-0000-000000000001";
constexpr int kRecords = 200, kCatalogue = 40;

// The reference operation: answers at once.
class Trivial : public FKRelmExported {
  public:
    virtual void ping(std::optional<std::string> text, std::function<void(bool)> reply) {
        reply(text.has_value());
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

std::string serviceID(int i) {
    char id[40];
    std::snprintf(id, sizeof id, "CCCCCCCC-0000-0000-0000-%012d", i);
    return id;
}

// 40 catalogue entries (app i: "com.app<i>"), 200 records of 50 users: user 0 is Ada.
void seed() {
    ProvisaRegisterSecureCodingClasses();
    auto defaults = PVDDefaultsManager::sharedManager();
    FKArray catalogue;
    for (int i = 0; i < kCatalogue; ++i) {
        auto e = std::make_shared<PVPublicDBInfo>("App " + std::to_string(i), serviceID(i));
        e->setBundleIDS({"com.app" + std::to_string(i)});
        catalogue.push_back(FKValue(e));
    }
    defaults->setObjectWithCustomClass(FKValue(catalogue), kPublicDBDataDefaultsKey);
    FKArray records;
    for (int i = 0; i < kRecords; ++i) {
        char user[40];
        std::snprintf(user, sizeof user, "AAAAAAAA-0000-0000-0000-%012d", 1 + i % 50);
        auto service =
            std::make_shared<MediaService>(*FKUUID::initWithUUIDString(serviceID(i % kCatalogue)));
        auto r = std::make_shared<PVDDefaultsInfo>(service, *FKUUID::initWithUUIDString(kHome),
                                                   *FKUUID::initWithUUIDString(user));
        r->setRecordType(PVServiceAccountRecordType);
        records.push_back(FKValue(r));
    }
    defaults->setObjectWithCustomClass(FKValue(records), kPrivateDatabaseKeyData);
    defaults->setObjectWithCustomClass(FKValue(records), kSharedDatabaseKeyData);
}

[[noreturn]] void serve(int ready) {
    auto manager = PVDManager::sharedInstance();
    auto home = PVDHomeManager::sharedManager();
    for (int i = 0; i < 5000 && !home->currentHome(); ++i) usleep(1000);
    auto trivial = FKRelmListener::initWithMachServiceName(kTrivialService);
    trivial->setDelegate(std::make_shared<TrivialDelegate>());
    trivial->resume();
    char b = 1;
    (void)::write(ready, &b, 1);
    dispatch_main();
}

std::shared_ptr<FKRelmConnection> connect(const char* service,
                                          std::shared_ptr<FKRelmInterface> interface) {
    auto c = FKRelmConnection::initWithMachServiceName(service);
    c->setRemoteObjectInterface(std::move(interface));
    c->resume();
    return c;
}

std::shared_ptr<FKRelmConnection> gSubject, gReference;

// The subject: which app and whose account serve "com.app0".
bool resolve() {
    auto done = dispatch_semaphore_create(0);
    bool answered = false;
    gSubject
        ->remoteObjectProxyWithErrorHandler([&](FKErrorPtr) { dispatch_semaphore_signal(done); })
        ->call<&PVServerProtocol::getResolvedServiceInfo>(
            std::optional<std::string>("com.app0"), std::optional<std::string>(),
            std::function<void(std::shared_ptr<const PVServiceResolutionInfo>, FKErrorPtr)>(
                [&](std::shared_ptr<const PVServiceResolutionInfo> info, FKErrorPtr) {
                    answered = info && info->userAccountInfo()->homeUserID() == std::string(kAda);
                    dispatch_semaphore_signal(done);
                }));
    dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
    return answered;
}

// The reference: the trivial round trip, then the three archives read and decoded here.
bool trivialPlusArchives() {
    auto done = dispatch_semaphore_create(0);
    bool answered = false;
    gReference
        ->remoteObjectProxyWithErrorHandler([&](FKErrorPtr) { dispatch_semaphore_signal(done); })
        ->call<&Trivial::ping>(std::optional<std::string>("com.app0"),
                               std::function<void(bool)>([&](bool v) {
                                   answered = v;
                                   dispatch_semaphore_signal(done);
                               }));
    dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
    auto defaults = PVDDefaultsManager::sharedManager();
    size_t n = 0;
    for (const char* key :
         {kPrivateDatabaseKeyData, kSharedDatabaseKeyData, kPublicDBDataDefaultsKey}) {
        FKValue v = defaults->objectForDefaultWithCustomClass(key);
        n += v.asArray() ? v.asArray()->size() : 0;
    }
    return answered && n == size_t(2 * kRecords + kCatalogue);
}

void BM_ResolutionThroughTheServer(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(resolve());
}
void BM_TrivialRoundTripPlusThreeArchives(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(trivialPlusArchives());
}
BENCHMARK(BM_ResolutionThroughTheServer)->UseRealTime();
BENCHMARK(BM_TrivialRoundTripPlusThreeArchives)->UseRealTime();

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void reportRatio() {
    constexpr int kRounds = 15, kCalls = 200;
    std::vector<double> subject, reference;
    for (int r = 0; r < kRounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) resolve();
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) trivialPlusArchives();
        auto t2 = std::chrono::steady_clock::now();
        subject.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / kCalls);
        reference.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count() / kCalls);
    }
    double s = median(subject), ref = median(reference);
    std::printf(
        "resolution through the server %.1f us, trivial round trip + three archives decoded "
        "%.1f us (medians of %d rounds), ratio %.2f (target at most 1.50)\n",
        s, ref, kRounds, s / ref);
}

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/provisad-resolution-bench-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    ::setenv("NERITH_ROOT", root.c_str(), 1);
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string self(exe, size_t(n > 0 ? n : 0));
    write(root + "/etc/relm/entitlements.json",
          "{\"" + self + "\": {\"entitlements\": {\"" + kProvisaClientEntitlement + "\": true}}}");
    write(root + "/etc/log.conf", "stderr = 0\nfile = 0\n");
    DomvarTesting::loadFixture(std::string(R"({"status": 0, "currentAccessory": ")") + kSpeaker +
                               R"(", "currentUser": ")" + kAda + R"(", "homes": [{"id": ")" +
                               kHome + R"(", "owner": ")" + kAda + R"(", "users": [{"id": ")" +
                               kAda + R"("}], "accessories": [{"id": ")" + kSpeaker +
                               R"(", "category": "speaker", "preferredMediaUser": ")" + kAda +
                               R"(", "preferredUserSelectionType": 1}]}]})");
    seed();
    // A device whose stored data is current: no migration at start-up.
    PVDDefaultsManager::sharedManager()->setObject(FKValue(1ull), kMigratorVersionDefaultsKey);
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
    gSubject = connect(kProvisaServerServiceName, PVServerExportedInterface());
    gReference =
        connect(kTrivialService, FKRelmInterface::interfaceWithProtocol(Trivial::protocol()));
    // The home settings caches fill once home data is ready: wait (bounded) for Ada's answer.
    bool ok = false;
    for (int i = 0; i < 2000 && !(ok = resolve()); ++i) usleep(1000);
    if (!ok || !trivialPlusArchives()) std::printf("warning: unexpected answer\n");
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
