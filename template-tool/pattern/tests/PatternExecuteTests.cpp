/*
 * Runs "pattern execute" on the test tree and checks the printed result, the option errors and the
 * rendering of the visual snippet to an image. Rendering needs a sign-in tool and a web service,
 * so RenderEnvironment points the tool at a small script and at an HttpStub through environment
 * variables. The stub supplies the image and records the request, which lets a test compare both
 * the file written and what was sent. Exit status alone is a weak signal here: several runs that
 * report an error still end with 0, so the tests read the output too.
 */
#include <gtest/gtest.h>

#include "HttpStub.h"
#include "PatternTestSupport.h"
#include "ToolProcess.h"

namespace {

std::string Tree() {
    return PatternTestData("data/tree").string();
}

// Writes the settings file and the sign-in script into dir and returns options that refer to them
// by path. Both dir and stub must therefore live until the tool has finished.
ProcessOptions RenderEnvironment(const TempDir& dir, const HttpStub& stub) {
    dir.Write("settings.json", "{}\n");
    const auto tool = dir.Write("bin/signin", "#!/bin/sh\necho tok1234-secret\n");
    // The script is started as a program, so it needs the execute permission that a newly written
    // file lacks.
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    ProcessOptions options;
    options.env = {{"TMPLFORGE_RENDER_SETTINGS", (dir / "settings.json").string()},
                   {"TMPLFORGE_RENDER_SIGNIN_TOOL", tool.string()},
                   {"TMPLFORGE_RENDER_TOKEN_OPTION", "--render"},
                   {"TMPLFORGE_RENDER_APPLICATION_ID", "42"},
                   {"TMPLFORGE_RENDER_REALM", "TEST"},
                   {"TMPLFORGE_RENDER_TOKEN_PREFIX", "tok1234"},
                   {"TMPLFORGE_RENDER_COOKIE_NAME", "render"},
                   {"TMPLFORGE_RENDER_SERVICE_BASE_ADDRESS", stub.BaseAddress()}};
    return options;
}

TEST(PatternExecute, PrintsTheResultOfThePattern) {
    // The two "--params" values are put together in order and form one JSON object with the query
    // "cats". Neither half is valid JSON alone, so "Results for cats" shows that both arrived.
    ProcessResult r =
        RunTool({"pattern", "execute", "--templateDir", Tree(), "--patternId", "Good", "--locale",
                 "en", "--params", "{\"query\":", "--params", "\"cats\"}", "--mode", "voiceOnly"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"status\": \"success\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"data\": \"Results for cats\""), std::string::npos);
    EXPECT_NE(r.out.find("\"group\": \"Body\""), std::string::npos);
    EXPECT_EQ(r.out.find("\"visual\""), std::string::npos);  // voice only

    // The same pattern without "--mode" does have a visual part, so its absence above comes from
    // voiceOnly and not from the pattern.
    ProcessResult visual = RunTool(
        {"pattern", "execute", "--templateDir", Tree(), "--patternId", "Good", "--locale", "en"});
    EXPECT_NE(visual.out.find("\"visual\": {"), std::string::npos) << visual.out;

    // Parameters are pasted in as typed: text that is not JSON makes an error result.
    ProcessResult bad = RunTool({"pattern", "execute", "--templateDir", Tree(), "--patternId",
                                 "Good", "--locale", "en", "--params", "not json"});
    // A failed execution is described in the printed result, and the exit status stays 0.
    EXPECT_EQ(bad.status, 0);
    EXPECT_NE(bad.out.find("\"status\": \"error\""), std::string::npos) << bad.out;
}

TEST(PatternExecute, OptionErrors) {
    struct Case {
        std::vector<std::string> extra;
        std::string out;
        int status;
    };
    // Status is part of each case because the errors differ: "--renderVisualCat" without a path
    // ends with 1, but a path without a device train ends with 0. Output is compared in full, so
    // in that last case the pattern's result must not be printed either.
    const Case cases[] = {
        {{"--patternId", "Good", "--locale", "en"},
         "error: --templateDir required for tmplforge pattern execute\n",
         1},
        {{"--templateDir", Tree(), "--locale", "en"},
         "error: --patternId required for tmplforge pattern execute\n",
         1},
        {{"--templateDir", Tree(), "--patternId", "Good"},
         "error: --locale required for tmplforge pattern execute\n",
         1},
        {{"--templateDir", Tree(), "--patternId", "Good", "--locale", "en", "--mode", "loud"},
         "error: mode argument 'loud' not recognized\n",
         1},
        {{"--templateDir", Tree(), "--patternId", "Good", "--locale", "en", "--renderVisualCat"},
         "error: No path given for rendered output\n",
         1},
        {{"--templateDir", Tree(), "--patternId", "Good", "--locale", "en", "--renderVisualCat",
          "/tmp"},
         "Error: no --renderDeviceTrain option specified\n",
         0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"pattern", "execute"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ProcessResult r = RunTool(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
}

// The visual snippet goes to the render service through curl; the reply lands in
// "<patternId>-render.png" inside the directory given.
TEST(PatternExecute, RendersTheVisualSnippetThroughTheRenderService) {
    TempDir dir;
    // The escape stops after 89 because "P" is not a hex digit. That byte is not valid text on its
    // own, so the comparison below also shows that the reply is saved byte for byte, all 604 of
    // them.
    const std::string png = "\x89PNG" + std::string(600, 'x');
    HttpStub stub;
    stub.SetReply(200, "image/png", png);
    std::filesystem::create_directories(dir / "out");
    ProcessResult r = RunTool({"pattern", "execute", "--templateDir", Tree(), "--patternId", "Good",
                               "--locale", "en", "--renderVisualCat", (dir / "out").string(),
                               "--renderDeviceTrain", "Spring", "--renderDarkMode"},
                              RenderEnvironment(dir, stub));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / "out/Good-render.png"), png);
    const auto requests = stub.Requests();
    // Stops the test before requests[0] is read from an empty list, and makes sure the service is
    // asked just once.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // No device class was given, so Telvo is the default. The train and dark mode come from the
    // options.
    EXPECT_EQ(requests[0].target,
              "/api/v1/render?deviceClass=Telvo&train=Spring&darkMode=true&context=MockVesk");
    // The cookie's name comes from the environment and its value from what the sign-in script
    // printed.
    EXPECT_EQ(requests[0].Header("Cookie"), "render=tok1234-secret");
    EXPECT_NE(requests[0].body.find("hide-redacted-elements"), std::string::npos)
        << requests[0].body;
    // The token belongs in the request only and must not show up in the tool's output.
    EXPECT_EQ(r.out.find("tok1234-secret"), std::string::npos);
}

// A bare file name is a file in the working directory.
TEST(PatternExecute, RendersToAFileNamedWithoutDirectory) {
    TempDir dir;
    HttpStub stub;
    stub.SetReply(200, "image/png", std::string(700, 'p'));
    ProcessOptions options = RenderEnvironment(dir, stub);
    // Makes the temporary directory the working directory, so card.png lands there and is removed
    // with it. Such a name has an empty parent path, which must not be taken for a missing
    // directory.
    options.cwd = dir.path();
    ProcessResult r = RunTool({"pattern", "execute", "--templateDir", Tree(), "--patternId", "Good",
                               "--locale", "en", "--renderVisualCat", "card.png",
                               "--renderDeviceTrain", "Spring", "--renderDeviceClass", "Panel"},
                              options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / "card.png"), std::string(700, 'p'));
    const auto requests = stub.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The counterpart of the test above: "--renderDeviceClass" replaces the default, and leaving
    // out "--renderDarkMode" sends darkMode=false.
    EXPECT_NE(requests[0].target.find("deviceClass=Panel&train=Spring&darkMode=false"),
              std::string::npos)
        << requests[0].target;
}

TEST(PatternExecute, MissingDestinationDirectoryIsReported) {
    TempDir dir;
    ProcessResult r = RunTool(
        {"pattern", "execute", "--templateDir", Tree(), "--patternId", "Good", "--locale", "en",
         "--renderVisualCat", (dir / "missing/out.png").string(), "--renderDeviceTrain", "Spring"});
    // The status is 0 here as well, so the message is the only sign that no image was made.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Error: Destination directory doesn't exist: " +
                         (dir / "missing").string() + "\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
