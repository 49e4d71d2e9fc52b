// Tallyid started on demand by the real launcher on temporary device roots, reached the way a
// metrics client reaches it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "LauncherHarness.h"
#include "front/LGRelmServiceInterface.h"
#include "fundra/DeviceRootTesting.h"
#include "model/LGIDScheme.h"
#include "model/LGIDSecret.h"
#include "relm/FKRelmConnection.h"
#include "relm/testing/SelfExecutable.h"

// The same text is spelled out again in the launcher job, the entitlement table and the client's
// service name, so a change here has to be made in those places too.
inline constexpr const char* kTallyidLabel = "com.korvane.Tallyid";

// The outcome of one call: whether a reply came, the secret and the error.
struct CallOutcome {
    // Set to true only by the reply handlers, even when the reply carries an error. False with an
    // error means the connection's error handler ran; false without one means the wait timed out.
    bool replied = false;
    std::shared_ptr<const LGIDSecret> secret;
    FKErrorPtr error;
};

// Carries one outcome from a connection callback to the test thread. Callers hold it by shared_ptr
// and the callbacks keep copies, so a reply that comes after the timeout still writes to a live
// object.
class CallWaiter {
  public:
    // A second put replaces the first, so a waiter that has not woken yet sees the later outcome.
    void put(CallOutcome outcome) {
        std::lock_guard<std::mutex> lock(mu_);
        outcome_ = std::move(outcome);
        cv_.notify_all();
    }
    CallOutcome wait(int seconds = 40) {
        std::unique_lock<std::mutex> lock(mu_);
        // The predicate covers an outcome stored before the wait began, as well as spurious
        // wakeups. On timeout the optional is still empty and the caller gets a default
        // CallOutcome.
        cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return outcome_.has_value(); });
        return outcome_.value_or(CallOutcome{});
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<CallOutcome> outcome_;
};

// One device: a root with its cloud configuration, entitlement table and launcher.
class TallyidDevice {
  public:
    // Only writes the configuration; start() runs the launcher. Devices given the same cloudFile
    // share a cloud, and account decides whose records they see there.
    TallyidDevice(const std::string& cloudFile, const std::string& account,
                  const std::string& device, bool clientRight = true)
        : root_("tallyid-process") {
        root_.write("etc/log.conf", "level = debug\nprivate_data = 1\n");
        root_.write("etc/cirrak.conf", "cloud_file = " + cloudFile + "\naccount = " + account +
                                           "\ndevice = " + device + "\n");
        writeEntitlements(clientRight);
    }

    void writeEntitlements(bool clientRight) {
        // The program macros are joined to the raw strings at compile time, so they must expand to
        // string literals. The outer brace stays open here so that further programs can be
        // appended.
        std::string table =
            R"({ ")" TALLYID_PROGRAM R"(": { "signing-identifier": "com.korvane.Tallyid",
              "entitlements": { "com.korvane.developer.skelra-container-identifiers":
                                    ["com.korvane.zqm-ae.ledgra.identifiers"] } })";
        // Both the test executable and relmctl need the lookup right, as each connects as a
        // client. Without clientRight neither is listed, while the service keeps its own entry.
        if (clientRight)
            table += R"(, ")" + selfExecutable() + R"(": { "entitlements": {
                "com.korvane.security.exception.mach-lookup.global-name": ["com.korvane.Tallyid"] } },
                ")" RELMCTL_PROGRAM R"(": { "entitlements": {
                "com.korvane.security.exception.mach-lookup.global-name": ["com.korvane.Tallyid"] } })";
        root_.write("etc/relm/entitlements.json", table + "}");
    }

    // Points the test process at this root as a side effect, so the device started last is the
    // current one until select() names another.
    bool start() {
        setenv("NERITH_ROOT", root_.path().c_str(), 1);
        return launcher_.start(root_.path(), kTallyidLabel, R"({
            "Label": "com.korvane.Tallyid",
            "Program": ")" TALLYID_PROGRAM R"(",
            "Services": ["com.korvane.Tallyid"],
            "ThrottleInterval": 0 })");
    }
    void stop() { launcher_.stop(); }
    // Makes this device the one the test process talks to.
    void select() const { setenv("NERITH_ROOT", root_.path().c_str(), 1); }

    const std::string& path() const { return root_.path(); }
    // Mirrors the service's directory layout as plain text: the container is appended unchecked
    // and nothing is created.
    std::string cacheDirectory(const std::string& container) const {
        return root_.path() + "/var/mobile/Library/com.korvane.Tallyid/MetricsIdentifiers/" +
               container;
    }
    int64_t pid() { return launcher_.pidOf(kTallyidLabel); }

    // Reads the whole log afresh on every call; a log that does not exist yet gives an empty
    // string.
    std::string logText() const {
        std::ifstream in(root_.path() + "/var/log/system.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits (bounded) for a log line holding the text.
    bool waitForLog(const std::string& text, int seconds = 20) const {
        // A steady clock keeps the bound right if the wall clock changes. The whole log is
        // searched each time, so a line written before this call also matches.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (logText().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Waits (bounded) for a file to exist.
    static bool waitForFile(const std::string& path, int seconds = 20) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        struct stat st {};
        while (std::chrono::steady_clock::now() < deadline) {
            if (stat(path.c_str(), &st) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

  private:
    // Declared before launcher_ so that it is destroyed after it: the launcher is gone before its
    // root goes.
    FKTemporaryDeviceRoot root_;
    LauncherHarness launcher_;
};

// A client connection of the service.
class TallyidClient {
  public:
    // The interface is set before resume(), so the connection knows the protocol by the time it
    // becomes active.
    TallyidClient() {
        connection_ = FKRelmConnection::initWithMachServiceName(TallyidServiceNameForTests);
        connection_->setRemoteObjectInterface(
            FKRelmInterface::interfaceWithProtocol(LGRelmServiceInterface::protocol()));
        connection_->resume();
    }
    ~TallyidClient() { connection_->invalidate(); }

    // Two callbacks share one waiter: the reply handler stores the secret and error, the error
    // handler stores a failure without a reply. Whichever runs ends the wait, which otherwise
    // lasts at most the given seconds.
    CallOutcome secret(const LGIDSchemePtr& scheme, const FKDictionary& options, int seconds = 40) {
        auto waiter = std::make_shared<CallWaiter>();
        auto proxy = connection_->remoteObjectProxyWithErrorHandler([waiter](FKErrorPtr e) {
            waiter->put(CallOutcome{false, nullptr, e});
        });
        proxy->call<&LGRelmServiceInterface::secretForScheme>(
            scheme, options,
            std::function<void(std::shared_ptr<const LGIDSecret>, FKErrorPtr)>(
                [waiter](std::shared_ptr<const LGIDSecret> s, FKErrorPtr e) {
                    waiter->put(CallOutcome{true, s, e});
                }));
        return waiter->wait(seconds);
    }

    // The reply holds only an error, so secret is null even on success. Success is replied being
    // true with a null error; a timeout also leaves error null.
    CallOutcome reset(const LGRelmServiceInterface::Schemes& schemes, const FKDictionary& options) {
        auto waiter = std::make_shared<CallWaiter>();
        auto proxy = connection_->remoteObjectProxyWithErrorHandler([waiter](FKErrorPtr e) {
            waiter->put(CallOutcome{false, nullptr, e});
        });
        proxy->call<&LGRelmServiceInterface::doResetSchemes>(
            schemes, options, std::function<void(FKErrorPtr)>([waiter](FKErrorPtr e) {
                waiter->put(CallOutcome{true, nullptr, e});
            }));
        return waiter->wait();
    }

    // Same outcome rules as reset(), with the default wait of 40 seconds.
    CallOutcome sync(const LGRelmServiceInterface::Schemes& schemes, const FKDictionary& options) {
        auto waiter = std::make_shared<CallWaiter>();
        auto proxy = connection_->remoteObjectProxyWithErrorHandler([waiter](FKErrorPtr e) {
            waiter->put(CallOutcome{false, nullptr, e});
        });
        proxy->call<&LGRelmServiceInterface::syncForSchemes>(
            schemes, options, std::function<void(FKErrorPtr)>([waiter](FKErrorPtr e) {
                waiter->put(CallOutcome{true, nullptr, e});
            }));
        return waiter->wait();
    }

    // One-way: there is no completion and no error handler, so returning does not mean that the
    // data is gone. Tests make another call afterwards to see the effect.
    void clearLocalData() {
        connection_->remoteObjectProxy()->call<&LGRelmServiceInterface::doClearLocalData>();
    }

  private:
    static constexpr const char* TallyidServiceNameForTests = "com.korvane.Tallyid";
    std::shared_ptr<FKRelmConnection> connection_;
};

// Leaves out the type key, which userScheme() sets. The lifespan is in seconds: 3600 gives hourly
// spans and 0 a value that never rotates.
inline LGIDSchemePtr clientScheme(const std::string& ns, int64_t lifespan,
                                  const std::string& container = "com.example.metrics") {
    FKDictionary options{{"lifespan", lifespan}, {"container", container}};
    return LGIDScheme::initWithNamespace(ns, FKValue(options));
}

inline LGIDSchemePtr userScheme(const std::string& ns, const FKDictionary& more = {}) {
    FKDictionary options{{"type", "user"}};
    // Entries in more are applied last, so they replace a default of the same key, including type.
    for (const auto& [k, v] : more) options[k] = v;
    return LGIDScheme::initWithNamespace(ns, FKValue(options));
}
