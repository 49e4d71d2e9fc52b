// The cloud framework against raw SQLite doing the same rows: 1,000 records saved in one modify
// operation, fetched by ID and change-synced, against one prepared statement in one transaction
// each (the same plain and sealed blobs); and a one-record save against one INSERT committed
// alone. Release build; the machine is shared, so subject and reference repetitions interleave
// and medians are compared.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cirrak/CRContainer.h"
#include "cirrak/CRDatabase.h"
#include "cirrak/operations/CRFetchRecordZoneChangesOperation.h"
#include "cirrak/operations/CRFetchRecordsOperation.h"
#include "cirrak/operations/CRModifyRecordsOperation.h"
#include "cirrak/server/Crypto.h"
#include "system/Dispatch.h"

namespace {

// Runs the same record work through the cloud operations and through prepared SQLite statements,
// then prints the ratio of the median times. main first makes a temporary root, the raw database,
// the container and its zones; the benchmarks then share these through globals. A batch iteration
// builds its records, saves them, reads them by name and reads them again by change position, and
// a count other than kBatch is reported as an error. RatioReporter keeps the medians as they are
// reported, and main divides them at the end.
constexpr int kBatch = 1000;
constexpr const char* kContainer = "com.korvane.bench";  // also in the reference's SQL
std::string gRoot;
CRContainerPtr gContainer;
sqlite3* gRaw = nullptr;
sqlite3_stmt* gInsert = nullptr;
sqlite3_stmt* gSelect = nullptr;
sqlite3_stmt* gChanges = nullptr;
// Shared by the four benchmarks and raised before each use, never reset, so names such as "c1-0",
// "r2-0" and "s3" do not repeat across iterations or repetitions.
int64_t gRound = 0;

// The batches' zone; single saves go to a zone of their own, so that each batch's sync brings
// exactly the batch.
constexpr const char* kBatchZone = "Bench";
constexpr const char* kSingleZone = "Single";
CRRecordZoneID zone(const char* name = kBatchZone) {
    return CRRecordZoneID(name, CRCurrentUserDefaultName);
}

// Both sides build their records here, so they pay the same cost. blobsFor archives the plain
// field "kind" by name but takes the encrypted values as a whole: a new plain field has to be
// added there too, a new encrypted one does not.
CRRecordPtr makeRecord(const std::string& name, const char* zoneName = kBatchZone) {
    auto r = std::make_shared<CRRecord>("Service", CRRecordID(name, zone(zoneName)));
    r->setObject("kind", FKValue("service"));
    r->encryptedValues().setObject("MediaServiceIdentifier", FKValue(FKUUID::UUID().UUIDString()));
    r->encryptedValues().setObject("MediaServiceAccountName", FKValue("someone@example.com"));
    r->encryptedValues().setObject("MediaServiceAuthCredential", FKValue(FKData(96, 0x5a)));
    return r;
}

// Turns an asynchronous call into a blocking one. Callers' callbacks write to locals by reference,
// which holds only because this does not return before done is called; done must therefore come
// last, and on every path, or the wait never ends.
template <class F>
void await(F start) {
    auto done = dispatch_semaphore_create(0);
    start([done] { dispatch_semaphore_signal(done); });
    dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
}

// The data a record's sealed values are bound to, of the server's form.
std::string rowData(const std::string& zoneName, const std::string& name) {
    // blobsFor seals with this string and readRow opens with it, so both must build it from the
    // same parts, for example "record|com.korvane.bench|1|alice|Bench|r2-0".
    return std::string("record|") + kContainer + "|1|alice|" + zoneName + "|" + name;
}

// The blobs the server stores for one record of makeRecord's shape.
struct Blobs {
    FKData plain, sealed;
};
Blobs blobsFor(const CRRecord& r, const cirrak::Key& key) {
    Blobs b;
    b.plain = *FKKeyedArchiver::archivedDataWithRootObject(
        FKValue(FKDictionary{{"kind", r.objectForKey("kind")}}), true);
    FKData clear =
        *FKKeyedArchiver::archivedDataWithRootObject(FKValue(r.encryptedValues().values()), true);
    b.sealed = cirrak::seal(
        key, rowData(r.recordID().zoneID().zoneName(), r.recordID().recordName()), clear);
    return b;
}

// The row the server stores for such a record: the same container, owner and creator (a user
// record name of the server's length), a change tag of its form and real dates, so that both
// sides write rows of the same size.
const std::string kCreator = "_" + std::string(32, 'a');
// Binds by parameter number, which is not the column order: ?1 is the name, ?5 the zone, and ?7
// fills both the created and the modified column. All eight are bound on each call, so nothing is
// left over from the row before.
void rawInsert(sqlite3_stmt* st, const char* zoneName, const std::string& name, const Blobs& b,
               int64_t seq) {
    char tag[32];
    // The sequence number in hexadecimal: 2001 gives "7d1". Even a full 64-bit value needs only 16
    // digits, well within the buffer.
    std::snprintf(tag, sizeof tag, "%llx", static_cast<unsigned long long>(seq));
    const double now = FKDate::date().timeIntervalSinceReferenceDate();
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the zone name must
    // outlive the step; the callers pass constants.
    sqlite3_bind_text(st, 5, zoneName, -1, SQLITE_STATIC);
    sqlite3_bind_blob(st, 2, b.plain.data(), static_cast<int>(b.plain.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 3, b.sealed.data(), static_cast<int>(b.sealed.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 4, seq);
    sqlite3_bind_text(st, 6, tag, -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 7, now);
    sqlite3_bind_text(st, 8, kCreator.c_str(), -1, SQLITE_STATIC);
    // Without an open transaction this step also commits the row, which is what the single-insert
    // benchmark measures. The reset after it lets the statement be bound again.
    sqlite3_step(st);
    sqlite3_reset(st);
}

FKData column(sqlite3_stmt* st, int col) {
    // SQLite gives a null pointer for NULL and for a zero-length blob; both come back as empty
    // data.
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, col));
    return p ? FKData(p, p + sqlite3_column_bytes(st, col)) : FKData{};
}

// What the subject hands back for a fetched or synced row: its plain fields as stored and its
// encrypted ones opened (the server opens them before it answers).
bool readRow(sqlite3_stmt* st, const std::string& name, int plainColumn, const cirrak::Key& key) {
    // The sealed blob must be in the column right after the plain one: 0 and 1 in gSelect, 1 and 2
    // in gChanges. Only rows of the batch zone can be read, since that zone is part of the bound
    // data.
    FKData plain = column(st, plainColumn);
    std::optional<FKData> clear =
        cirrak::open(key, rowData(kBatchZone, name), column(st, plainColumn + 1));
    // A row that is empty or does not open gives false, adds nothing to the caller's count and so
    // ends in "wrong counts".
    return !plain.empty() && clear && !clear->empty();
}

void BM_CirrakBatch(benchmark::State& state) {
    auto db = gContainer->privateCloudDatabase();
    // The zone's position before each batch, so the sync brings exactly the batch: each
    // iteration's sync hands the next one its token.
    static CRServerChangeTokenPtr token = [&] {
        CRServerChangeTokenPtr t;
        await([&](auto done) {
            auto op = std::make_shared<CRFetchRecordZoneChangesOperation>(
                std::vector<CRRecordZoneID>{zone()});
            op->setRecordZoneFetchCompletionBlock([&](const CRRecordZoneID&,
                                                      CRServerChangeTokenPtr next, const FKData&,
                                                      bool, FKErrorPtr) { t = next; });
            // done is captured by value because the enclosing lambda returns once the operation is
            // added, and its parameter would be gone when the callback runs. The await locals may
            // be captured by reference, as await is still waiting.
            op->setFetchRecordZoneChangesCompletionBlock([done](FKErrorPtr) { done(); });
            db->addOperation(op);
        });
        return t;
    }();
    for (auto _ : state) {
        std::vector<CRRecordPtr> records;
        std::vector<CRRecordID> ids;
        std::string prefix = "c" + std::to_string(++gRound) + "-";
        for (int i = 0; i < kBatch; ++i) {
            records.push_back(makeRecord(prefix + std::to_string(i)));
            ids.push_back(records.back()->recordID());
        }
        await([&](auto done) {
            auto op =
                std::make_shared<CRModifyRecordsOperation>(records, std::vector<CRRecordID>{});
            op->setModifyRecordsCompletionBlock([done](auto&, auto&, FKErrorPtr e) {
                // A failed save is only printed; done is still called so that the wait ends, and
                // the counts below decide the outcome.
                if (e) std::fprintf(stderr, "save failed: %s\n", e->description().c_str());
                done();
            });
            db->addOperation(op);
        });
        size_t fetched = 0, synced = 0;
        await([&](auto done) {
            auto op = std::make_shared<CRFetchRecordsOperation>(ids);
            op->setFetchRecordsCompletionBlock([&, done](const auto& found, FKErrorPtr) {
                fetched = found.size();
                done();
            });
            db->addOperation(op);
        });
        await([&](auto done) {
            std::map<CRRecordZoneID, CRFetchRecordZoneChangesConfigurationPtr> configs;
            configs[zone()] = std::make_shared<CRFetchRecordZoneChangesConfiguration>();
            // zone() builds a new ID each time, but the map compares by value, so this reaches the
            // entry made on the line before.
            configs[zone()]->setPreviousServerChangeToken(token);
            auto op = std::make_shared<CRFetchRecordZoneChangesOperation>(
                std::vector<CRRecordZoneID>{zone()}, configs);
            // Counts only changes that arrive with a record; one reported without a record adds
            // nothing.
            op->setRecordWasChangedBlock(
                [&](const CRRecordID&, CRRecordPtr r, FKErrorPtr) { synced += r != nullptr; });
            op->setRecordZoneFetchCompletionBlock([&](const CRRecordZoneID&,
                                                      CRServerChangeTokenPtr next, const FKData&,
                                                      bool, FKErrorPtr) { token = next; });
            op->setFetchRecordZoneChangesCompletionBlock([done](FKErrorPtr) { done(); });
            db->addOperation(op);
        });
        // Too many synced records fail as well as too few, so a token that did not move past the
        // last batch shows up here.
        if (fetched != kBatch || synced != kBatch) state.SkipWithError("wrong counts");
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_RawBatch(benchmark::State& state) {
    // A new key for each run of the function. Rows left by earlier runs were sealed with other
    // keys, but the name lookups and the sequence limit below keep them from being read.
    cirrak::Key key = cirrak::randomKey();
    for (auto _ : state) {
        // The subject builds and seals its records inside the timing; so does the reference.
        std::vector<std::pair<std::string, Blobs>> rows;
        std::string prefix = "r" + std::to_string(++gRound) + "-";
        for (int i = 0; i < kBatch; ++i) {
            auto r = makeRecord(prefix + std::to_string(i));
            rows.push_back({r->recordID().recordName(), blobsFor(*r, key)});
        }
        // One transaction around all inserts, so the batch is committed once and not row by row;
        // IMMEDIATE takes the write lock at the start.
        sqlite3_exec(gRaw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        // Round 2 starts at 2000 and writes 2001 to 3000. The change query asks for seq > 2000,
        // and no earlier round got past 2000, so it returns exactly this batch.
        int64_t seq = gRound * kBatch;
        for (auto& [name, b] : rows) rawInsert(gInsert, kBatchZone, name, b, ++seq);
        sqlite3_exec(gRaw, "COMMIT", nullptr, nullptr, nullptr);
        size_t fetched = 0, synced = 0;
        // Puts the lookups in one read transaction, instead of one for each SELECT.
        sqlite3_exec(gRaw, "BEGIN", nullptr, nullptr, nullptr);
        for (auto& [name, b] : rows) {
            sqlite3_bind_text(gSelect, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(gSelect) == SQLITE_ROW) fetched += readRow(gSelect, name, 0, key);
            sqlite3_reset(gSelect);
        }
        sqlite3_exec(gRaw, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_exec(gRaw, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_int64(gChanges, 1, gRound * kBatch);
        // The name is copied into a std::string for the call before readRow fetches the blob
        // columns.
        while (sqlite3_step(gChanges) == SQLITE_ROW)
            synced += readRow(
                gChanges, reinterpret_cast<const char*>(sqlite3_column_text(gChanges, 0)), 1, key);
        // The statement has to be reset before the next iteration can bind a new limit to it.
        sqlite3_reset(gChanges);
        sqlite3_exec(gRaw, "COMMIT", nullptr, nullptr, nullptr);
        if (fetched != kBatch || synced != kBatch) state.SkipWithError("wrong counts");
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_CirrakSingleSave(benchmark::State& state) {
    auto db = gContainer->privateCloudDatabase();
    for (auto _ : state) {
        auto r = makeRecord("s" + std::to_string(++gRound), kSingleZone);
        // The record is built and saved inside the timing, one at a time: the next iteration
        // starts only after the completion was called.
        await([&](auto done) { db->saveRecord(r, [done](CRRecordPtr, FKErrorPtr) { done(); }); });
    }
}

void BM_RawSingleInsert(benchmark::State& state) {
    cirrak::Key key = cirrak::randomKey();
    for (auto _ : state) {
        auto r = makeRecord("s" + std::to_string(++gRound), kSingleZone);
        // No BEGIN here, so each insert is a transaction of its own. Building and sealing the
        // record are timed too, as in the batch.
        rawInsert(gInsert, kSingleZone, r->recordID().recordName(), blobsFor(*r, key),
                  gRound * kBatch);
    }
}

// Wall-clock time is needed because the operations run on other queues while this thread waits;
// its own CPU time would leave out most of their work. The repetitions supply the median that
// RatioReporter picks up.
BENCHMARK(BM_CirrakBatch)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawBatch)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// Microseconds here and milliseconds for the batches; the two sides of a ratio must use the same
// unit, as the reported times are divided as they are.
BENCHMARK(BM_CirrakSingleSave)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSingleInsert)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Picks the median out of the aggregate runs, then passes all runs on so that the usual
    // console table still appears. The key is the bare function name, without the suffixes for
    // repetitions and real time, so main can look it up as "BM_RawBatch".
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.aggregate_name == "median")
                times[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

// Gives false when the database cannot be opened or a statement cannot be prepared. The table must
// be created before the statements, which are compiled against it; a failed CREATE therefore shows
// up as a failed prepare.
bool openRaw(const std::string& path) {
    if (sqlite3_open(path.c_str(), &gRaw) != SQLITE_OK) return false;
    sqlite3_exec(gRaw, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(gRaw, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(gRaw, 15000);
    // The same row shape and key as the cloud file's records.
    sqlite3_exec(
        gRaw,
        "CREATE TABLE records(container TEXT NOT NULL, env INTEGER NOT NULL, owner TEXT NOT NULL, "
        "zone TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL, tag TEXT NOT NULL, created "
        "REAL "
        "NOT NULL, modified REAL NOT NULL, creator TEXT NOT NULL, plain BLOB, enc BLOB, seq "
        "INTEGER NOT "
        "NULL, PRIMARY KEY(container, env, owner, zone, name));"
        "CREATE INDEX records_by_seq ON records(container, env, owner, zone, seq);",
        nullptr, nullptr, nullptr);
    // The literal container, environment and owner repeat what rowData builds, so the three change
    // together. The index on seq starts with the columns the change query fixes, which lets that
    // query read its rows already in order.
    return sqlite3_prepare_v2(
               gRaw,
               "INSERT OR REPLACE INTO records VALUES('com.korvane.bench', 1, 'alice', ?5, ?1, "
               "'Service', ?6, ?7, ?7, ?8, ?2, ?3, ?4)",
               -1, &gInsert, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(
               gRaw,
               "SELECT plain, enc, tag, type FROM records WHERE container='com.korvane.bench' AND "
               "env=1 AND "
               "owner='alice' AND zone='Bench' AND name=?1",
               -1, &gSelect, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(gRaw,
                              "SELECT name, plain, enc FROM records WHERE "
                              "container='com.korvane.bench' AND env=1 AND "
                              "owner='alice' AND zone='Bench' AND seq > ?1 ORDER BY seq",
                              -1, &gChanges, nullptr) == SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/cirrak-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    gRoot = pattern;
    setenv("NERITH_ROOT", gRoot.c_str(), 1);
    std::filesystem::create_directories(gRoot + "/etc");
    // The temporary stream is closed at the end of this statement, so the configuration is on disk
    // before the container is created below.
    std::ofstream(gRoot + "/etc/cirrak.conf") << "account = alice\ndevice = bench\n";
    if (!openRaw(gRoot + "/raw.db")) return 1;
    gContainer = CRContainer::containerWithIdentifier(kContainer);
    // Both zones are saved, one after the other, before any benchmark writes records into them.
    for (const char* name : {kBatchZone, kSingleZone}) {
        await([&](auto done) {
            gContainer->privateCloudDatabase()->saveRecordZone(
                CRRecordZone::initWithZoneID(zone(name)),
                [done](CRRecordZonePtr, FKErrorPtr) { done(); });
        });
    }
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    // Goes in after the program name, which must stay the first argument.
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark that did not run, for example because a filter left it out, has no entry and
    // reads as 0, so the ratio is 0.00 and nothing is divided by zero. Medians of 30 and 20 ms
    // give 1.50x.
    auto ratio = [&](const char* a, const char* b) {
        return reporter.times[b] > 0 ? reporter.times[a] / reporter.times[b] : 0.0;
    };
    std::printf(
        "1,000 records saved + fetched + synced / raw SQLite (medians): %.2fx (target <= 2x)\n",
        ratio("BM_CirrakBatch", "BM_RawBatch"));
    std::printf("one-record save / one INSERT committed alone (medians): %.2fx (target <= 1.5x)\n",
                ratio("BM_CirrakSingleSave", "BM_RawSingleInsert"));
    // Statements are finalized first because sqlite3_close refuses to close a connection that
    // still has some.
    sqlite3_finalize(gInsert);
    sqlite3_finalize(gSelect);
    sqlite3_finalize(gChanges);
    sqlite3_close(gRaw);
    std::error_code ec;
    // The raw database lies in this directory too, so it is closed before the removal. With the
    // error code a failed removal does not throw, and the exit status stays 0.
    std::filesystem::remove_all(gRoot, ec);
    return 0;
}
