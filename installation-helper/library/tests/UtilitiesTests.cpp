/*
 * Checks the entitlement, value, plist, build-record and atomic-write helpers through their
 * results, the log lines they leave and the files they produce. The first tests feed hand-built
 * values and touch no files; those on the fixture work below a temporary device root made anew for
 * each test, so no file passes from one test to another. Inside a test the order of calls often
 * matters: resource assertions are counted, a build record must be written before it can match,
 * and a write that keeps the current metadata needs a target that already exists.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "FKData+AppstageAdditions.h"
#include "FKDictionary+AppstageAdditions.h"
#include "FKString+AppstageAdditions.h"
#include "ZTIdentity.h"
#include "ZTUtilities.h"
#include "fundra/DeviceRoot.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKPropertyListSerialization.h"
#include "fundra/FKSet.h"
#include "libproc/CPUMonitor.h"
#include "sysvora/SysvoraTesting.h"

namespace fs = std::filesystem;

namespace {

// Taking the dictionary by value lets a call site pass a bare braced list of entries; moving it
// then hands those entries to the value.
FKValue dict(FKDictionary d) {
    return FKValue(std::move(d));
}

// The two checks part ways on text: "yes" grants the container entitlement but not the no-sandbox
// one. Numbers act alike as booleans, 0 being false and 1 true, and an absent entitlement is false
// for both.
TEST(Entitlements, BooleanRuleAndDefaults) {
    struct Case {
        const char* name;
        FKValue entitlements;
        bool containerRequired, noSandbox;
    };
    for (const Case& c :
         {Case{"none", FKValue(), false, false},
          Case{"text",
               dict({{"com.korvane.private.security.container-required", FKValue("yes")},
                     {"com.korvane.private.security.no-sandbox", FKValue("yes")}}),
               true, false},
          Case{"numbers",
               dict({{"com.korvane.private.security.container-required", FKValue(0)},
                     {"com.korvane.private.security.no-sandbox", FKValue(1)}}),
               false, true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZTHasContainerRequiredEntitlement(c.entitlements), c.containerRequired);
        EXPECT_EQ(ZTHasNoSandboxEntitlement(c.entitlements), c.noSandbox);
    }
    // Unlike the no-sandbox check, this one accepts a text value, here "x".
    EXPECT_TRUE(ZTHasStrapvaneProfilesEntitlement(dict({{"strapvane-profiles", FKValue("x")}})));
}

// A lone string becomes a one-element array and repeated names are dropped, while one non-string
// element discards the whole list and logs a line.
TEST(Entitlements, GroupRule) {
    // The capture has to exist before the calls whose log lines are looked up further down.
    ZLLogCapture lines;
    FKValue one = ZTCopyApplicationGroupEntitlement(
        dict({{"com.korvane.security.application-groups", FKValue("group.a")}}));
    EXPECT_EQ(one, FKValue(FKArray{FKValue("group.a")}));
    FKValue distinct = ZTCopyApplicationGroupEntitlement(
        dict({{"com.korvane.security.application-groups",
               FKValue(FKArray{FKValue("b"), FKValue("a"), FKValue("b")})}}));
    // "b", "a", "b" leaves two names. Only the count is compared, so the order of the result stays
    // open.
    EXPECT_EQ(distinct.count(), 2u);
    EXPECT_TRUE(ZTCopyApplicationGroupEntitlement(dict({{"com.korvane.security.application-groups",
                                                         FKValue(FKArray{FKValue(1)})}}))
                    .isNone());
    EXPECT_TRUE(
        lines.contains("Entitlement com.korvane.security.application-groups contains non-string "
                       "values; ignoring."));
    // An empty list under the first key does not end the search: the result comes from the second
    // key.
    FKValue system = ZTCopySystemGroupEntitlement(
        dict({{"com.korvane.security.system-groups", FKValue(FKArray{})},
              {"com.korvane.security.system-group-containers", FKValue(FKArray{FKValue("s")})}}));
    EXPECT_EQ(system, FKValue(FKArray{FKValue("s")}));
    // Holding the key is enough here, even with an empty list; only the missing entitlement gives
    // false.
    EXPECT_TRUE(ZTHasAnyApplicationGroupEntitlements(
        dict({{"com.korvane.security.application-groups", FKValue(FKArray{})}})));
    EXPECT_FALSE(ZTHasAnyApplicationGroupEntitlements(FKValue()));
}

TEST(Entitlements, AppManagementDomains) {
    EXPECT_EQ(ZTClassifyAppManagementDomainValue(FKValue()), 1);
    EXPECT_EQ(ZTClassifyAppManagementDomainValue(FKValue("scriptgarden")), 2);
    // Text that continues after "scriptgarden" still gives 2, so this domain is not matched as a
    // whole string.
    EXPECT_EQ(ZTClassifyAppManagementDomainValue(FKValue("scriptgarden.longer.name")), 2);
    EXPECT_EQ(ZTClassifyAppManagementDomainValue(FKValue("com.korvane.Pageforge.PushBundles")), 3);
    EXPECT_EQ(ZTClassifyAppManagementDomainValue(FKValue("other")), 0);
    // A number is no usable domain and is classed like an absent value, 1, rather than like
    // unknown text, 0.
    EXPECT_EQ(ZTClassifyAppManagementDomainEntitlement(
                  dict({{"com.korvane.developer.app-management-domain", FKValue(5)}})),
              1);
}

TEST(ValueHelpers, ArraysSetsAndComparisons) {
    // The set holds a number, so asking for strings gives none instead of an array with the wrong
    // element type.
    auto numbers = FKValue(std::make_shared<const FKSet>(FKArray{FKValue(1)}));
    EXPECT_TRUE(ZTArrayifyThing(numbers, FKValueKind::String).isNone());
    auto texts = FKValue(std::make_shared<const FKSet>(FKArray{FKValue("a"), FKValue("a")}));
    EXPECT_EQ(ZTArrayifyThing(texts, FKValueKind::String), FKValue(FKArray{FKValue("a")}));
    EXPECT_EQ(ZTArrayifyThing(FKValue("a"), FKValueKind::String), FKValue(FKArray{FKValue("a")}));
    // An empty array holds nothing of another kind, so the check passes.
    EXPECT_TRUE(ZTArrayContainsOnlyClass(FKValue(FKArray{}), FKValueKind::String));
    // The key "a" is a string, so the false result comes from the number stored under it.
    EXPECT_FALSE(ZTDictionaryContainsOnlyClasses(dict({{"a", FKValue(1)}}), std::nullopt,
                                                 FKValueKind::String));
    EXPECT_TRUE(ZTCompareObjects(FKValue(), FKValue()));
    EXPECT_FALSE(ZTCompareObjects(FKValue(1), FKValue()));
    EXPECT_EQ(ZTStringifyObject(FKValue(5)), FKValue("5"));
    // Text is not read as a boolean: "no" gives back the default, true.
    EXPECT_TRUE(ZTBooleanValue(FKValue("no"), true));
    EXPECT_TRUE(containsDotDotPathComponents("a/../b"));
    EXPECT_TRUE(containsDotDotPathComponents(".."));
    // Two dots count only as a complete path component; "..b" and "c.." are ordinary names.
    EXPECT_FALSE(containsDotDotPathComponents("a/..b/c.."));
}

// Assertions are counted: after two of them the first clear leaves one, so the CPU monitor stays
// off, and the second clear turns it on again. Each assertion therefore needs its own clear.
TEST(ResourceAssertion, CountsNestedAssertions) {
    ZTAssertHighResourceUsage();
    ZTAssertHighResourceUsage();
    EXPECT_FALSE(proc_cpumon_enabled_for_testing());
    ZTClearResourceAssertion();
    EXPECT_FALSE(proc_cpumon_enabled_for_testing());
    ZTClearResourceAssertion();
    EXPECT_TRUE(proc_cpumon_enabled_for_testing());
}

class FilesTest : public ::testing::Test {
  protected:
    FKTemporaryDeviceRoot root_{"zt-utilities"};
    std::string dir() const { return root_.path(); }
};

TEST_F(FilesTest, BuildUpgradeRecords) {
    FKURLPtr record = FKURL::fileURLWithPath(dir() + "/LastBuild.plist", false);
    // The marker text shows whether the call writes its output: with no record yet it must be
    // replaced by none.
    FKValue last = FKValue("untouched");
    EXPECT_TRUE(ZTIsBuildUpgrade(record, &last));
    EXPECT_TRUE(last.isNone());
    ASSERT_TRUE(FKPropertyListWriteFile(
        FKDevicePath("/System/Library/CoreServices/SystemVersion.plist"),
        dict({{"ProductBuildVersion", FKValue("20A1")}, {"ReleaseType", FKValue("User")}}),
        FKPropertyListFormat::XML));
    // Records 20A1, the build in the version file just written, so the next check finds equal
    // builds.
    ZTRecordCurrentBuildVersion(record);
    last = FKValue("untouched");
    EXPECT_FALSE(ZTIsBuildUpgrade(record, &last));
    // When the builds match, the output argument is left alone.
    EXPECT_EQ(last, FKValue("untouched"));
    ASSERT_TRUE(FKPropertyListWriteFile(
        FKDevicePath("/System/Library/CoreServices/SystemVersion.plist"),
        dict({{"ProductBuildVersion", FKValue("20B2")}}), FKPropertyListFormat::XML));
    // The system now says 20B2 while the record still says 20A1, so this is an upgrade and the old
    // build is handed back.
    EXPECT_TRUE(ZTIsBuildUpgrade(record, &last));
    EXPECT_EQ(last, FKValue("20A1"));
}

TEST_F(FilesTest, InfoPlistsWholeAndFiltered) {
    fs::create_directories(dir() + "/App.app");
    ASSERT_TRUE(FKPropertyListWriteFile(dir() + "/App.app/Info.plist",
                                        dict({{"A", FKValue(1)}, {"B", FKValue(2)}}),
                                        FKPropertyListFormat::XML));
    FKURLPtr app = FKURL::fileURLWithPath(dir() + "/App.app", true);
    FKValue whole = ZTLoadInfoPlist(app, nullptr);
    EXPECT_EQ(whole, dict({{"A", FKValue(1)}, {"B", FKValue(2)}}));
    // "C" is not in the plist. A requested key that is missing is left out of the result and is no
    // error.
    std::vector<std::string> keys = {"B", "C"};
    EXPECT_EQ(ZTLoadInfoPlist(app, &keys), dict({{"B", FKValue(2)}}));
    FKErrorPtr error;
    EXPECT_EQ(
        ZTLoadFilteredPlist(app->URLByAppendingPathComponent("Info.plist", false), &keys, &error),
        dict({{"B", FKValue(2)}}));
    ZLLogCapture lines;
    EXPECT_TRUE(
        ZTLoadInfoPlist(FKURL::fileURLWithPath(dir() + "/None.app", true), nullptr).isNone());
    EXPECT_TRUE(lines.contains("Info.plist missing at " + dir() + "/None.app"));
    // A well-formed plist whose root is an array is refused with code 4, because the loader needs
    // a dictionary.
    std::ofstream(dir() + "/list.plist") << "<?xml version=\"1.0\"?><plist><array/></plist>";
    EXPECT_TRUE(ZTLoadFilteredPlist(FKURL::fileURLWithPath(dir() + "/list.plist"), nullptr, &error)
                    .isNone());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 4);
}

TEST_F(FilesTest, AtomicWritesKeepOrReplaceWhole) {
    FKURLPtr target = FKURL::fileURLWithPath(dir() + "/target", false);
    ASSERT_TRUE(
        ZT_writeAtomicallyToURL(FKData{'a', 'b'}, target, 0640, getuid(), getgid(), nullptr));
    EXPECT_EQ(fs::status(target->path()).permissions() & fs::perms::all, fs::perms(0640));
    // This call is given no mode, so the 0640 checked next can only come from the existing file. A
    // size of 1 shows that "c" replaced "ab" as a whole.
    ASSERT_TRUE(ZT_writeAtomicallyToURLMatchingCurrentFileMetadata(FKData{'c'}, target, nullptr));
    EXPECT_EQ(fs::status(target->path()).permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(fs::file_size(target->path()), 1u);

    FKValue placeholder = dict({{"k", FKValue(true)}});
    FKURLPtr bundle = FKURL::fileURLWithPath(dir(), true);
    ASSERT_TRUE(ZTWritePlaceholderEntitlements(bundle, placeholder, nullptr));
    EXPECT_EQ(ZTCopyPlaceholderEntitlements(bundle), placeholder);
}

TEST_F(FilesTest, AtomicWriteThatCannotSetTheOwnerLeavesNothingBehind) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch a thread to another account";
    // Switching to the mobile identity needs these account entries. The 0777 mode set below lets
    // that account create files in the directory, so the write gets as far as setting the owner.
    root_.write("/etc/passwd", "mobile:x:501:501::/var/mobile:/bin/false\n");
    root_.write("/etc/group", "mobile:x:501:\n");
    ::chmod(dir().c_str(), 0777);
    FKURLPtr target = FKURL::fileURLWithPath(dir() + "/owned", false);
    std::ofstream(target->path()) << "old";
    FKErrorPtr error;
    // Starts as true so that the false expected later must come from the write itself.
    bool written = true;
    // The identity is switched on a thread of its own, which keeps the test's main thread running
    // as root throughout.
    std::thread([&] {
        ASSERT_TRUE(ZTAssumeMobileIdentity(nullptr));
        written = ZT_writeAtomicallyToURL(FKData{'n', 'e', 'w'}, target, 0644, 0, 0, &error);
        ZTRestoreIdentity();
    }).join();
    EXPECT_FALSE(written);
    ASSERT_TRUE(error);
    // Account 501 may not give a file to user 0, which the system reports as EPERM.
    EXPECT_EQ(error->code(), EPERM);
    // A reverse search from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(error->localizedDescription().rfind("Failed to set owner for ", 0), 0u);
    std::ifstream in(target->path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    // Counting the entries would reveal a temporary file left behind by the failed write.
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(dir())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);  // "etc" and the target
}

}  // namespace
