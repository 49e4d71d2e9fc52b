// intenthost serve, started on demand by the real launcher and driven with relmctl: one host
// process keeps the extension, its handlers and its per-endpoint read history across messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "IntentHostRun.h"
#include "LauncherHarness.h"
#include "fundra/RapidJson.h"

using namespace heraldix_test;

namespace {

constexpr const char* kService = "com.korvane.vesk.VeskAnnounceExtensions.Heraldix";

// relmctl's reply to one message, parsed; an empty object when it printed none.
FKJsonDocument relmctl(const std::string& message) {
    int out[2];
    FKJsonDocument reply;
    reply.SetObject();
    if (::pipe2(out, O_CLOEXEC) != 0) return reply;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(RELMCTL_PROGRAM, "relmctl", "send", kService, message.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    reply.Parse(text.c_str());
    if (!reply.IsObject()) reply.SetObject();
    return reply;
}

// The call line inside a reply's "result".
std::string result(const FKJsonDocument& reply) {
    return reply.HasMember("result") && reply["result"].IsString() ? reply["result"].GetString()
                                                                   : std::string();
}

std::string message(const char* cls, const char* id, const char* endpoint, const char* step) {
    return std::string(R"({"step": ")") + step + R"(", "intent": {"class": ")" + cls +
           R"(", "identifier": ")" + id + R"(", "_idiom": 1, "_metadata": {"endpointId": ")" +
           endpoint + R"("}}})";
}

std::string entitlements(bool granted) {
    return std::string(R"({")") + RELMCTL_PROGRAM +
           R"(": {"signing-identifier": "com.korvane.relmctl",
        "entitlements": {"com.korvane.private.intenthost.deliver-intents": )" +
           (granted ? "true" : "\"yes\"") + "}}}";
}

}  // namespace

TEST(IntentHostServe, ReadHistoryStaysWithItsEndpointAndPeersNeedTheRight) {
    HostRoot root;
    root.heraldaFixture(R"({"announcements": [{"announcementID": "A1", "homeName": "Home"},
        {"announcementID": "A2", "homeName": "Home"}, {"announcementID": "A3", "homeName": "Home"}]})");
    root.write("/etc/relm/entitlements.json", entitlements(true));
    LauncherHarness launcher;
    ASSERT_TRUE(launcher.start(root.path(), kService,
                               std::string(R"({"Label": ")") + kService + R"(",
        "Program": ")" + INTENTHOST_PROGRAM +
                                   R"(",
        "ProgramArguments": ["intenthost", "serve", ")" +
                                   root.descriptionPath() + R"("],
        "Services": [")" + kService +
                                   R"("], "ThrottleInterval": 0})"));

    // Transaction 1 at the first endpoint: confirm offers three records; the transaction ends.
    Line confirm(result(relmctl(message("PUReadAnnouncementIntent", "R1", kEndpoint, "confirm"))));
    ASSERT_EQ(confirm["result"]["code"].GetInt64(), 1) << confirm.text();
    ASSERT_EQ(confirm["result"]["records"].Size(), 3u);
    const int64_t pid = launcher.pidOf(kService);
    EXPECT_GT(pid, 0);
    Line complete(result(relmctl(R"({"step": "complete", "identifier": "R1"})")));
    EXPECT_EQ(complete.str("identifier"), "R1") << complete.text();

    // Transaction 2, a stop at another endpoint, gets none of them; one at the first gets all.
    Line other(
        result(relmctl(message("PUStopAnnouncementIntent", "T1", kOtherEndpoint, "handle"))));
    EXPECT_EQ(other["result"]["code"].GetInt64(), 3) << other.text();
    EXPECT_EQ(other["result"]["records"].Size(), 0u);
    Line same(result(relmctl(message("PUStopAnnouncementIntent", "T2", kEndpoint, "handle"))));
    EXPECT_EQ(same["result"]["records"].Size(), 3u) << same.text();
    EXPECT_EQ(launcher.pidOf(kService), pid) << "one host process served every message";

    // Malformed messages are answered with an error.
    auto bad = relmctl(
        R"({"step": "confirm", "intent": {"class": "PUReadAnnouncementIntent", "_idiom": "x"}})");
    EXPECT_TRUE(bad.HasMember("error"));

    // A peer whose right is not the boolean true is refused and nothing runs.
    const std::string journalPath = root.path() + "/var/db/heralda/journal.jsonl";
    const std::string before = HostRoot::slurp(journalPath);
    root.write("/etc/relm/entitlements.json", entitlements(false));
    auto refused = relmctl(message("PUStopAnnouncementIntent", "T3", kEndpoint, "handle"));
    ASSERT_TRUE(refused.HasMember("error"));
    EXPECT_STREQ(refused["error"].GetString(), "not entitled to deliver intents");
    EXPECT_FALSE(refused.HasMember("result"));
    EXPECT_EQ(HostRoot::slurp(journalPath), before) << "the refused stop reached the framework";
    launcher.stop();
}
