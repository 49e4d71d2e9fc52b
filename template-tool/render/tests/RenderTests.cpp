// The render-service client against a local HTTP stub, with the real curl and a stand-in
// sign-in tool configured through the settings file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "HttpStub.h"
#include "fundra/EnvironmentTesting.h"
#include "ToolProcess.h"
#include "phrasio/RapidJson.h"
#include "render/RenderVisualSnippet.h"

namespace {

// The sign-in script echoes this value and ExpectTokenNowhere searches for it. It begins with the
// tokenPrefix that WriteSettings configures, which the client requires of a token.
constexpr const char* kToken = "NRTOKEN-7f3a9c51e2";

// The one template the tool can load here. With the parameter title set to Hello it yields the
// snippet {"title":"Hello"}, which the tests compare with the body the stub receives.
const char* kCard = R"(<?xml version="1.0" encoding="UTF-8"?>
<cat xmlns="urn:korvane:names:vesk:visualcat:2.0" id="Card">
  <response>
    <title><var name="title"/></title>
  </response>
</cat>
)";

// Gives each test a scratch directory with a template, a sign-in script, a curl wrapper and a
// settings file that points at the local stub. The scripts write their arguments to files there,
// so a test can check what the tool passed on as well as what reached the stub.
class Render : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.Write("Templates/visual/Card.vcatxml", kCard);
        std::filesystem::create_directories(dir_ / "out");
        // The quoted blanks around the token survive the shell, so the exact Cookie comparison
        // later shows that the client trims the tool's output.
        WriteSignInTool(std::string("echo '  ") + kToken + "  '");
        // A curl that notes its arguments and hands over to the real one.
        WriteExecutable("bin/curl", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                        (dir_ / "curl-args").string() +
                                        "\"\nexec /usr/bin/curl \"$@\"\n");
        // The stub member is constructed before SetUp runs, so its port is already known here.
        WriteSettings(stub_.BaseAddress());
    }

    void WriteExecutable(const std::string& relative, const std::string& text) {
        auto path = dir_.Write(relative, text);
        ::chmod(path.c_str(), 0755);
    }

    // Each run overwrites signin-args with its arguments, each followed by one blank. The line on
    // standard error lets a test check that this stream does not reach the tool's output. The body
    // then decides what the tool answers.
    void WriteSignInTool(const std::string& body) {
        WriteExecutable("bin/signin", "#!/bin/sh\nprintf '%s ' \"$@\" > \"" +
                                          (dir_ / "signin-args").string() + "\"\necho noise >&2\n" +
                                          body + "\n");
    }

    // An empty signIn selects the script in bin. The values are pasted into the JSON without
    // escaping, so they must not contain quotes or backslashes.
    void WriteSettings(const std::string& base, const std::string& signIn = {}) {
        dir_.Write(
            "render-settings.json",
            "{\"signInTool\": \"" + (signIn.empty() ? (dir_ / "bin/signin").string() : signIn) +
                "\", \"tokenOption\": \"--render-token\", \"applicationId\": \"app.render\", "
                "\"realm\": \"REALM.TEST\", \"tokenPrefix\": \"NRTOKEN\", \"cookieName\": "
                "\"renderAuth\", "
                "\"serviceBaseAddress\": \"" +
                base + "\"}");
    }

    // The scratch bin directory stands first in PATH, so a lookup of curl finds the wrapper before
    // the real program.
    std::map<std::string, std::string> Environment() const {
        return {{"TMPLFORGE_RENDER_SETTINGS", (dir_ / "render-settings.json").string()},
                {"PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH")}};
    }

    // Renders the "Card" visual CAT to `destination` (the "out" directory when empty).
    ProcessResult RenderCard(std::vector<std::string> extra = {}, std::string destination = {}) {
        if (destination.empty()) destination = (dir_ / "out").string();
        std::vector<std::string> args{"execute",
                                      "--templateDir",
                                      (dir_ / "Templates").string(),
                                      "--visualCatId",
                                      "Card",
                                      "--locale",
                                      "en",
                                      "--params",
                                      R"({"title": "Hello"})",
                                      "--renderVisualCat",
                                      destination,
                                      "--renderDeviceTrain",
                                      "Sky"};
        // Extra options go after the fixed ones, so a test can add to the command without
        // repeating it.
        args.insert(args.end(), extra.begin(), extra.end());
        ProcessOptions options;
        options.env = Environment();
        options.cwd = dir_.path();
        return RunTool(args, options);
    }

    // Takes the string at response[0].data from the engine's result line. That string is itself
    // JSON text, the form in which it is sent to the service. Unparsable text or a missing
    // response gives an empty string, which fails the caller's comparison.
    static std::string SnippetOf(const std::string& resultLine) {
        vesk::phrasio::JsonDocument result;
        result.Parse(resultLine.c_str());
        if (result.HasParseError() || !result.HasMember("response")) return {};
        return result["response"][0]["data"].GetString();
    }

    // The curl wrapper overwrites its argument file on each run, so this covers only the latest
    // one. Tests that run the tool in a loop have to call it after each run.
    void ExpectTokenNowhere(const ProcessResult& result) {
        EXPECT_EQ(result.out.find(kToken), std::string::npos);
        EXPECT_EQ(result.err.find(kToken), std::string::npos);
        EXPECT_EQ(ReadFile(dir_ / "curl-args").find(kToken), std::string::npos);
    }

    FKScopedEnvironment environment_;  // in-process tests change PATH; it comes back after each
    TempDir dir_;
    // Declared last and so destroyed first: the server thread has ended before the directory and
    // the environment are torn down.
    HttpStub stub_;
};

TEST_F(Render, PngReplyLandsInTheDirectoryAsCatIdRenderPng) {
    const std::string png = "\x89PNG\r\n\x1a\n" + std::string(600, 'p');
    stub_.SetReply(200, "image/png", png);
    auto result = RenderCard(
        {"--renderDarkMode", "--renderScreenSize", "1920x1080", "--renderOrientation", "up"});
    EXPECT_EQ(result.status, 0);

    std::filesystem::path image = dir_ / "out/Card-render.png";
    EXPECT_EQ(ReadFile(image), png);
    ASSERT_EQ(stub_.Requests().size(), 1u);
    const auto request = stub_.Requests()[0];
    EXPECT_EQ(request.method, "POST");
    // RenderCard passes neither a device class nor a context, so those two values are supplied by
    // the tool itself.
    EXPECT_EQ(
        request.target,
        "/api/v1/"
        "render?deviceClass=Telvo&train=Sky&darkMode=true&context=MockVesk&screenSize=1920x1080"
        "&orientation=up");
    EXPECT_EQ(request.Header("Cookie"), std::string("renderAuth=") + kToken);
    EXPECT_EQ(request.Header("Content-type"), "text/plain");
    // The result line is printed as it came from the engine, and its snippet is the body.
    EXPECT_EQ(result.out.back(), '\n');
    EXPECT_EQ(request.body, SnippetOf(result.out));
    EXPECT_EQ(request.body, R"({"title":"Hello"})");
    // The recorded text ends in a blank because the script prints one after each argument.
    EXPECT_EQ(
        ReadFile(dir_ / "signin-args"),
        "serviceTicket --show-signIn-dialog --render-token -I app.render --realm REALM.TEST ");
    EXPECT_EQ(result.out.find("noise"),
              std::string::npos);  // the sign-in tool's standard error is discarded
    EXPECT_NE(result.err.find("Image Rendered to \"" + image.string() + "\""), std::string::npos)
        << result.err;
    ExpectTokenNowhere(result);
}

// A short body is kept only with status 200, while the 500-byte body is kept even with status 500.
// The rejected replies are read as JSON error reports: message and error are joined by " : ",
// absent fields count as empty, which leaves "Imvara Error:  : ", and text that does not parse
// yields the parser's own message.
TEST_F(Render, RepliesAreJudgedBySizeAndStatus) {
    struct Case {
        int status;
        std::string body;
        bool kept;
        std::string lastLine;
    } cases[] = {
        {200, "tiny png", true, ""},
        {500, std::string(500, 'x'), true, ""},
        {500, R"({"message": "bad snippet", "error": "E42"})", false,
         "Imvara Error: bad snippet : E42"},
        {400, R"({"other": 1})", false, "Imvara Error:  : "},
        {502, "oops", false, "Error: Invalid JSON returned from imvara: Invalid value."},
    };
    for (const auto& c : cases) {
        stub_.SetReply(c.status, "application/json", c.body);
        auto result = RenderCard({}, (dir_ / "out/named.png").string());
        // A failed rendering does not change the exit status, so the reported line and the absent
        // file are the only signs of it.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(std::filesystem::exists(dir_ / "out/named.png"), c.kept) << c.body;
        if (!c.lastLine.empty()) {
            std::string tail = c.lastLine + "\n";
            // Guards the substr below: with shorter output the unsigned subtraction would wrap
            // round and substr would throw.
            ASSERT_GE(result.out.size(), tail.size());
            EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail) << result.out;
        }
        ExpectTokenNowhere(result);
        // A file left by a kept case would otherwise make the next rejected case look kept.
        std::filesystem::remove(dir_ / "out/named.png");
    }
}

// A name without a directory part has no parent to check or create, so no message about a
// destination directory may appear. RenderCard runs the tool in the scratch directory, where the
// file is then expected.
TEST_F(Render, ABareFileNameLandsInTheWorkingDirectory) {
    stub_.SetReply(200, "image/png", std::string(600, 'b'));
    auto result = RenderCard({}, "card.png");
    EXPECT_EQ(result.out.find("Destination directory"), std::string::npos) << result.out;
    EXPECT_EQ(ReadFile(dir_ / "card.png"), std::string(600, 'b'));
}

// Three failures in turn: a token with the wrong prefix, a sign-in tool that does not exist, and a
// service that cannot be reached. The first two share one message and must stop before a request
// is made.
TEST_F(Render, SignInAndTransportFailuresAreReported) {
    const std::string signInError =
        "Error getting Lathgate token for imvara. Make sure you have Lathgate installed and are on "
        "the internal "
        "network.\n";
    WriteSignInTool("echo WRONGPREFIX-123");
    auto wrong = RenderCard();
    EXPECT_EQ(wrong.out.substr(wrong.out.size() - signInError.size()), signInError);

    WriteSettings(stub_.BaseAddress(), (dir_ / "bin/no-such-tool").string());
    auto missing = RenderCard();
    EXPECT_EQ(missing.out.substr(missing.out.size() - signInError.size()), signInError);
    EXPECT_TRUE(stub_.Requests().empty());

    // Nothing listens on the port.
    ClosedPort closed;
    // Restores a working sign-in, so that the remaining failure can come only from the connection.
    WriteSignInTool(std::string("echo ") + kToken);
    WriteSettings(closed.BaseAddress());
    auto unreachable = RenderCard();
    // Without a connection there is no reply text, so the JSON parser reports an empty document.
    const std::string transport =
        "Error: Invalid JSON returned from imvara: The document is empty.\n";
    EXPECT_EQ(unreachable.out.substr(unreachable.out.size() - transport.size()), transport)
        << unreachable.out;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out/Card-render.png"));
    ExpectTokenNowhere(unreachable);
}

TEST_F(Render, MissingSettingsAreNamed) {
    // Only two of the settings are given; the message must list the absent ones and leave these
    // two out.
    dir_.Write("render-settings.json", R"({"signInTool": "x", "realm": "R"})");
    auto result = RenderCard();
    const std::string line =
        "Error: render service settings missing: tokenOption, applicationId, tokenPrefix, "
        "cookieName, "
        "serviceBaseAddress (see template-tool/render/README.md)\n";
    EXPECT_EQ(result.out.substr(result.out.size() - line.size()), line) << result.out;

    ProcessOptions options;
    options.env = Environment();
    // These variables fill the gaps in the file, while realm still comes from the file.
    options.env["TMPLFORGE_RENDER_TOKEN_OPTION"] = "--t";
    options.env["TMPLFORGE_RENDER_APPLICATION_ID"] = "a";
    options.env["TMPLFORGE_RENDER_TOKEN_PREFIX"] = "NRTOKEN";
    options.env["TMPLFORGE_RENDER_COOKIE_NAME"] = "c";
    options.env["TMPLFORGE_RENDER_SERVICE_BASE_ADDRESS"] = stub_.BaseAddress();
    // The file names "x" as the sign-in tool. The token arriving in the cookie below shows that
    // the variable wins over the file.
    options.env["TMPLFORGE_RENDER_SIGNIN_TOOL"] = (dir_ / "bin/signin").string();
    stub_.SetReply(200, "image/png", std::string(700, 'i'));
    auto fromEnvironment = RunTool({"execute", "--templateDir", (dir_ / "Templates").string(),
                                    "--visualCatId", "Card", "--locale", "en", "--renderVisualCat",
                                    (dir_ / "out").string(), "--renderDeviceTrain", "Sky"},
                                   options);
    EXPECT_EQ(ReadFile(dir_ / "out/Card-render.png"), std::string(700, 'i'));
    EXPECT_EQ(stub_.Requests().at(0).Header("Cookie"), std::string("c=") + kToken);
}

// In-process: snippets that curl would treat specially on its command line go out unchanged.
TEST_F(Render, SnippetDataIsSentExactlyAndEmptySnippetsAreRefused) {
    // The function is called in this process, so it reads this process's environment; the fixture
    // restores it afterwards.
    for (const auto& [name, value] : Environment()) ::setenv(name.c_str(), value.c_str(), 1);
    stub_.SetReply(200, "image/png", std::string(512, 'z'));
    const std::string image = (dir_ / "out/direct.png").string();
    // curl's data option takes a leading @ as a file to read and drops line breaks from such
    // files. An unchanged body shows that neither happened to the snippet.
    const std::string tricky = "@/etc/passwd\r\nline two\n";
    testing::internal::CaptureStdout();
    // The empty context, screen size and orientation must be left out of the query altogether, not
    // sent as empty values.
    RenderVisualSnippet(tricky, image, "Telvo", "Sky", "", "", "", false);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    ASSERT_EQ(stub_.Requests().size(), 1u);
    EXPECT_EQ(stub_.Requests()[0].body, tricky);
    EXPECT_EQ(stub_.Requests()[0].target,
              "/api/v1/render?deviceClass=Telvo&train=Sky&darkMode=false");

    // Removes the record of the first call, so that its return proves the second call ran the
    // sign-in tool too.
    std::filesystem::remove(dir_ / "signin-args");
    testing::internal::CaptureStdout();
    RenderVisualSnippet("", image, "Telvo", "Sky", "", "", "", false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: No snippet data provided for imvara\n");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "signin-args"));  // the sign-in tool runs first
    // The count is still that of the first call, so the empty snippet was not sent.
    EXPECT_EQ(stub_.Requests().size(), 1u);
}

}  // namespace
