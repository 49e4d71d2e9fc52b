#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "PatternTestSupport.h"
#include "ToolProcess.h"

namespace {

std::string Tree() {
    return PatternTestData("data/tree").string();
}

// A one-request HTTP server on the loopback address that answers with a fixed body and keeps
// what it was sent.
class RenderStub {
  public:
    explicit RenderStub(std::string body) : body_(std::move(body)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(listener_, 1);
        socklen_t length = sizeof(address);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        server_ = std::thread([this] { Serve(); });
    }
    ~RenderStub() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (server_.joinable()) server_.join();
    }

    std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request as received; valid once the tool has ended.
    const std::string& Received() const { return received_; }

  private:
    void Serve() {
        pollfd ready{listener_, POLLIN, 0};
        if (poll(&ready, 1, 30000) <= 0) return;
        int client = accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        char buffer[4096];
        size_t expected = std::string::npos;
        while (received_.size() < expected) {
            pollfd in{client, POLLIN, 0};
            if (poll(&in, 1, 10000) <= 0) break;
            ssize_t n = read(client, buffer, sizeof(buffer));
            if (n <= 0) break;
            received_.append(buffer, static_cast<size_t>(n));
            const size_t end = received_.find("\r\n\r\n");
            if (end != std::string::npos && expected == std::string::npos) {
                const size_t at = received_.find("Content-Length: ");
                const size_t length =
                    at == std::string::npos ? 0 : std::stoul(received_.substr(at + 16));
                expected = end + 4 + length;
            }
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                  std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" +
                                  body_;
        ssize_t written = write(client, reply.data(), reply.size());
        (void)written;
        close(client);
    }

    std::string body_;
    int listener_ = -1;
    int port_ = 0;
    std::thread server_;
    std::string received_;
};

ProcessOptions RenderEnvironment(const TempDir& dir, const RenderStub& stub) {
    dir.Write("settings.json", "{}\n");
    const auto tool = dir.Write("bin/signin", "#!/bin/sh\necho tok1234-secret\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    ProcessOptions options;
    options.env = {{"TMPLFORGE_RENDER_SETTINGS", (dir / "settings.json").string()},
                   {"TMPLFORGE_RENDER_SIGNIN_TOOL", tool.string()},
                   {"TMPLFORGE_RENDER_TOKEN_OPTION", "--render"},
                   {"TMPLFORGE_RENDER_APPLICATION_ID", "42"},
                   {"TMPLFORGE_RENDER_REALM", "TEST"},
                   {"TMPLFORGE_RENDER_TOKEN_PREFIX", "tok1234"},
                   {"TMPLFORGE_RENDER_COOKIE_NAME", "render"},
                   {"TMPLFORGE_RENDER_SERVICE_BASE_ADDRESS", stub.Address()}};
    return options;
}

TEST(PatternExecute, PrintsTheResultOfThePattern) {
    ProcessResult r =
        RunTool({"pattern", "execute", "--templateDir", Tree(), "--patternId", "Good", "--locale",
                 "en", "--params", "{\"query\":", "--params", "\"cats\"}", "--mode", "voiceOnly"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"status\": \"success\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"data\": \"Results for cats\""), std::string::npos);
    EXPECT_NE(r.out.find("\"group\": \"Body\""), std::string::npos);
    EXPECT_EQ(r.out.find("\"visual\""), std::string::npos);  // voice only

    ProcessResult visual = RunTool(
        {"pattern", "execute", "--templateDir", Tree(), "--patternId", "Good", "--locale", "en"});
    EXPECT_NE(visual.out.find("\"visual\": {"), std::string::npos) << visual.out;

    // Parameters are pasted in as typed: text that is not JSON makes an error result.
    ProcessResult bad = RunTool({"pattern", "execute", "--templateDir", Tree(), "--patternId",
                                 "Good", "--locale", "en", "--params", "not json"});
    EXPECT_EQ(bad.status, 0);
    EXPECT_NE(bad.out.find("\"status\": \"error\""), std::string::npos) << bad.out;
}

TEST(PatternExecute, OptionErrors) {
    struct Case {
        std::vector<std::string> extra;
        std::string out;
        int status;
    };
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
    const std::string png = "\x89PNG" + std::string(600, 'x');
    RenderStub stub(png);
    std::filesystem::create_directories(dir / "out");
    ProcessResult r = RunTool({"pattern", "execute", "--templateDir", Tree(), "--patternId", "Good",
                               "--locale", "en", "--renderVisualCat", (dir / "out").string(),
                               "--renderDeviceTrain", "Spring", "--renderDarkMode"},
                              RenderEnvironment(dir, stub));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / "out/Good-render.png"), png);
    const std::string& sent = stub.Received();
    EXPECT_NE(sent.find("POST /api/v1/render?deviceClass=Telvo&train=Spring&darkMode=true"
                        "&context=MockVesk "),
              std::string::npos)
        << sent;
    EXPECT_NE(sent.find("Cookie: render=tok1234-secret"), std::string::npos);
    EXPECT_NE(sent.find("hide-redacted-elements"), std::string::npos);
    EXPECT_EQ(r.out.find("tok1234-secret"), std::string::npos);
}

// A bare file name is a file in the working directory.
TEST(PatternExecute, RendersToAFileNamedWithoutDirectory) {
    TempDir dir;
    RenderStub stub(std::string(700, 'p'));
    ProcessOptions options = RenderEnvironment(dir, stub);
    options.cwd = dir.path();
    ProcessResult r = RunTool({"pattern", "execute", "--templateDir", Tree(), "--patternId", "Good",
                               "--locale", "en", "--renderVisualCat", "card.png",
                               "--renderDeviceTrain", "Spring", "--renderDeviceClass", "Panel"},
                              options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / "card.png"), std::string(700, 'p'));
    EXPECT_NE(stub.Received().find("deviceClass=Panel&train=Spring&darkMode=false"),
              std::string::npos)
        << stub.Received();
}

TEST(PatternExecute, MissingDestinationDirectoryIsReported) {
    TempDir dir;
    ProcessResult r = RunTool(
        {"pattern", "execute", "--templateDir", Tree(), "--patternId", "Good", "--locale", "en",
         "--renderVisualCat", (dir / "missing/out.png").string(), "--renderDeviceTrain", "Spring"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Error: Destination directory doesn't exist: " +
                         (dir / "missing").string() + "\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
