/*
 * Runs the built tool as a separate process against a temporary device root and checks its exit
 * status, its output and the files it leaves. Each test makes its own device, whose constructor
 * lays out a local asset source and a preferences file pointing to it, so downloads need no
 * network. Within a test the runs share that device, so their order matters: later steps rely on
 * what earlier ones installed or deleted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "ToolProcess.h"

namespace fs = std::filesystem;

namespace {

// A device root with a configured local asset source holding en_US, en_GB and fr_FR.
class AssetDevice {
  public:
    AssetDevice() {
        dir_.Write("source/en_US/inflection.bin", "us");
        dir_.Write("source/en_US/rules/plural.txt", "rules");
        dir_.Write("source/en_GB/inflection.bin", "gb");
        dir_.Write("source/fr_FR/inflection.bin", "fr");
        dir_.Write("secret.txt", "outside");
        // The link leads out of the source to a file beside it, so a test can check that a
        // download does not bring it along.
        fs::create_symlink(dir_.path() / "secret.txt", dir_.path() / "source/fr_FR/link.txt");
        // The preferences lie below the device root, which the tool learns from NERITH_ROOT, so
        // both must name the same directory.
        dir_.Write("root/Library/Preferences/com.korvane.wendrik.json",
                   "{\"source\": \"" + (dir_.path() / "source").string() + "\"}");
        options_.env = {{"NERITH_ROOT", root()}};
    }
    std::string root() const { return (dir_.path() / "root").string(); }
    std::string Installed(const std::string& locale) const {
        return root() + "/Library/Assets/Wendrik/" + locale;
    }
    ProcessResult Run(std::vector<std::string> args) const { return RunTool(args, options_); }
    // Every path below the test's directory (the source, the device root and what lies beside
    // them), so a test can show that a command wrote nothing anywhere.
    std::vector<std::string> Snapshot() const {
        std::vector<std::string> paths;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
            paths.push_back(entry.path().string());
        // Directory iteration has no fixed order; without the sort, two equal trees could compare
        // as different.
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    // Makes a source of assets at `relative` below the test's directory.
    void AddSource(const std::string& relative) const {
        dir_.Write(relative + "/inflection.bin", "escaped");
    }

  private:
    TempDir dir_;
    ProcessOptions options_;
};

}  // namespace

// Follows one device from empty through download and lookup to deletion.
TEST(InflectionAssetsCommand, DownloadsLocatesAndDeletes) {
    AssetDevice device;
    ProcessResult none = device.Run({"wendrik", "getpath"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "No Wendrik locales installed on device!\n");

    // The capital in "Download" checks that the sub-command is matched without regard to case.
    ProcessResult download =
        device.Run({"wendrik", "Download", "--locale", "en_US", "--locale", "fr_FR"});
    EXPECT_EQ(download.status, 0) << download.err;
    EXPECT_EQ(download.out, "Initiating download of locale(s): en_US,fr_FR\nResults: \n" +
                                std::string("en_US: ") + device.Installed("en_US") + "\n" +
                                "fr_FR: " + device.Installed("fr_FR") + "\n");
    EXPECT_EQ(ReadFile(device.Installed("en_US") + "/rules/plural.txt"), "rules");
    // The rest of fr_FR is installed, but the link to the file outside the source is left out.
    EXPECT_FALSE(fs::exists(device.Installed("fr_FR") + "/link.txt"));

    // A language alone asks for its default full locale.
    EXPECT_EQ(device.Run({"wendrik", "getpath", "--locale", "EN"}).out,
              "en_US: " + device.Installed("en_US") + "\n");
    // Case and separator are both normalised: "fr-fr" finds fr_FR.
    EXPECT_EQ(device.Run({"wendrik", "getpath", "--locale", "fr-fr"}).out,
              "fr_FR: " + device.Installed("fr_FR") + "\n");
    ProcessResult unknown = device.Run({"wendrik", "getpath", "--locale", "de"});
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.out, "No such locale(s) installed on device!\n");

    // fr_CA was never installed, yet fr_FR disappears, because deletion goes by language; en_US
    // has to survive this step for the next one to prove anything.
    ProcessResult remove = device.Run({"wendrik", "delete", "--locale", "fr_CA"});
    EXPECT_EQ(remove.status, 0);
    EXPECT_FALSE(fs::exists(device.Installed("fr_FR")));
    EXPECT_TRUE(fs::exists(device.Installed("en_US")));
    ProcessResult all = device.Run({"wendrik", "delete"});
    EXPECT_EQ(all.out, "Deleting ALL Wendrik assets...\n");
    EXPECT_FALSE(fs::exists(device.Installed("en_US")));
}

// Covers downloads that cannot succeed, refused locale names, and argument errors.
TEST(InflectionAssetsCommand, FailuresAndArguments) {
    AssetDevice device;
    // A failed download still exits with 0; the failure shows on stderr and in the results, which
    // find no path for the locale.
    ProcessResult missing = device.Run({"wendrik", "download", "--locale", "xx_YY"});
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.out,
              "Initiating download of locale(s): xx_YY\nResults: \nNo such locale(s) installed "
              "on device!\n");
    EXPECT_NE(missing.err.find("no assets for xx_YY"), std::string::npos) << missing.err;
    // A locale that would name a path outside the install root is refused, and nothing is
    // written anywhere, even where a source of assets lies at the escaped path.
    device.AddSource("x");
    // The two extra sources lie where the escaping names lead. From `source`, "../x" reaches `x`;
    // from root/Library/Assets/Wendrik, "../../x" reaches root/Library/x. A missing source
    // therefore cannot be the reason why nothing is written.
    device.AddSource("root/Library/x");
    // Taken after the extra sources are added, so that only changes made by the runs below can
    // differ from it.
    const auto before = device.Snapshot();
    // The names cover climbing out directly, climbing out behind a valid locale, the bare parent
    // directory and an absolute path.
    for (const char* locale : {"../../x", "../x", "en_US/../../x", "..", "/x"}) {
        SCOPED_TRACE(locale);
        ProcessResult escape = device.Run({"wendrik", "download", "--locale", locale});
        EXPECT_NE(escape.err.find("invalid locale"), std::string::npos) << escape.err;
        EXPECT_EQ(device.Snapshot(), before);
    }

    ProcessResult nonBlocking =
        device.Run({"wendrik", "download", "--locale", "en_GB", "--nonBlocking"});
    EXPECT_EQ(nonBlocking.status, 0);
    // No "Results:" part follows, as the command does not wait and so has no outcome to report.
    EXPECT_EQ(nonBlocking.out, "Initiating download of locale(s): en_GB\n");

    EXPECT_EQ(device.Run({"wendrik", "download"}).out,
              "Must specify at least one locale for 'tmplforge download'\n");
    EXPECT_EQ(device.Run({"wendrik", "fetch"}).out,
              "Must specify 'download', 'delete' or 'getpath' for 'tmplforge wendrik'\n");
    // Without a sub-command the usage branch returns false, which becomes status 1.
    EXPECT_EQ(device.Run({"wendrik"}).status, 1);
    // The help option wins over the sub-command: getpath itself would have printed at least one
    // line to stdout.
    EXPECT_EQ(device.Run({"wendrik", "getpath", "-h"}).out, "");
}
