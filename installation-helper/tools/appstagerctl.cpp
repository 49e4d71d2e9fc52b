// appstagerctl: calls the operations of the installation helper service by hand.
//
//     appstagerctl pid | migrate | wipe | die
//     appstagerctl stage <path> [--clone]
//     appstagerctl safe-harbor <identifier> <persona> <type> <path>
//     appstagerctl move <staging root number> <relative path> <destination> <uid> <gid>
//
// Prints the reply ("ok", the staged path, the pid) or the error ("<domain> <code>: <text>"),
// exit status 0 or 1. The service checks this program's rights in the entitlement table.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "AppstagerProtocol.h"
#include "fundra/FKURL.h"
#include "relm/FKRelmConnection.h"

namespace {

// Reply blocks hold this through a shared pointer, so a reply that comes after main has stopped
// waiting still finds it alive. The fields below mu are written and read under that lock.
struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int status = 1;
    // The text is printed before done is set, so a main woken by done cannot exit ahead of the
    // line it reports.
    void finish(int s, const std::string& text) {
        std::printf("%s\n", text.c_str());
        std::lock_guard lock(mu);
        status = s;
        done = true;
        cv.notify_all();
    }
};

// The error must not be null: callers test it first, or get it from the connection's failure
// block. Domain "D" with code 4 gives "D 4: " and then the text.
std::string describe(const FKErrorPtr& e) {
    return e->domain() + " " + std::to_string(e->code()) + ": " + e->localizedDescription();
}

// Returns 2, so a script can tell a wrong command line from a call that failed (1).
int usage() {
    std::fprintf(stderr,
                 "usage: appstagerctl pid | migrate | wipe | die\n"
                 "       appstagerctl stage <path> [--clone]\n"
                 "       appstagerctl safe-harbor <identifier> <persona> <type> <path>\n"
                 "       appstagerctl move <root> <relative path> <destination> <uid> <gid>\n");
    return 2;
}

FKValue url(const char* path) {
    return FKValue(FKURL::fileURLWithPath(path));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    auto outcome = std::make_shared<Outcome>();
    auto connection = FKRelmConnection::initWithMachServiceName(kAppstagerServiceName);
    connection->setRemoteObjectInterface(AppstagerProtocolInterface());
    connection->resume();
    // A broken connection may mean that the operation's own reply block does not run. Finishing
    // here ends the wait at once with status 1.
    auto proxy = connection->remoteObjectProxyWithErrorHandler(
        [outcome](FKErrorPtr e) { outcome->finish(1, "call failed: " + describe(e)); });
    // Shared by the operations whose reply is only an error: a null error means success.
    AppstagerProtocol::ErrorReply onError = [outcome](FKErrorPtr e) {
        if (e) {
            outcome->finish(1, describe(e));
        } else {
            outcome->finish(0, "ok");
        }
    };
    if (command == "pid" && argc == 2) {
        proxy->call<&AppstagerProtocol::getPidForTestingWithCompletion>(
            std::function<void(int32_t)>(
                [outcome](int32_t pid) { outcome->finish(0, std::to_string(pid)); }));
    } else if (command == "migrate" && argc == 2) {
        proxy->call<&AppstagerProtocol::migrateMobileContentWithCompletion>(onError);
    } else if (command == "wipe" && argc == 2) {
        proxy->call<&AppstagerProtocol::wipeStagingRootAndSetUpPerUserDataDirWithCompletion>(
            onError);
    } else if (command == "die" && argc == 2) {
        // This call takes no reply block, so nothing would set done. Returning here avoids the
        // wait below, and status 0 says only that the call was made.
        proxy->call<&AppstagerProtocol::dieForTesting>();
        return 0;
    } else if (command == "stage" && (argc == 3 || argc == 4)) {
        // Without --clone the options stay an empty value, not an empty dictionary.
        FKValue options;
        if (argc == 4) {
            if (std::string(argv[3]) != "--clone") return usage();
            options = FKValue(FKDictionary{{"PerformKVFSClone", FKValue(true)}});
        }
        proxy->call<&AppstagerProtocol::stageItemAtURL>(
            url(argv[2]), options,
            AppstagerProtocol::StageReply([outcome](FKValue staged, bool link, FKErrorPtr e) {
                // The error decides first; the staged value and the link flag are looked at only
                // without one.
                if (e) return outcome->finish(1, describe(e));
                // A value that holds no FKURL prints as "?" and still counts as success.
                auto u = staged.asObject<FKURL>();
                outcome->finish(0, (u ? u->path() : std::string("?")) +
                                       (link ? " (holds a symbolic link)" : ""));
            }));
    } else if (command == "safe-harbor" && argc == 6) {
        proxy->call<&AppstagerProtocol::createSafeHarborWithIdentifier>(
            FKValue(argv[2]), FKValue(argv[3]), FKValue(uint64_t(strtoull(argv[4], nullptr, 10))),
            url(argv[5]), onError);
    } else if (command == "move" && argc == 7) {
        uint64_t uid = strtoull(argv[5], nullptr, 10), gid = strtoull(argv[6], nullptr, 10);
        FKArray token;
        // Eight words in fixed order: uid 501 and gid 20 give 501, 501, 20, 501, 20, 0, 0, 0.
        for (uint64_t w : {uid, uid, gid, uid, gid, uint64_t(0), uint64_t(0), uint64_t(0)}) {
            token.push_back(FKValue(w));
        }
        proxy->call<&AppstagerProtocol::moveItemInStagingDirectory>(
            FKValue(uint64_t(strtoull(argv[2], nullptr, 10))), FKValue(argv[3]), url(argv[4]),
            FKValue(token), onError);
    } else {
        return usage();
    }
    std::unique_lock lock(outcome->mu);
    // The predicate is tested before sleeping, so a reply that arrived before this point is not
    // missed, and a spurious wake-up does not end the wait.
    if (!outcome->cv.wait_for(lock, std::chrono::seconds(30), [&] { return outcome->done; })) {
        std::fprintf(stderr, "no reply\n");
        return 1;
    }
    return outcome->status;
}
