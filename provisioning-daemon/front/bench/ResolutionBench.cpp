// Service resolution through the request server, with 200 cached service records and 40
// catalogue entries, against the least work the same answer needs: the same request and answer
// over the same kind of connection, answered in the server process by reading the same three
// archives as the server keeps them (both record caches and the catalogue, decoded once and kept
// while their bytes are unchanged) and looking the answer up in them directly. Rounds of subject
// and reference alternate; the ratio of the median times is printed (target at most 1.5): it is
// what the request server's resolution costs beyond that work.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "../../cloud/tests/CatalogueFixture.h"
#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "PVDManager.h"
#include "ProvisadBenchServer.h"
#include "domvar/DomvarTesting.h"
#include "fundra/BenchFigures.h"
#include "provisa/PVDDefaultsInfo.h"
#include "provisa/PVServerProtocol.h"
#include "provisa/ProvisaConstants.h"

namespace {

constexpr const char* kDirectService = "com.korvane.bench.resolution-direct";
constexpr const char* kHome = "11111111-1111-1111-1111-111111111111";
constexpr const char* kAda = "AAAAAAAA-0000-0000-0000-000000000001";
constexpr const char* kSpeaker = "BBBBBBBB-0000-0000-0000-000000000001";
constexpr const char* kBundle = "com.app0";
constexpr int kRecords = 200, kCatalogue = 40;

using ResolutionReply =
    std::function<void(std::shared_ptr<const PVServiceResolutionInfo>, FKErrorPtr)>;

// The reference operation: the same request as the resolution, answered with the catalogue entry
// that names the bundle and the first cached record of its service, read from the archives the
// defaults manager keeps.
class DirectLookup : public FKRelmExported {
  public:
    virtual void resolve(std::optional<std::string> bundleID, std::optional<std::string>,
                         ResolutionReply reply) {
        auto defaults = PVDDefaultsManager::sharedManager();
        const FKValue catalogue =
            defaults->objectForDefaultWithCustomClass(kPublicDBDataDefaultsKey);
        const FKValue records[] = {
            defaults->objectForDefaultWithCustomClass(kPrivateDatabaseKeyData),
            defaults->objectForDefaultWithCustomClass(kSharedDatabaseKeyData)};
        std::shared_ptr<const PVPublicDBInfo> entry;
        if (const FKArray* list = catalogue.asArray(); list && bundleID)
            for (const auto& e : *list) {
                auto info = e.asObject<PVPublicDBInfo>();
                if (info &&
                    std::ranges::find(info->bundleIDS(), *bundleID) != info->bundleIDS().end()) {
                    entry = std::move(info);
                    break;
                }
            }
        std::optional<std::string> user;
        for (const FKValue& cache : records) {
            const FKArray* list = cache.asArray();
            if (!list || !entry || user) continue;
            for (const auto& e : *list) {
                auto record = e.asObject<PVDDefaultsInfo>();
                if (record && record->service() &&
                    record->service()->serviceID().UUIDString() == entry->serviceID()) {
                    user = record->homeUserID().UUIDString();
                    break;
                }
            }
        }
        if (!user) return reply(nullptr, FKError::errorWithDomain(PVErrorDomain, 1));
        auto app = std::make_shared<PVServiceAppInfo>(entry->serviceName(), *bundleID);
        app->setAlternateBundleIDS(entry->bundleIDS());
        reply(std::make_shared<PVServiceResolutionInfo>(
                  std::move(app), std::make_shared<PVUserAccountInfo>(user, std::nullopt)),
              nullptr);
    }
    static const FKRelmProtocol<DirectLookup>& protocol() {
        static const auto p = FKRelmProtocol<DirectLookup>("DirectLookup")
                                  .operation<&DirectLookup::resolve>("resolve:sharedUserID:reply:");
        return p;
    }
};

std::string serviceID(int i) {
    char id[40];
    std::snprintf(id, sizeof id, "CCCCCCCC-0000-0000-0000-%012d", i);
    return id;
}

// 200 records of 50 users (user 0 is Ada), for services of the 40 catalogue entries.
void seedRecords() {
    ProvisaRegisterSecureCodingClasses();
    auto defaults = PVDDefaultsManager::sharedManager();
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

// 40 catalogue entries (app i: "com.app<i>"), kept in the defaults and as the records of the
// public catalogue zone that the daemon's start-up fetches. Runs in the server process: the
// catalogue manager and the cloud start threads, and a process forked while other threads wait
// on a condition variable cannot signal it again.
bool seedCatalogue() {
    std::vector<std::shared_ptr<PVPublicDBInfo>> catalogue;
    for (int i = 0; i < kCatalogue; ++i) {
        auto e = std::make_shared<PVPublicDBInfo>("App " + std::to_string(i), serviceID(i));
        e->setBundleIDS({"com.app" + std::to_string(i)});
        catalogue.push_back(e);
    }
    return storeCatalogue(catalogue);
}

// Waits (bounded) for home data, then starts the daemon's request server.
void startServer() {
    if (!seedCatalogue()) std::fprintf(stderr, "warning: catalogue not stored\n");
    static auto manager = PVDManager::sharedInstance();
    auto home = PVDHomeManager::sharedManager();
    for (int i = 0; i < 5000 && !home->currentHome(); ++i) usleep(1000);
}

std::shared_ptr<FKRelmConnection> gSubject, gReference;

// Which app and whose account serve "com.app0", asked with `Operation` on `connection`: true when
// the answer is Ada's.
template <auto Operation>
bool ask(const std::shared_ptr<FKRelmConnection>& connection) {
    auto done = dispatch_semaphore_create(0);
    bool answered = false;
    const std::optional<std::string> bundle(kBundle), sharedUser;
    connection
        ->remoteObjectProxyWithErrorHandler([&](FKErrorPtr) { dispatch_semaphore_signal(done); })
        ->template call<Operation>(
            bundle, sharedUser,
            ResolutionReply([&](std::shared_ptr<const PVServiceResolutionInfo> info, FKErrorPtr) {
                answered = info && info->userAccountInfo()->homeUserID() == std::string(kAda) &&
                           info->serviceAppInfo()->serviceBundleID() == kBundle;
                dispatch_semaphore_signal(done);
            }));
    dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
    return answered;
}

// The subject: the resolution through the request server.
bool resolve() {
    return ask<&PVServerProtocol::getResolvedServiceInfo>(gSubject);
}
// The reference: the same answer looked up directly in the kept archives.
bool lookUpDirectly() {
    return ask<&DirectLookup::resolve>(gReference);
}

void BM_ResolutionThroughTheServer(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(resolve());
}
void BM_SameAnswerLookedUpDirectly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(lookUpDirectly());
}
BENCHMARK(BM_ResolutionThroughTheServer)->UseRealTime();
BENCHMARK(BM_SameAnswerLookedUpDirectly)->UseRealTime();

void reportRatio() {
    BenchPrintRatio("resolution through the server",
                    "same answer looked up directly in the kept archives",
                    BenchAlternate(15, 200, resolve, lookUpDirectly), 1.5);
}

}  // namespace

int main(int argc, char** argv) {
    ProvisadBenchServer bench("provisad-resolution-bench");
    DomvarTesting::loadFixture(std::string(R"({"status": 0, "currentAccessory": ")") + kSpeaker +
                               R"(", "currentUser": ")" + kAda + R"(", "homes": [{"id": ")" +
                               kHome + R"(", "owner": ")" + kAda + R"(", "users": [{"id": ")" +
                               kAda + R"("}], "accessories": [{"id": ")" + kSpeaker +
                               R"(", "category": "speaker", "preferredMediaUser": ")" + kAda +
                               R"(", "preferredUserSelectionType": 1}]}]})");
    // Signed in to a cloud account, as a device in use is.
    bench.root().write("/etc/cirrak.conf", "account = ada\ndevice = speaker\n");
    seedRecords();
    // A device whose stored data is current: no migration at start-up.
    PVDDefaultsManager::sharedManager()->setObject(FKValue(1ull), kMigratorVersionDefaultsKey);
    if (!bench.start<DirectLookup>(kDirectService, startServer)) return 1;
    gSubject = BenchConnect(kProvisaServerServiceName, PVServerExportedInterface());
    // The answer decodes with the classes the request server's interface allows for it.
    auto direct = FKRelmInterface::interfaceWithProtocol(DirectLookup::protocol());
    direct->setClasses(PVServerExportedInterface()->classesForSelector(
                           "getResolvedServiceInfo:sharedUserID:completion:", 0, true),
                       "resolve:sharedUserID:reply:", 0, true);
    gReference = BenchConnect(kDirectService, std::move(direct));
    // The home settings caches fill once home data is ready: wait (bounded) for Ada's answer.
    bool ok = false;
    for (int i = 0; i < 2000 && !(ok = resolve()); ++i) usleep(1000);
    if (!ok || !lookUpDirectly()) std::printf("warning: unexpected answer\n");
    BenchRunBetweenReports(argc, argv, reportRatio);
    gSubject->invalidate();
    gReference->invalidate();
    return 0;
}
