// The data controller's cached answers over record caches of 1,000 entries each, against
// reading and parsing the same suite file as a property list, in the same run:
//   getCachedAvailableServices:homeID:completion: for the owner (20 of the private cache's
//   entries are theirs, each answered as a filled copy), and
//   thirdPartyMusicAvailable: for a home whose only third-party entry is the last one of the
//   shared cache (both caches scanned whole).
// Steady state: the caches as the daemon left them. Cold: each call follows a replacement of the
// suite file by another writer (one entry changed), so the cache read decodes the archive again;
// it is printed beside the steady figures for what a first read costs.
// Blocks of subject and reference calls alternate; rates come from wall time; the medians and
// ranges over the rounds are printed. Release build.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PVDConstants.h"
#include "PVDDataController.h"
#include "PVDDefaultsManager.h"
#include "PVDHomeManager.h"
#include "domvar/DomvarTesting.h"
#include "fundra/BenchFigures.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKPropertyListSerialization.h"
#include "provisa/PVDDefaultsInfo.h"
#include "provisa/PVPublicDBInfo.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

namespace {

constexpr int kEntries = 1000, kUsers = 50, kCatalogue = 40;
constexpr const char* kHome = "11111111-1111-1111-1111-111111111111";
constexpr const char* kOtherHome = "22222222-2222-2222-2222-222222222222";
constexpr const char* kSpeaker = "BBBBBBBB-0000-0000-0000-000000000001";

std::string userID(int i) {
    char id[40];
    std::snprintf(id, sizeof id, "AAAAAAAA-0000-0000-0000-%012d", 1 + i);
    return id;
}
std::string serviceID(int i) {
    char id[40];
    std::snprintf(id, sizeof id, "CCCCCCCC-0000-0000-0000-%012d", i);
    return id;
}
FKUUID U(const std::string& s) {
    return *FKUUID::initWithUUIDString(s);
}

std::unique_ptr<FKTemporaryDeviceRoot> gRoot;
std::shared_ptr<PVDDataController> gController;
FKArray gPrivate, gShared;  // the caches as seeded, for the cold rounds' rewrites
int64_t gRewrites = 0;

std::shared_ptr<PVDDefaultsInfo> entry(const std::string& service, const char* home, int user) {
    auto s = std::make_shared<MediaService>(U(service));
    s->setAccountName("account-" + std::to_string(user));
    s->setConfigURL("https://config.example/service");
    auto e = PVDDefaultsInfo::initWithService(s, U(home), U(userID(user)));
    e->setRecordType(PVServiceAccountRecordType);
    e->setRecordName(FKUUID::UUID().UUIDString());
    e->setRecordZoneName("zone-" + std::to_string(user));
    return e;
}

// The catalogue; the private cache: 1,000 entries of 50 users of the home (user 0 is the
// owner), third-party services; the shared cache: 1,000 entries, first-party music in the home
// and third-party services in another home, but for its last entry.
void seed() {
    auto defaults = PVDDefaultsManager::sharedManager();
    FKArray catalogue;
    for (int i = 0; i < kCatalogue; ++i)
        catalogue.emplace_back(std::static_pointer_cast<const FKObject>(
            PVPublicDBInfo::initWithServiceName("Service " + std::to_string(i), serviceID(i))));
    defaults->setObjectWithCustomClass(FKValue(catalogue), kPublicDBDataDefaultsKey);
    for (int i = 0; i < kEntries; ++i)
        gPrivate.emplace_back(std::static_pointer_cast<const FKObject>(
            entry(serviceID(i % kCatalogue), kHome, i % kUsers)));
    defaults->setObjectWithCustomClass(FKValue(gPrivate), kPrivateDatabaseKeyData);
    for (int i = 0; i < kEntries - 1; ++i)
        gShared.emplace_back(std::static_pointer_cast<const FKObject>(
            i % 2 ? entry(kKorvaneMusicServiceIdentifier, kHome, 1 + i % (kUsers - 1))
                  : entry(serviceID(i % kCatalogue), kOtherHome, 1 + i % (kUsers - 1))));
    gShared.emplace_back(
        std::static_pointer_cast<const FKObject>(entry(serviceID(1), kHome, kUsers - 1)));
    defaults->setObjectWithCustomClass(FKValue(gShared), kSharedDatabaseKeyData);
}

std::string suitePath() {
    return PVDDefaultsManager::sharedManager()->PVDDefaults()->filePath();
}

// ---- subjects ----

bool availableServices() {
    bool ok = false;
    gController->getCachedAvailableServices(
        U(userID(0)), U(kHome),
        [&](std::optional<std::vector<std::shared_ptr<const MediaService>>> services,
            FKErrorPtr error) {
            ok = !error && services && services->size() == kEntries / kUsers;
        });
    return ok;
}

bool musicAvailable() {
    return gController->thirdPartyMusicAvailable(U(kHome));
}

// ---- the reference ----

bool readSuiteFile() {
    FKValue suite = FKPropertyListReadFile(suitePath());
    const FKDictionary* d = suite.asDictionary();
    return d && d->count(kPrivateDatabaseKeyData) && d->count(kSharedDatabaseKeyData);
}

// Another writer replaces the suite file with one entry of each cache changed (not timed), so
// the next cache reads find other bytes.
void rewriteFromOutside() {
    FKValue suite = FKPropertyListReadFile(suitePath());
    FKDictionary d = *suite.asDictionary();
    ++gRewrites;
    for (auto [key, seeded] : {std::pair{kPrivateDatabaseKeyData, &gPrivate},
                               std::pair{kSharedDatabaseKeyData, &gShared}}) {
        FKArray changed = *seeded;
        auto e = entry(serviceID(0), kOtherHome, kUsers - 1);
        e->setRecordName("rewrite-" + std::to_string(gRewrites));
        changed[0] = FKValue(std::static_pointer_cast<const FKObject>(e));
        d[key] = FKValue(*FKKeyedArchiver::archivedDataWithRootObject(FKValue(changed), true));
    }
    auto bytes =
        FKPropertyListSerialization::dataWithPropertyList(FKValue(d), FKPropertyListFormat::Binary);
    std::string tmp = suitePath() + ".outside";
    std::ofstream(tmp, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
    ::rename(tmp.c_str(), suitePath().c_str());
}

// ---- Google Benchmark views of each call ----

void BM_CachedAvailableServices(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(availableServices());
}
void BM_ThirdPartyMusicAvailable(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(musicAvailable());
}
void BM_ReadAndParseTheSuiteFile(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(readSuiteFile());
}
BENCHMARK(BM_CachedAvailableServices)->UseRealTime();
BENCHMARK(BM_ThirdPartyMusicAvailable)->UseRealTime();
BENCHMARK(BM_ReadAndParseTheSuiteFile)->UseRealTime();

// ---- alternating rounds ----

// Rounds of `calls` subject calls then `calls` reads of the suite file; `before` runs untimed
// before each call of both.
BenchRounds alternate(const std::function<bool()>& subject, const std::function<void()>& before,
                      int rounds, int calls) {
    if (!before) return BenchAlternate(rounds, calls, subject, readSuiteFile);
    return BenchAlternate(rounds, calls, subject, readSuiteFile, before);
}

void print(const char* what, const BenchRounds& f) {
    std::printf(
        "%-52s %9.1f us, reference %9.1f us (medians of %zu rounds), ratio %.2f (range "
        "%.2f-%.2f, target at most 2.00)\n",
        what, f.subjectMedian(), f.referenceMedian(), f.rounds(), f.ratioMedian(), f.ratioMin(),
        f.ratioMax());
}

void reportRatios() {
    print("getCachedAvailableServices (steady)", alternate(availableServices, nullptr, 15, 200));
    print("thirdPartyMusicAvailable (steady)", alternate(musicAvailable, nullptr, 15, 200));
    print("getCachedAvailableServices (cold, after an outside write)",
          alternate(availableServices, rewriteFromOutside, 9, 20));
    print("thirdPartyMusicAvailable (cold, after an outside write)",
          alternate(musicAvailable, rewriteFromOutside, 9, 20));
}

}  // namespace

int main(int argc, char** argv) {
    gRoot = std::make_unique<FKTemporaryDeviceRoot>("data-bench");
    gRoot->write("/etc/log.conf", "stderr = 0\nfile = 0\n");
    DomvarTesting::loadFixture(std::string(R"({"status": 0, "currentAccessory": ")") + kSpeaker +
                               R"(", "currentUser": ")" + userID(0) + R"(", "homes": [{"id": ")" +
                               kHome + R"(", "owner": ")" + userID(0) + R"(", "users": [{"id": ")" +
                               userID(0) + R"("}], "accessories": [{"id": ")" + kSpeaker +
                               R"(", "category": "speaker", "preferredMediaUser": ")" + userID(0) +
                               R"(", "preferredUserSelectionType": 1}]}]})");
    ProvisaRegisterSecureCodingClasses();
    seed();
    gController = PVDDataController::sharedInstance();
    auto home = PVDHomeManager::sharedManager();
    for (int i = 0; i < 5000 && !home->homeOwnerUniqueIdentifier(); ++i) usleep(1000);
    if (!availableServices() || !musicAvailable() || !readSuiteFile()) {
        std::fprintf(stderr, "Error: the benchmark's caches do not answer as seeded\n");
        return 1;
    }
    reportRatios();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gRoot.reset();
    std::_Exit(0);
}
