// One changed record brought into a 1,000-entry record cache from the stored tokens (zone fetch
// from the zone token, merge, change notification, cache and token written back to the suite)
// against its reference: the indexed SQLite query of that one change plus an atomic replace of
// a file of the suite's size. Release build; each iteration first changes one record (not
// timed), then times subject and reference one after the other, so they alternate; rates come
// from wall time and the medians of nine repetitions are printed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CRContainer+PVDCloudDataContainer.h"
#include "CRDatabase+PVDCloudDatabase.h"
#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "fundra/DeviceRootTesting.h"
#include "provisa/PVPublicDBInfo.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

namespace {

constexpr int kEntries = 1000;
constexpr const char* kHome = "11111111-2222-3333-4444-555555555555";
constexpr const char* kService = "5E1A0000-0000-4000-8000-000000000001";

// Reports one fixed home and ignores refresh requests, so a change notification does not start a
// data refresh inside the timed section.
class BenchEnvironment : public PVDCloudEnvironment {
  public:
    std::optional<Home> currentHome() override {
        Home h;
        h.identifier = *FKUUID::initWithUUIDString(kHome);
        return h;
    }
    void startDataRefresh(PVDDataRefreshReason, double) override {}
};

std::unique_ptr<FKTemporaryDeviceRoot> gRoot;
CRDatabasePtr gDatabase;
CRRecordZoneID gZone;
std::vector<std::string> gUsers;
sqlite3* gRaw = nullptr;
sqlite3_stmt* gInsert = nullptr;
sqlite3_stmt* gChanges = nullptr;
// Last sequence number given out in the reference table; it only grows, so a later change always
// sorts after an earlier one.
int64_t gSeq = 0;
// Number of changes made so far. It is not reset between repetitions, which gives each change a
// new account name and moves on to the next record.
int64_t gRound = 0;

// Builds a service account record with a fresh random name for user number i, so gUsers must be
// filled before this is called.
CRRecordPtr recordFor(size_t i, const std::string& account) {
    auto r = createRecordWithName(FKUUID::UUID().UUIDString(), PVServiceAccountRecordType, gZone);
    auto s = MediaService::initWithMediaServiceIdentifier(kService);
    s->setAccountName(account);
    s->setConfigURL("https://config.example/service");
    populateCRRecordInfo(*r, s, PVDMakeAccessUserInfo(kHome, gUsers[i]),
                         PVServiceAccountRecordType);
    return r;
}

template <class F>
void await(F start) {
    // Turns an asynchronous call into a blocking one. The semaphore counts, so a callback that
    // fires before the wait is not lost; a start function that never calls done would block
    // forever. The callback holds its own reference to the semaphore.
    auto done = dispatch_semaphore_create(0);
    start([done] { dispatch_semaphore_signal(done); });
    dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
}

std::vector<CRRecordPtr> gRecords;

bool setUp() {
    // The temporary root, its configuration files and the environment come first, so that they are
    // in place when the defaults manager and the container are first used below.
    gRoot = std::make_unique<FKTemporaryDeviceRoot>("cloud-bench");
    gRoot->write("/etc/cirrak.conf", "account = bench\ndevice = hub\n");
    gRoot->write("/etc/log.conf", "stderr = 0\n");
    PVDCloudEnvironment::setCurrent(std::make_shared<BenchEnvironment>());
    auto info = PVPublicDBInfo::initWithServiceName("Service", kService);
    PVDDefaultsManager::sharedManager()->setObjectWithCustomClass(
        FKValue(FKArray{FKValue(std::static_pointer_cast<const FKObject>(info))}),
        kPublicDBDataDefaultsKey);
    gDatabase = PVDCirrakContainer()->privateCloudDatabase();
    gZone = CRRecordZoneID("BENCH", CRCurrentUserDefaultName);
    // The zone is saved before the records because their IDs refer to it.
    await([](auto done) {
        _saveRecordZone(gDatabase, CRRecordZone::initWithZoneID(gZone), "", nullptr,
                        [done](CRRecordZonePtr, FKErrorPtr) { done(); });
    });
    for (int i = 0; i < kEntries; ++i) gUsers.push_back(FKUUID::UUID().UUIDString());
    for (int i = 0; i < kEntries; ++i) gRecords.push_back(recordFor(i, "account"));
    await([](auto done) {
        modifyCRRecordWithRecordsToSave(gDatabase, gRecords, {}, false, "", nullptr,
                                        [done](auto, auto, FKErrorPtr) { done(); });
    });
    // This first fetch fills the cache with all the entries and stores the token, so that a timed
    // fetch later has just one change to bring in.
    await([](auto done) {
        fetchAllRecordsForRecordZoneID(gDatabase, gZone, {}, nullptr,
                                       [done](auto, FKErrorPtr) { done(); });
    });
    // The callbacks above drop their errors, so this count is what reveals a failed save or fetch:
    // anything but 1,000 cached records ends the set-up.
    if (PVDStoredRecordCache(*gDatabase).size() != kEntries) return false;

    // The reference's table: the cloud file's row shape with its change index.
    std::string path = gRoot->path() + "/raw.db";
    if (sqlite3_open(path.c_str(), &gRaw) != SQLITE_OK) return false;
    sqlite3_exec(gRaw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(gRaw,
                 "CREATE TABLE records(zone TEXT NOT NULL, name TEXT NOT NULL, enc BLOB, seq "
                 "INTEGER NOT NULL, PRIMARY KEY(zone, name));"
                 "CREATE INDEX records_by_seq ON records(zone, seq);",
                 nullptr, nullptr, nullptr);
    // Zone and name form the primary key, so inserting a known name replaces its row under a new
    // sequence number and the table stays at 1,000 rows.
    sqlite3_prepare_v2(gRaw, "INSERT OR REPLACE INTO records VALUES('BENCH', ?1, ?2, ?3)", -1,
                       &gInsert, nullptr);
    sqlite3_prepare_v2(gRaw,
                       "SELECT name, enc FROM records WHERE zone='BENCH' AND seq > ?1 ORDER BY seq",
                       -1, &gChanges, nullptr);
    // One transaction around the whole fill avoids a commit for each of the 1,000 rows. The rows
    // get the sequence numbers 1 to 1,000.
    sqlite3_exec(gRaw, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kEntries; ++i) {
        std::string blob(160, 'x');
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which matters for the blob because it is
        // destroyed at the end of each pass.
        sqlite3_bind_text(gInsert, 1, gRecords[i]->recordID().recordName().c_str(), -1,
                          SQLITE_TRANSIENT);
        sqlite3_bind_blob(gInsert, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(gInsert, 3, ++gSeq);
        sqlite3_step(gInsert);
        // The statement must be reset before new values can be bound to it in the next pass.
        sqlite3_reset(gInsert);
    }
    sqlite3_exec(gRaw, "COMMIT", nullptr, nullptr, nullptr);
    return true;
}

std::string suitePath() {
    return gRoot->path() + "/Library/Preferences/" + kProvisaUserDefaultsDomain + ".plist";
}

// One changed record, reached through the stored tokens.
void subject() {
    await([](auto done) {
        fetchAllRecordsForRecordZoneID(gDatabase, gZone, {}, nullptr,
                                       [done](auto, FKErrorPtr) { done(); });
    });
}

// The indexed query of that one change and an atomic replace of a file of the suite's size.
void reference(int64_t since, size_t bytes) {
    // After the fill the first change has since = 1,000 and gets number 1,001, so the query
    // returns that single row.
    sqlite3_bind_int64(gChanges, 1, since);
    size_t rows = 0;
    while (sqlite3_step(gChanges) == SQLITE_ROW) {
        // Reading the column and marking the result as used keeps the compiler from dropping work
        // whose value nobody needs.
        benchmark::DoNotOptimize(sqlite3_column_blob(gChanges, 1));
        ++rows;
    }
    sqlite3_reset(gChanges);
    benchmark::DoNotOptimize(rows);
    // The data goes to a second file that is then renamed over the target, so a reader would see
    // either the old content or the new, not a half-written file.
    std::string tmp = gRoot->path() + "/reference.tmp";
    std::string data(bytes, 'r');
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        benchmark::DoNotOptimize(::write(fd, data.data(), data.size()));
        ::close(fd);
        ::rename(tmp.c_str(), (gRoot->path() + "/reference.plist").c_str());
    }
}

// Times both sides for one change per pass and sums their times separately, so that the counters
// can show each side and their ratio.
void BM_OneChangeIntoTheCache(benchmark::State& state) {
    double subjectSeconds = 0, referenceSeconds = 0;
    for (auto _ : state) {
        // The change itself, not timed: one record in the cloud and one row in the table.
        size_t i = static_cast<size_t>(gRound % kEntries);
        // The round picks the record and is raised afterwards: round 0 changes record 0 to
        // "account-1", round 1 changes record 1 to "account-2". The registered 9 repetitions of 50
        // passes touch 450 of the 1,000 records, so none is changed twice.
        auto changed = gRecords[i]->copy();
        setRecordFieldForKey(*changed, MediaServiceAccountName,
                             FKValue("account-" + std::to_string(++gRound)));
        await([&](auto done) {
            gDatabase->saveRecord(changed, [done](CRRecordPtr, FKErrorPtr) { done(); });
        });
        // Taken before the insert below, so that the reference query finds exactly the row this
        // pass adds.
        int64_t since = gSeq;
        sqlite3_bind_text(gInsert, 1, changed->recordID().recordName().c_str(), -1,
                          SQLITE_TRANSIENT);
        std::string blob(160, 'y');
        sqlite3_bind_blob(gInsert, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(gInsert, 3, ++gSeq);
        sqlite3_step(gInsert);
        sqlite3_reset(gInsert);
        std::error_code ec;
        // The size is read anew in each pass, so the reference writes as many bytes as the suite
        // file holds just before the timed section.
        size_t bytes = std::filesystem::file_size(suitePath(), ec);
        if (ec) {
            state.SkipWithError("the suite file is not where it was expected");
            // SkipWithError only marks the run as failed, so the loop has to be left by hand.
            break;
        }

        auto t0 = std::chrono::steady_clock::now();
        subject();
        auto t1 = std::chrono::steady_clock::now();
        reference(since, bytes);
        auto t2 = std::chrono::steady_clock::now();
        subjectSeconds += std::chrono::duration<double>(t1 - t0).count();
        referenceSeconds += std::chrono::duration<double>(t2 - t1).count();
        // The reported time covers subject and reference together, from t0 to t2; the cost of each
        // side is found only in the counters.
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    // The summed seconds become milliseconds per pass: 0.1 s over 50 passes gives 2 ms.
    state.counters["subject_ms"] = benchmark::Counter(subjectSeconds * 1e3 / state.iterations());
    state.counters["reference_ms"] =
        benchmark::Counter(referenceSeconds * 1e3 / state.iterations());
    // The ratio compares the sums, so 0.10 s against 0.05 s gives 2. It reads 0 when no reference
    // time was collected, for instance after a skip in the first pass.
    state.counters["ratio"] =
        benchmark::Counter(referenceSeconds > 0 ? subjectSeconds / referenceSeconds : 0);
}

// Manual time is required because each pass contains untimed preparation. The added minimum and
// maximum show the spread over the repetitions, whose single results are not printed.
BENCHMARK(BM_OneChangeIntoTheCache)
    ->Repetitions(9)
    ->Iterations(50)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) {
                            return *std::min_element(v.begin(), v.end());
                        })
    ->ComputeStatistics("max", [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end());
    });

}  // namespace

int main(int argc, char** argv) {
    if (!setUp()) {
        std::fprintf(stderr, "Error: the benchmark's cloud could not be set up\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gRaw) sqlite3_close(gRaw);
    // _Exit runs no destructors of global objects, so the temporary root has to be released by
    // hand before it.
    gRoot.reset();
    std::_Exit(0);
}
