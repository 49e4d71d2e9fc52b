/*
 * Exercises the profile list from both ends: the policorctl program changes it in a child process
 * while this process watches through the shared connection, and malformed input is fed straight to
 * the parser. Observer counts notifications under a mutex so the test thread can wait for the one
 * each command should cause. The temporary device root must exist before an observer is
 * registered, because registration ties the watch to the current root.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "fundra/DeviceRootTesting.h"
#include "fundra/FKPropertyListSerialization.h"
#include "policor/PQProfileConnection.h"

namespace {

// One defaults payload and one of another type, so that a single install covers both payload
// classes.
const char* kProfile = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>identifier</key><string>com.example.testing</string>
  <key>payloads</key><array>
    <dict><key>type</key><string>defaults</string>
      <key>domains</key><dict>
        <key>com.korvane.provisa.developer.one</key><dict><key>MediaServiceIdentifier</key><string>x</string></dict>
      </dict></dict>
    <dict><key>type</key><string>wifi</string></dict>
  </array>
</dict></plist>
)";

// Runs the tool in a child process and waits for it. Returns its exit status, 127 if it could not
// be started, or -1 if it did not exit normally.
int run(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(POLICORCTL_PROGRAM, argv.data());
        // _exit skips the exit handlers and buffered output inherited from the test process, which
        // exit() would run a second time in the child.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Observer : public PQProfileConnectionObserver {
  public:
    void profileConnectionDidReceiveProfileListChangedNotification(
        const std::shared_ptr<PQProfileConnection>&, const FKDictionary&) override {
        std::lock_guard<std::mutex> lock(mu);
        ++count;
        cv.notify_all();
    }
    // The count is never reset, so n is the total since the observer was made, not the number of
    // new calls. Returns false after ten seconds.
    bool waitFor(int n) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
};

}  // namespace

TEST(Policor, ProfilesInstalledByTheToolReachEveryProcess) {
    FKTemporaryDeviceRoot root("policor");
    root.write("profile.plist", kProfile);
    auto connection = PQProfileConnection::sharedConnection();
    auto observer = std::make_shared<Observer>();
    connection->registerObserver(observer);

    // The flags do not affect the result; 3 is an arbitrary choice here.
    EXPECT_TRUE(connection->installedProfilesWithFilterFlags(3).empty());
    ASSERT_EQ(run({"policorctl", "install", root.path() + "/profile.plist"}), 0);
    // The change was made by another process, so a count of 1 shows that the notification crossed
    // over to this one.
    EXPECT_TRUE(observer->waitFor(1));
    auto profiles = connection->installedProfilesWithFilterFlags(3);
    ASSERT_EQ(profiles.size(), 1u);
    ASSERT_EQ(profiles[0]->payloads().size(), 2u);
    auto defaults = std::dynamic_pointer_cast<PQDefaultsPayload>(profiles[0]->payloads()[0]);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->domains(), std::vector<std::string>{"com.korvane.provisa.developer.one"});
    EXPECT_EQ(defaults->defaultsForDomain("com.korvane.provisa.developer.one")
                  ->at("MediaServiceIdentifier"),
              FKValue("x"));
    // The "wifi" payload must not pass for a defaults payload.
    EXPECT_FALSE(std::dynamic_pointer_cast<PQDefaultsPayload>(profiles[0]->payloads()[1]));

    // Installing the same identifier again replaces it.
    ASSERT_EQ(run({"policorctl", "install", root.path() + "/profile.plist"}), 0);
    EXPECT_TRUE(observer->waitFor(2));
    // Still one profile: the second install replaced the first instead of adding to it.
    EXPECT_EQ(connection->installedProfilesWithFilterFlags(3).size(), 1u);

    // A failed removal posts nothing, so the third notification awaited below belongs to the
    // successful removal.
    EXPECT_NE(run({"policorctl", "remove", "com.example.unknown"}), 0);
    ASSERT_EQ(run({"policorctl", "remove", "com.example.testing"}), 0);
    EXPECT_TRUE(observer->waitFor(3));
    EXPECT_TRUE(connection->installedProfilesWithFilterFlags(3).empty());
    // The shared connection outlives this test, so the observer is taken off it explicitly.
    connection->unregisterObserver(observer.get());
}

TEST(Policor, AMalformedProfileListIsRefusedClearly) {
    struct Case {
        const char* what;
        std::string text;
    };
    // Each case stops at a different check, from size and syntax through the root type to the
    // contents of a profile and payload; all must report an error in the same domain. The last is
    // one byte over the limit.
    for (const Case& c :
         {Case{"not a plist", "garbage"},
          Case{"not an array", "<plist version=\"1.0\"><dict/></plist>"},
          Case{"profile without identifier",
               "<plist version=\"1.0\"><array><dict/></array></plist>"},
          Case{"defaults without domains",
               "<plist version=\"1.0\"><array><dict><key>identifier</key><string>a</string>"
               "<key>payloads</key><array><dict><key>type</key><string>defaults</string></dict>"
               "</array></dict></array></plist>"},
          Case{"too large", std::string(kPQMaxProfileFileBytes + 1, ' ')}}) {
        SCOPED_TRACE(c.what);
        FKErrorPtr error;
        EXPECT_FALSE(PQParseProfileList(c.text.data(), c.text.size(), &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), PQErrorDomain);
    }
    FKTemporaryDeviceRoot root("policor-bad");
    root.write("var/db/policor/profiles.plist", "garbage");
    // The same kind of bad content, read from disk through the connection, gives an empty list
    // instead of an error.
    EXPECT_TRUE(
        PQProfileConnection::sharedConnection()->installedProfilesWithFilterFlags(3).empty());
}
