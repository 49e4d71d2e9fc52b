/*
 * Checks the variant questions and the per-user directories against a temporary device root. The
 * variant tests write configuration files below the root and then ask; the directory tests set a
 * suffix and compare the paths, the environment and the directories on disk that result from it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "TestRoot.h"
#include "fundra/FKFileManager.h"
#include "system/UserDirSuffix.h"
#include "system/UserDirSuffixTesting.h"
#include "system/Variant.h"

namespace {

// With no configuration files in the root, each question is answered with no.
TEST(Variant, CustomerBuildWithoutConfiguration) {
    TestRoot root;
    EXPECT_FALSE(os_variant_has_internal_diagnostics("com.korvane.padlink"));
    EXPECT_FALSE(os_variant_is_corvexos("com.korvane.purgard"));
    EXPECT_FALSE(os_variant_allows_internal_security_policies("com.korvane.padlink"));
    EXPECT_FALSE(DQGetBoolAnswer("InternalBuild"));
    EXPECT_FALSE(DQGetBoolAnswer("korvane-internal-install"));
}

TEST(Variant, AnswersFromTheRootAndPerSubsystem) {
    TestRoot root;
    // A key that ends in a subsystem beats the general key: reclaimo gets 0 although the general
    // answer is 1. Without a general line, as for is_corvexos, other subsystems get no. Both "1"
    // and "true" mean yes, and an unreadable value means no.
    root.write("/etc/os_variant.conf",
               "has_internal_diagnostics = 1\n"
               "has_internal_diagnostics.com.korvane.reclaimo = 0\n"
               "is_corvexos.com.korvane.purgard = true\n"
               "allows_internal_security_policies = garbage\n");
    EXPECT_TRUE(os_variant_has_internal_diagnostics("com.korvane.padlink"));
    EXPECT_FALSE(os_variant_has_internal_diagnostics("com.korvane.reclaimo"));
    EXPECT_TRUE(os_variant_is_corvexos("com.korvane.purgard"));
    EXPECT_FALSE(os_variant_is_corvexos("com.korvane.other"));
    EXPECT_FALSE(os_variant_allows_internal_security_policies("com.korvane.padlink"));
    // The internal-build question follows the variant unless answered itself.
    EXPECT_TRUE(DQGetBoolAnswer("InternalBuild"));
    // Written after the first questions, so the new answers also show that earlier ones are not
    // kept for good.
    root.write("/etc/devquery.conf", "InternalBuild = 0\nkorvane-internal-install = 1\n");
    EXPECT_FALSE(DQGetBoolAnswer("InternalBuild"));
    EXPECT_TRUE(DQGetBoolAnswer("korvane-internal-install"));
}

// The suffix is process state: each test forgets it again, and the root puts TMPDIR back.
class UserDirSuffix : public ::testing::Test {
  protected:
    void TearDown() override { _reset_user_dir_suffix(); }
};

TEST_F(UserDirSuffix, MakesPrivateDirectoriesAndRefusesBadSuffixes) {
    TestRoot root;
    for (const char* bad : {"", ".", "..", "a/b", "../x"}) {
        // Cleared so that EINVAL can only come from this call, not from the previous round.
        errno = 0;
        EXPECT_FALSE(_set_user_dir_suffix(bad)) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
    }
    EXPECT_FALSE(_set_user_dir_suffix(nullptr));
    ASSERT_TRUE(_set_user_dir_suffix("com.korvane.provisad"));
    std::string tmp = SystemUserTemporaryDirectory();
    // A search limited to position 0 tests for a prefix.
    EXPECT_EQ(tmp.rfind(root.path() + "/var/folders/", 0), 0u) << tmp;
    EXPECT_NE(tmp.find("/com.korvane.provisad/T/"), std::string::npos);
    EXPECT_EQ(std::string(getenv("TMPDIR")), tmp);
    struct stat st {};
    ASSERT_EQ(stat(tmp.c_str(), &st), 0);
    // Only the owner may enter the directory.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(SystemUserCacheDirectory().c_str(), &st), 0);
}

TEST_F(UserDirSuffix, TheFrameworkTemporaryDirectoryFollowsTheSuffix) {
    TestRoot root;
    // Taken before the suffix is set, so that the last line can prove the reset restores it.
    const std::string plain = FKTemporaryDirectory();
    ASSERT_TRUE(_set_user_dir_suffix("com.korvane.Tallyid"));
    EXPECT_EQ(FKTemporaryDirectory(), SystemUserTemporaryDirectory());
    _reset_user_dir_suffix();
    EXPECT_EQ(FKTemporaryDirectory(), plain);
}

}  // namespace
