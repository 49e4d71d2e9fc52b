// The daemon under the real launcher on a temporary device root, and clients with different
// rights: copies of one client executable, each with its own entry in the entitlement table.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "LauncherHarness.h"
#include "PlexauxTestSupport.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKPropertyListSerialization.h"
#include "relm/TypedJson.h"
#include "system/Notify.h"

class PlexauxDaemon : public ::testing::Test {
  protected:
    static constexpr const char* kLabel = "com.korvane.plexaux";
    static constexpr const char* kService = "com.korvane.plexaux";

    // Entitlements (typed JSON objects) of the client copies, by copy name.
    void startWithClients(const std::map<std::string, std::string>& clients) {
        root_.writeLogConfiguration();
        std::string table = "{";
        for (const auto& [name, entitlements] : clients) {
            std::string path = clientPath(name);
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::filesystem::copy_file(PLEXAUX_TEST_CLIENT, path,
                                       std::filesystem::copy_options::overwrite_existing);
            if (table.size() > 1) table += ",";
            table += "\"" + path + "\": {\"signing-identifier\": \"com.korvane.test." + name +
                     "\", \"entitlements\": " + entitlements + "}";
        }
        if (!selfEntitlements_.empty())
            table += (table.size() > 1 ? ",\"" : "\"") + selfExecutable() +
                     "\": {\"signing-identifier\": \"com.korvane.test.self\", \"entitlements\": " +
                     selfEntitlements_ + "}";
        root_.writeEntitlements(table + "}");
        ASSERT_TRUE(launcher_.start(root_.path(), kLabel, kPlexauxLaunchDescription));
    }

    std::string clientPath(const std::string& name) const {
        return root_.path() + "/clients/" + name;
    }

    // Runs a client copy with the messages (typed JSON) and answers its replies as printed, one
    // line each.
    std::vector<std::string> runText(const std::string& client,
                                     const std::vector<std::string>& messages) {
        std::vector<std::string> args{clientPath(client), kService};
        args.insert(args.end(), messages.begin(), messages.end());
        int out[2];
        if (::pipe(out) != 0) return {};
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    // Runs a client copy with the messages (typed JSON) and answers its replies.
    std::vector<relm_object_t> run(const std::string& client,
                                   const std::vector<std::string>& messages) {
        std::vector<relm_object_t> replies;
        for (const std::string& line : runText(client, messages)) {
            std::string error;
            replies.push_back(relm::parseTypedJson(line, &error));
        }
        return replies;
    }
    relm_object_t runOne(const std::string& client, const std::string& message) {
        auto replies = run(client, {message});
        return replies.empty() ? nullptr : replies.back();
    }

    // The init command from a privileged copy ("admin" must be one of the clients).
    void initCommand() { ASSERT_EQ(resultCode(runOne("admin", R"({"init-command": true})")), 0); }

    FKValue plist(const std::string& platformPath) const {
        return FKPropertyListReadFile(FKDevicePath(platformPath));
    }

    // Entitlements of the test program itself (typed JSON), when it talks to the daemon directly.
    std::string selfEntitlements_;
    TempDeviceRoot root_;
    LauncherHarness launcher_;
};

// Counts posts of a notification name.
class NotificationWatch {
  public:
    explicit NotificationWatch(const char* name) { notify_register_check(name, &token_); }
    ~NotificationWatch() { notify_cancel(token_); }
    // Whether the name was posted since the last call (the first call consumes the initial 1).
    bool posted() {
        int check = 0;
        notify_check(token_, &check);
        return check != 0;
    }
    uint64_t state() {
        uint64_t s = 0;
        notify_get_state(token_, &s);
        return s;
    }

  private:
    int token_ = -1;
};

inline std::string cacheCommand(uint64_t command, const std::string& more = "") {
    return R"({"delegate-class-id": {"$uint64": 1}, "cache-command": {"$uint64": )" +
           std::to_string(command) + "}" + (more.empty() ? "" : ", " + more) + "}";
}
