// The file-per-record cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "TallyidTestSupport.h"
#include "cache/CRRecord+SyncState.h"
#include "cache/LGIDCirrakLocalDB.h"
#include "cirrak/CRConstants.h"
#include "environment/LGConstants.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKKeyedArchiver.h"

namespace {

// Checks the on-disk cache both through its own calls and by looking at or altering its files
// directly. A record's file name is its record name plus a suffix, ".local" while it waits to be
// synchronized and ".cloud" afterwards, and the pending list follows from that. Side files in the
// same directory hold the sync status, the user and the need to fetch. Much of the suite rewrites
// files behind the cache's back, since a read must reflect what is on disk now and never an older
// value kept in memory.
const CRRecordZoneID kZone("LG_IDZone", CRCurrentUserDefaultName);

class LocalDB : public TallyidTest {
  protected:
    // The base class prepares the root directory first, because opening the cache creates
    // directories below it. A failed assertion here keeps the test body from running with a null
    // db_.
    void SetUp() override {
        TallyidTest::SetUp();
        FKErrorPtr error;
        db_ = LGIDCirrakLocalDB::initWithContainerIdentifier("com.example.app", "LG_IDSecret",
                                                             kZone, &error);
        ASSERT_TRUE(db_) << (error ? error->description() : "");
    }

    // The synchronized flag decides which of the two file forms a write produces. The secret value
    // goes in through its own setter, not setObject, so that it can stay out of the record's
    // description.
    CRRecordPtr record(const std::string& name, bool synchronized) {
        auto r = std::make_shared<CRRecord>("LG_IDSecret", CRRecordID(name, kZone));
        r->setObject("namespace", FKValue("ns"));
        r->setObject("secretKey", FKValue("1a"));
        r->setObject("expiration", FKValue(FKDate(1000)));
        lg_setSecretValue(*r, "SECRET-VALUE");
        lg_setSynchronized(*r, synchronized);
        return r;
    }

    // Includes side files as well as records, so comparing with an exact set also catches
    // leftovers.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(db_->pathURL()))
            names.insert(e.path().filename().string());
        return names;
    }

    std::shared_ptr<LGIDCirrakLocalDB> db_;
};

TEST_F(LocalDB, RecordsMoveBetweenTheirTwoForms) {
    EXPECT_EQ(
        db_->pathURL(),
        rootPath() + "/var/mobile/Library/com.korvane.Tallyid/MetricsIdentifiers/com.example.app");
    FKErrorPtr error;
    ASSERT_TRUE(db_->writeRecord(record("LG_IDa", false), &error));
    EXPECT_EQ(files(), (std::set<std::string>{"LG_IDa.local"}));
    ASSERT_EQ(db_->pendingRecordIDs().size(), 1u);
    EXPECT_EQ(db_->pendingRecordIDs()[0], CRRecordID("LG_IDa", kZone));
    // Writing the same name as synchronized replaces the ".local" file instead of adding a second
    // one, which also takes the record off the pending list.
    ASSERT_TRUE(db_->writeRecord(record("LG_IDa", true), &error));
    EXPECT_EQ(files(), (std::set<std::string>{"LG_IDa.cloud"}));
    EXPECT_TRUE(db_->pendingRecordIDs().empty());

    auto back = db_->recordWithID(CRRecordID("LG_IDa", kZone), &error);
    ASSERT_TRUE(back);
    EXPECT_TRUE(lg_isSynchronized(*back));
    EXPECT_EQ(lg_secretValue(*back), "SECRET-VALUE");
    EXPECT_EQ(back->objectForKey("secretKey"), FKValue("1a"));
    EXPECT_EQ(back->objectForKey("expiration"), FKValue(FKDate(1000)));
    // Descriptions tend to end up in logs, so the secret must not show there.
    EXPECT_EQ(back->description().find("SECRET"), std::string::npos);

    EXPECT_FALSE(db_->recordWithID(CRRecordID("LG_IDnone", kZone), &error));
    // A missing record is a null result without an error, so callers must look at the error to
    // tell absence from failure.
    EXPECT_FALSE(error);
    // Deleting a record that does not exist counts as success.
    EXPECT_TRUE(db_->deleteRecordWithID(CRRecordID("LG_IDnone", kZone), &error));
    EXPECT_TRUE(db_->deleteRecordWithID(CRRecordID("LG_IDa", kZone), &error));
    EXPECT_TRUE(files().empty());
}

// Gives a file a modification time well in the past, as files have that were written earlier.
void backdate(const std::string& path) {
    // utimensat takes the access time in slot 0 and the modification time in slot 1. Both start as
    // now, and only the modification time moves back 60 seconds, far enough that a later write
    // cannot share its timestamp.
    struct timespec times[2]{};
    clock_gettime(CLOCK_REALTIME, &times[1]);
    times[0] = times[1];
    times[1].tv_sec -= 60;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void overwriteInPlace(const std::string& path, const FKData& data) {
    // Opening for both input and output neither truncates nor creates the file, so it stays the
    // same file, and with data of equal length the same size too. Shorter data would leave the old
    // tail behind. The bytes reach the disk when the stream closes at the end of the function.
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(out) << path;
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

TEST_F(LocalDB, ReadsFollowTheFilesAndGiveCopies) {
    const CRRecordID id("LG_IDa", kZone);
    const std::string path = db_->pathURL() + "/LG_IDa.cloud";
    ASSERT_TRUE(db_->writeRecord(record("LG_IDa", true), nullptr));
    // Makes the file look settled before the first read, the case in which a remembered copy is
    // most likely to serve the second.
    backdate(path);
    auto first = db_->recordWithID(id, nullptr);
    ASSERT_TRUE(first);
    // Changes a field, the secret and the flag on the returned record. None may show in the next
    // read, or one caller's edits would leak to another through the cache.
    first->setObject("secretKey", FKValue("changed"));
    lg_setSecretValue(*first, "CHANGED");
    lg_setSynchronized(*first, false);
    auto second = db_->recordWithID(id, nullptr);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->objectForKey("secretKey"), FKValue("1a"));
    EXPECT_EQ(lg_secretValue(*second), "SECRET-VALUE");
    EXPECT_TRUE(lg_isSynchronized(*second));

    // Files changed by someone else after they were read: each read sees the change.
    auto withSecret = [&](const std::string& secret) {
        auto r = record("LG_IDa", true);
        lg_setSecretValue(*r, secret);
        // Encodes with the cache's own encoder, so the bytes are a valid record. The secrets used
        // below differ only in their last letter, so their length gives no hint of a change.
        return *LGIDCirrakLocalDB::encodeRecord(*r);
    };
    struct Change {
        std::string what;
        bool oldFile;  // the file was last written long before the read
        std::function<void()> make;
    };
    // The cases differ in what a file check could notice: the modification time, only the content,
    // a new file under the same name, a new directory under the same path, or a write made by the
    // cache itself.
    const std::vector<Change> changes{
        {"rewritten in place, same size", true,
         [&] { overwriteInPlace(path, withSecret("SECRET-VALUX")); }},
        {"written, read and rewritten in place at once", false,
         [&] { overwriteInPlace(path, withSecret("SECRET-VALUW")); }},
        {"replaced by another file", true,
         [&] { ASSERT_TRUE(FKWriteFileAtomically(path, withSecret("SECRET-VALUY"), 0600)); }},
        {"its directory replaced by another one", true,
         [&] {
             // The new directory and file have the same paths as the old ones. A cache that held
             // on to the old directory would keep finding the moved file, or nothing after its
             // removal.
             const std::string dir = db_->pathURL();
             std::filesystem::rename(dir, dir + ".old");
             std::filesystem::create_directory(dir);
             ASSERT_TRUE(FKWriteFileAtomically(path, withSecret("SECRET-VALUT"), 0600));
             std::filesystem::remove_all(dir + ".old");
         }},
        {"written through the cache", true, [&] {
             auto r = record("LG_IDa", true);
             lg_setSecretValue(*r, "SECRET-VALUZ");
             ASSERT_TRUE(db_->writeRecord(r, nullptr));
         }}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        // An old file gets a modification time a minute back, so the change is visible in its
        // timestamp. Otherwise the file is written immediately before the read, and the next write
        // may fall on the same timestamp with the same size: "...V" becomes "...W" with nothing
        // but the content to show it.
        if (change.oldFile)
            backdate(path);
        else
            overwriteInPlace(path, withSecret("SECRET-VALUV"));
        // Reads once to let the cache remember the record; the next line reads again and takes the
        // value a remembered copy would give.
        ASSERT_TRUE(db_->recordWithID(id, nullptr));
        const std::string before = *lg_secretValue(*db_->recordWithID(id, nullptr));
        change.make();
        auto after = db_->recordWithID(id, nullptr);
        ASSERT_TRUE(after);
        EXPECT_NE(lg_secretValue(*after), before);
        // The common part, "SECRET-VALU", is 11 characters long. Checking it shows that the new
        // value is a properly decoded secret and not just something different.
        EXPECT_EQ(lg_secretValue(*after)->substr(0, 11), "SECRET-VALU");
    }
    // Removed directly, not through the cache, after several reads have had the chance to be
    // remembered.
    ASSERT_EQ(unlink(path.c_str()), 0);
    FKErrorPtr error;
    EXPECT_FALSE(db_->recordWithID(id, &error)) << "a removed file is no record";
    EXPECT_FALSE(error);

    // Side files too.
    db_->setSyncStatusCode(std::string("Ready"));
    backdate(db_->pathURL() + "/SyncEngineStatus");
    EXPECT_EQ(db_->syncStatusCode(), "Ready");
    // "Busy!" has five bytes like "Ready", so the in-place write replaces the whole content and
    // leaves the size unchanged.
    overwriteInPlace(db_->pathURL() + "/SyncEngineStatus", FKData{'B', 'u', 's', 'y', '!'});
    EXPECT_EQ(db_->syncStatusCode(), "Busy!");
}

TEST_F(LocalDB, FilesAndDirectoriesArePrivate) {
    ASSERT_TRUE(db_->writeRecord(record("LG_IDa", false), nullptr));
    db_->setSyncStatusCode(std::string("Ready"));
    struct stat st {};
    ASSERT_EQ(stat((db_->pathURL() + "/LG_IDa.local").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((db_->pathURL() + "/SyncEngineStatus").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Climbs from the container's directory up to, but not including, Library: three directories,
    // which are the container's, MetricsIdentifiers and the data directory.
    for (std::string dir = db_->pathURL(); dir != rootPath() + "/var/mobile/Library";
         dir = std::filesystem::path(dir).parent_path().string()) {
        ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
}

TEST_F(LocalDB, SideFilesAndUserChanges) {
    // With no status file yet, the status reads as "Starting".
    EXPECT_EQ(db_->syncStatusCode(), "Starting");
    EXPECT_FALSE(db_->userRecordIDName());
    EXPECT_TRUE(db_->pendingRecordIDs().empty());
    // True means the user changed and the cache was emptied. Going from no user to the first one
    // counts as a change and asks for a fetch.
    ASSERT_TRUE(db_->setUserRecordIDName(std::string("_u1")));
    EXPECT_TRUE(db_->needsFetchRecords());
    EXPECT_EQ(db_->userRecordIDName(), "_u1");
    EXPECT_TRUE(db_->pendingRecordIDs().empty()) << "side files are no records";
    ASSERT_TRUE(db_->writeRecord(record("LG_IDa", false), nullptr));
    EXPECT_FALSE(db_->setUserRecordIDName(std::string("_u1"))) << "the same user keeps the cache";
    EXPECT_TRUE(files().count("LG_IDa.local"));
    // Clears the flag first, so the NeedsFetch file expected below can only come from the switch
    // to the second user.
    db_->setNeedsFetchRecords(false);
    ASSERT_TRUE(db_->setUserRecordIDName(std::string("_u2")));
    // The first user's unsynchronized record is dropped as well, so one user's records never carry
    // over to the next.
    EXPECT_EQ(files(), (std::set<std::string>{"NeedsFetch", "UserRecordID"}));
    // Signing out removes everything, the two side files included, since there is no user left to
    // fetch for.
    ASSERT_TRUE(db_->setUserRecordIDName(std::nullopt));
    EXPECT_TRUE(files().empty());
}

TEST_F(LocalDB, UnreadableAndForeignFilesReadAsEmptyUnsynchronizedRecords) {
    // A well-formed record of the wrong type, so it must be turned down for its type and not for
    // damaged bytes.
    auto foreign = std::make_shared<CRRecord>("OtherType", CRRecordID("LG_IDb", kZone));
    auto data = LGIDCirrakLocalDB::encodeRecord(*foreign);
    ASSERT_TRUE(data);
    for (const auto& [what, bytes] : std::vector<std::pair<std::string, FKData>>{
             {"another type", *data}, {"garbage", FKData{1, 2, 3}}}) {
        SCOPED_TRACE(what);
        // Writes raw bytes under a chosen file name, past the record encoder, which is how damaged
        // or foreign content gets in place.
        ASSERT_TRUE(db_->writeDataForName(bytes, "LG_IDb.cloud", nullptr));
        auto r = db_->recordWithID(CRRecordID("LG_IDb", kZone), nullptr);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->recordType(), "LG_IDSecret");
        // The ".cloud" suffix alone does not make a record synchronized: content that cannot be
        // used overrides it.
        EXPECT_FALSE(lg_isSynchronized(*r));
        EXPECT_FALSE(lg_secretValue(*r));
    }
    EXPECT_TRUE(db_->allRecords().empty());

    // A field of another class is absent; the fields after it still read.
    struct Other final : FKObject {
        std::string className() const override { return "LocalDBTestsOther"; }
    };
    // Registered so that the archiver can write the object and the decoder knows its class. The
    // field is then refused because the class is not the expected one, not because it is unknown.
    FKRegisterSecureCodingClass(
        "LocalDBTestsOther", [](const FKObject&, FKCoder&) {},
        [](FKDecoder&) -> FKObjectPtr { return std::make_shared<Other>(); });
    // A record file is an archive within an archive: the system fields are encoded on their own
    // and stored as data under "systemFields", next to the plain fields. Building it by hand
    // allows field types that the normal encoder would not be given.
    FKKeyedArchiver system;
    CRRecord("LG_IDSecret", CRRecordID("LG_IDb", kZone)).encodeSystemFieldsWithCoder(system);
    FKKeyedArchiver archiver;
    archiver.encodeObject(FKValue(*system.encodedData()), "systemFields");
    archiver.encodeObject(FKValue(std::make_shared<const Other>()), "namespace");
    archiver.encodeObject(FKValue(5), "secretKey");
    // Placed after the two unusable fields, so reading it shows that they did not stop the
    // decoding.
    archiver.encodeObject(FKValue("kept"), "secretValue");
    auto plain = archiver.encodedData();
    ASSERT_TRUE(plain);
    ASSERT_TRUE(db_->writeDataForName(*plain, "LG_IDb.cloud", nullptr));
    auto mixed = db_->recordWithID(CRRecordID("LG_IDb", kZone), nullptr);
    ASSERT_TRUE(mixed);
    // With readable system fields of the right type, the ".cloud" form counts as synchronized
    // again, even though two fields are missing.
    EXPECT_TRUE(lg_isSynchronized(*mixed));
    EXPECT_TRUE(mixed->objectForKey("namespace").isNone());
    EXPECT_TRUE(mixed->objectForKey("secretKey").isNone()) << "a number is no key";
    EXPECT_EQ(lg_secretValue(*mixed), "kept");
}

TEST_F(LocalDB, ContainersThatAreNoSinglePathComponentAreRefused) {
    // A file outside the cache that must survive, showing that refused names had no effect on it.
    std::filesystem::create_directories(rootPath() + "/elsewhere");
    std::ofstream(rootPath() + "/elsewhere/keep") << "x";
    // Covers the dot names, the empty name, names with slashes, a space, and a letter outside
    // ASCII written as its two UTF-8 bytes. The identifier becomes a directory name, so a slash or
    // ".." would lead out of the cache's own directory.
    for (const char* bad : {"..", ".", "", "../../../elsewhere", "a/b", "com.example/../..",
                            "com example", "com.korvane.\xc3\xa9"}) {
        SCOPED_TRACE(bad);
        FKErrorPtr error;
        EXPECT_FALSE(
            LGIDCirrakLocalDB::initWithContainerIdentifier(bad, "LG_IDSecret", kZone, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "LGError");
        EXPECT_NE(error->localizedDescription().find("localDataPath is not valid"),
                  std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::exists(rootPath() + "/elsewhere/keep"));
    // Dots and hyphens inside a name are fine; only the forms above are turned down.
    EXPECT_TRUE(
        LGIDCirrakLocalDB::isValidContainerIdentifier("com.korvane.zqm-ae.ledgra.identifiers"));
}

TEST_F(LocalDB, ADirectoryThatCannotBeMadeFailsConstruction) {
    std::string base = LGFrameworkEnvironment::sharedEnvironment()->localDataPath();
    // MetricsIdentifiers already exists because SetUp opened a cache there. A plain file in the
    // way makes directory creation fail even for a privileged user, whom permission bits might not
    // stop.
    std::ofstream(base + "/MetricsIdentifiers/blocked") << "a file where the directory goes";
    FKErrorPtr error;
    EXPECT_FALSE(
        LGIDCirrakLocalDB::initWithContainerIdentifier("blocked", "LG_IDSecret", kZone, &error));
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find("Application doesn't have write access to"),
              std::string::npos);
}

}  // namespace
