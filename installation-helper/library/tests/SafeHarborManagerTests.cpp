/*
 * Checks the conversion of a staged directory tree into a live container, and the refusals that
 * stop it. The fixture builds a source with a Container part and an Info part, create runs the
 * manager on it, and the tests inspect the resulting paths below a temporary device root. A
 * successful run consumes the source, so a test that goes on afterwards has to build it again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ZTSafeHarborManager.h"
#include "fundra/DeviceRoot.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKPropertyListSerialization.h"
#include "inventra/ZTDaemonConfiguration.h"
#include "inventra/ZTDataContainer.h"
#include "sysvora/SysvoraTesting.h"

namespace fs = std::filesystem;

namespace {

class SafeHarborTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The root member is constructed before this runs, so the configuration is reloaded with
        // the temporary device root already in place.
        ZTDaemonConfiguration::reloadForTesting();
        source_ = root_.path() + "/staged/content";
        fs::create_directories(source_ + "/Container/Documents");
        fs::create_directories(source_ + "/Container/Library");
        // Unlisted and loose-file below are there to be left behind for class 2 and moved for
        // class 7.
        fs::create_directories(source_ + "/Container/Unlisted");
        // A directory under the name of the metadata file. The live container must have a regular
        // file there, which shows that this entry was not carried over.
        fs::create_directories(source_ + "/Container/.com.korvane.contorra.metadata.plist");
        fs::create_directories(source_ + "/Info");
        std::ofstream(source_ + "/Container/Documents/a") << "a";
        std::ofstream(source_ + "/Container/loose-file") << "f";
        ASSERT_TRUE(FKPropertyListWriteFile(source_ + "/Info/Info.plist",
                                            FKValue(FKDictionary{{"Name", FKValue("App")}}),
                                            FKPropertyListFormat::XML));
    }
    void TearDown() override { ZTDaemonConfiguration::reloadForTesting(); }

    // Returns null on success. Each call also checks that the boolean result and the error agree,
    // so tests need to look at the error alone.
    FKErrorPtr create(uint64_t type, bool hasSymlinks = false, const std::string& id = "com.app") {
        FKErrorPtr error;
        bool ok = ZTSafeHarborManager::defaultManager()->fromZTH_createSafeHarborWithIdentifier(
            id, "", type, FKURL::fileURLWithPath(source_, true), hasSymlinks, &error);
        EXPECT_EQ(ok, error == nullptr);
        return error;
    }
    // For type 2 and the default id this gives /var/mobile/Containers/2/default/com.app below the
    // device root.
    std::string live(uint64_t type, const std::string& id = "com.app") {
        return FKDevicePath("/var/mobile/Containers/" + std::to_string(type) + "/default/" + id);
    }
    // Counts what is left in the staging area. The error code forms do not throw for a missing
    // directory, so that case counts as 0.
    static size_t temporaries() {
        std::error_code ec;
        size_t n = 0;
        for (fs::directory_iterator it(FKDevicePath("/var/mobile/Containers/.temporary"), ec), end;
             !ec && it != end; it.increment(ec)) {
            ++n;
        }
        return n;
    }

    FKTemporaryDeviceRoot root_{"zt-safeharbor"};
    std::string source_;
};

TEST_F(SafeHarborTest, MovesAllowedDirectoriesAndGoesLive) {
    ASSERT_EQ(create(2), nullptr);
    std::string container = live(2);
    EXPECT_TRUE(fs::exists(container + "/Documents/a"));
    EXPECT_TRUE(fs::exists(container + "/Library"));
    EXPECT_TRUE(fs::exists(container + "/tmp"));  // default structure
    EXPECT_FALSE(fs::exists(container + "/Unlisted"));
    EXPECT_FALSE(fs::exists(container + "/loose-file"));
    EXPECT_TRUE(fs::is_regular_file(container + "/.com.korvane.contorra.metadata.plist"));
    // The staged source is gone after a success, including the entries that were not moved.
    EXPECT_FALSE(fs::exists(source_));
    FKErrorPtr error;
    // Looking the container up through its own class shows that it is registered as live, beyond
    // the files being in place.
    auto found = ZTDataContainer::containerWithIdentifier("com.app", "", 2, false, nullptr, &error);
    ASSERT_TRUE(found);
    EXPECT_EQ(temporaries(), 0u);
}

// Class 7 has no list of allowed directories, so loose files and unlisted directories move too,
// while the metadata name is still kept out.
TEST_F(SafeHarborTest, GroupClassMovesEveryEntryButTheMetadata) {
    ASSERT_EQ(create(7), nullptr);
    EXPECT_TRUE(fs::exists(live(7) + "/loose-file"));
    EXPECT_TRUE(fs::exists(live(7) + "/Unlisted"));
    EXPECT_TRUE(fs::is_regular_file(live(7) + "/.com.korvane.contorra.metadata.plist"));
}

TEST_F(SafeHarborTest, RefusalsBeforeAnyContainerIsMade) {
    // The type is refused before the source is touched, which the steps below need because they go
    // on using it.
    FKErrorPtr e = create(3);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 25);
    EXPECT_EQ(e->localizedDescription(), "Safe harbors are not supported for container type 3");

    // Moves the real Info directory away and puts a link to it in its place, so its content stays
    // reachable and just the link itself can be the objection.
    fs::rename(source_ + "/Info", root_.path() + "/info-elsewhere");
    fs::create_directory_symlink(root_.path() + "/info-elsewhere", source_ + "/Info");
    e = create(2, true);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 160);
    EXPECT_EQ(e->localizedDescription(),
              "Safe harbor's Info directory at " + source_ + "/Info is unexpectedly a symlink.");
    // This success also makes the com.app container that the duplicate check at the end runs into.
    EXPECT_EQ(create(2, false), nullptr);  // without links reported the layout is accepted

    // Rebuilds the consumed source without an Info.plist. The container already exists by now, yet
    // code 31 is reported, so the property list is checked before the duplicate.
    fs::create_directories(source_ + "/Container");
    fs::create_directories(source_ + "/Info");
    e = create(2);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 31);
    // An empty dictionary is enough to get past the property list check and reach the duplicate
    // refusal, code 32.
    ASSERT_TRUE(FKPropertyListWriteFile(source_ + "/Info/Info.plist", FKValue(FKDictionary{}),
                                        FKPropertyListFormat::XML));
    e = create(2);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 32);
    EXPECT_EQ(e->localizedDescription(),
              "Safe harbor already exists with identifier com.app persona  for type 2");
    EXPECT_EQ(temporaries(), 0u);
}

}  // namespace
