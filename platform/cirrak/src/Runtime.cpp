#include "Runtime.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "cirrak/CRNotification.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKFileChanges.h"
#include "fundra/FKFileSignature.h"
#include "fundra/FKNotificationCenter.h"
#include "korvanepushservice/DirectoryWatcher.h"
#include "relm/EntitlementTable.h"
#include "system/Dispatch.h"

namespace cirrak {

// The device as its file last said, with the server of its cloud file: read again when the
// file's path or its status changes, else shared by every call. The cache lives for the process:
// the account watcher may still read it while the process exits.
std::shared_ptr<const Device> currentDevice(FKErrorPtr* error) {
    struct Cache {
        std::mutex mutex;
        std::string path;
        FKFileSignature signature;
        CRDeviceConfiguration configuration;
        bool valid = false;
        uint64_t watchStamp = 0;
        std::shared_ptr<const Device> device;  // null: its cloud file could not be opened
    };
    static auto* cache = new Cache;
    std::string path = CRDeviceConfiguration::path();
    // The file's watch answers most calls without looking at the file.
    const uint64_t watchStamp = FKFileChanges::stamp(path);
    {
        std::lock_guard<std::mutex> lock(cache->mutex);
        if (cache->valid && cache->device && watchStamp != 0 && watchStamp == cache->watchStamp &&
            path == cache->path)
            return cache->device;
    }
    const FKFileSignature signature = FKFileSignature::ofPath(path);
    CRDeviceConfiguration configuration;
    {
        std::lock_guard<std::mutex> lock(cache->mutex);
        cache->watchStamp = watchStamp;
        bool same = cache->valid && path == cache->path && signature == cache->signature;
        if (same && cache->device) return cache->device;
        if (!same) {
            cache->configuration = CRDeviceConfiguration::load();
            cache->path = path;
            cache->signature = signature;
            cache->valid = true;
            cache->device = nullptr;
        }
        configuration = cache->configuration;
    }
    // A cloud file that cannot be opened is tried again by the next call.
    auto device = std::make_shared<Device>();
    device->server = Server::open(configuration.cloudFile, error);
    device->config = std::move(configuration);
    std::lock_guard<std::mutex> lock(cache->mutex);
    if (device->server && cache->valid && cache->path == path &&
        cache->configuration == device->config)
        cache->device = device;
    return device;
}

std::string signingIdentifier() {
    static std::once_flag once;
    static auto* identifier = new std::string;  // never destroyed, as the cache above
    std::call_once(once, [] {
        char buf[PATH_MAX];
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
        if (auto table = relm::EntitlementTable::current())
            if (auto* record = table->lookup(exe); record && !record->signingIdentifier.empty())
                *identifier = record->signingIdentifier;
        if (identifier->empty()) *identifier = std::filesystem::path(exe).filename().string();
    });
    return *identifier;
}

Caller callerFor(const CRContainerID& container, const Device& device) {
    return Caller{container.containerIdentifier(), container.environment(), device.config.account,
                  device.config.device, signingIdentifier()};
}

// ---- account watcher ------------------------------------------------------------------------

namespace {

struct WatcherState {
    std::mutex mutex;
    bool started = false;
    std::string account;  // last seen: account and its facts
    std::string identity;
    std::string sideDirectory;
    std::string etcDirectory;
    dispatch_queue_t queue;
    KPNDirectoryWatchPtr etcWatch;
    KPNDirectoryWatchPtr sideWatch;
};

WatcherState& watcher() {
    static auto* s = new WatcherState;
    return *s;
}

// The notification center, held for the life of the process: a change seen while the process
// exits must not find it destroyed.
const std::shared_ptr<FKNotificationCenter>& center() {
    static auto* c =
        new std::shared_ptr<FKNotificationCenter>(FKNotificationCenter::defaultCenter());
    return *c;
}

void snapshot(std::string* account, std::string* identity, std::string* side) {
    FKErrorPtr error;
    std::shared_ptr<const Device> current = currentDevice(&error);
    const Device& device = *current;
    *account = device.config.account;
    *identity = "";
    if (device.server) {
        *side = device.server->sideDirectory();
        if (!device.config.account.empty()) {
            if (auto f = device.server->account(device.config.account, false)) {
                *account += "|" + f->userRecordName + "|" + std::to_string(f->status) + "|" +
                            std::to_string(f->deviceToDeviceEncryption) + "|" +
                            std::to_string(f->validCredentials);
            }
            KeyStore keys(*side + "/keys");
            const FKFileSignature key =
                FKFileSignature::ofPath(keys.pathFor(device.config.account));
            if (key.exists)
                *identity = std::to_string(key.ino) + ":" + std::to_string(key.mtimeNsec) + ":" +
                            std::to_string(key.mtimeSec);
        }
    }
}

void rewatch(WatcherState& w, const std::string& side);
void watchEtc(WatcherState& w);

// The accounts this process made sure of in a cloud file, so that a call does not look for its
// account again each time; forgotten whenever the device's account or its facts change.
struct KnownAccounts {
    std::mutex mutex;
    std::set<std::pair<const Server*, std::string>> known;
};
KnownAccounts& knownAccounts() {
    static auto* k = new KnownAccounts;
    return *k;
}

void forgetKnownAccounts() {
    KnownAccounts& k = knownAccounts();
    std::lock_guard<std::mutex> lock(k.mutex);
    k.known.clear();
}

// Checks run one at a time, each through its notifications: a check that read the device before
// another one read it again must not apply its older facts after the newer ones (which would
// post the change twice), nor be seen half done.
std::mutex& checkMutex() {
    static auto* m = new std::mutex;
    return *m;
}

void check() {
    std::lock_guard<std::mutex> checking(checkMutex());
    std::string account, identity, side;
    snapshot(&account, &identity, &side);
    bool accountChanged = false, identityChanged = false;
    {
        WatcherState& w = watcher();
        std::lock_guard<std::mutex> lock(w.mutex);
        accountChanged = account != w.account;
        identityChanged = identity != w.identity;
        w.account = account;
        w.identity = identity;
        if (side != w.sideDirectory) rewatch(w, side);
        watchEtc(w);
    }
    if (accountChanged) {
        forgetKnownAccounts();
        center()->postNotificationName(CRAccountChangedNotification);
    }
    if (identityChanged && !accountChanged)
        center()->postNotificationName(CRIdentityUpdateNotification);
}

// The device root may change under a process (tests); the watch follows it.
void watchEtc(WatcherState& w) {
    std::string etc = FKDevicePath("/etc");
    if (etc == w.etcDirectory) return;
    w.etcDirectory = etc;
    std::error_code ec;
    std::filesystem::create_directories(etc, ec);
    w.etcWatch = KPNWatchDirectory(etc, w.queue, [] { check(); });
}

void rewatch(WatcherState& w, const std::string& side) {
    w.sideDirectory = side;
    w.sideWatch = side.empty() ? nullptr : KPNWatchDirectory(side, w.queue, [] { check(); });
}

}  // namespace

void startAccountWatcher() {
    WatcherState& w = watcher();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.started) return;
        w.started = true;
        center();
        w.queue = dispatch_queue_create("com.korvane.cirrak.account", DISPATCH_QUEUE_SERIAL);
        watchEtc(w);
    }
    std::lock_guard<std::mutex> checking(checkMutex());
    std::string account, identity, side;
    snapshot(&account, &identity, &side);
    std::lock_guard<std::mutex> lock(w.mutex);
    w.account = account;
    w.identity = identity;
    rewatch(w, side);
}

void checkAccountNow() {
    check();
}

void ensureAccount(Server& server, const std::string& account) {
    if (account.empty()) return;
    KnownAccounts& k = knownAccounts();
    std::pair<const Server*, std::string> key{&server, account};
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        if (k.known.count(key)) return;
    }
    if (!server.account(account, true)) return;
    std::lock_guard<std::mutex> lock(k.mutex);
    k.known.insert(std::move(key));
}

// ---- operations -----------------------------------------------------------------------------

FKErrorPtr OperationContext::failure() const {
    if (setupError) return setupError;
    if (fault && !CRPartialErrorsOf(fault)) return fault;
    return nullptr;
}

void OperationContext::applyFaultItems(ItemErrors& items) const {
    auto partial = CRPartialErrorsOf(fault);
    if (!partial) return;
    for (const auto& item : partial->items) {
        std::erase_if(items, [&](const auto& p) { return p.first == item.first; });
        items.push_back(item);
    }
}

FKErrorPtr partialFailure(const ItemErrors& items) {
    return items.empty() ? nullptr : CRMakePartialFailure(items);
}

FKErrorPtr itemError(const ItemErrors& items, const CRItemID& item) {
    for (const auto& [id, e] : items)
        if (id == item) return e;
    return nullptr;
}

namespace {

struct HeldState {
    std::mutex mutex;
    std::vector<std::pair<dispatch_queue_t, dispatch_block_t>> held;
};
HeldState& held() {
    static auto* s = new HeldState;
    return *s;
}

dispatch_qos_class_t qosClass(int64_t qos) {
    if (qos >= 33) return QOS_CLASS_USER_INTERACTIVE;
    if (qos >= 25) return QOS_CLASS_USER_INITIATED;
    if (qos >= 21 || qos < 0) return QOS_CLASS_DEFAULT;
    if (qos >= 17) return QOS_CLASS_UTILITY;
    return QOS_CLASS_BACKGROUND;
}

FKErrorPtr activityError(const CROperationConfigurationPtr& configuration) {
    if (!configuration || !configuration->relmActivity()) return nullptr;
    const relm_activity_t& activity = configuration->relmActivity();
    if (relm_activity_should_defer(activity))
        return CRMakeError(CRErrorBackgroundTaskDeferred, "The scheduled activity should defer");
    if (relm_activity_get_state(activity) != RELM_ACTIVITY_STATE_CONTINUE)
        return CRMakeError(CRErrorBackgroundActivityNotContinue,
                           "The scheduled activity is not in its continue state");
    return nullptr;
}

}  // namespace

void releaseHeldOperations() {
    std::vector<std::pair<dispatch_queue_t, dispatch_block_t>> blocks;
    {
        std::lock_guard<std::mutex> lock(held().mutex);
        blocks.swap(held().held);
    }
    for (auto& [q, b] : blocks) dispatch_async(q, std::move(b));
}

size_t heldOperationCount() {
    std::lock_guard<std::mutex> lock(held().mutex);
    return held().held.size();
}

void OperationRunner::start(const CROperationPtr& operation, const CRContainerID& container,
                            int64_t scope) {
    if (!operation) return;
    int64_t qos = operation->qualityOfService();
    const auto& configuration = operation->configuration();
    if (configuration && configuration->qualityOfService() >= 0)
        qos = configuration->qualityOfService();
    // The operation runs as one block of the pool at its quality of service: its callbacks come
    // from that block, in order, and one that blocks holds up only its own operation.
    dispatch_async(
        dispatch_get_global_queue(qosClass(qos), 0), [operation, id = container, scope, qos] {
            OperationContext context;
            FaultEffect effect;
            {
                // The device file and the flags stamp are looked at with one read of the watch.
                FKFileChanges::CallScope looks;
                std::shared_ptr<const Device> device = currentDevice(&context.setupError);
                context.server = device->server;
                context.caller = callerFor(id, *device);
                context.scope = scope;
                if (context.server) {
                    // The device's account is made in a write of its own: made inside a call's
                    // read, it would be lost with that read, and two devices making it at once
                    // would collide.
                    ensureAccount(*context.server, context.caller.account);
                    effect = context.server->enterCall(context.caller, [&](CallDescription& call) {
                        call.kind = operation->kind();
                        call.scope = scope;
                        call.qos = qos;
                        if (const auto& c = operation->configuration())
                            call.attribution =
                                c->applicationBundleIdentifierOverrideForNetworkAttribution();
                        operation->describe(call);
                    });
                    if (FKErrorPtr e = activityError(operation->configuration())) effect.error = e;
                }
            }
            context.fault = effect.error;
            if (!effect.hold && effect.delay <= 0) return operation->perform(context);
            dispatch_queue_t queue = dispatch_get_global_queue(qosClass(qos), 0);
            dispatch_block_t run = [operation, context = std::move(context)]() mutable {
                operation->perform(context);
            };
            if (effect.hold) {
                dispatch_block_t later = run;
                if (effect.delay > 0) {
                    later = [queue, run, delay = effect.delay] {
                        dispatch_after(dispatch_time(DISPATCH_TIME_NOW,
                                                     static_cast<int64_t>(delay * NSEC_PER_SEC)),
                                       queue, run);
                    };
                }
                std::lock_guard<std::mutex> lock(held().mutex);
                held().held.push_back({queue, later});
            } else {
                dispatch_after(dispatch_time(DISPATCH_TIME_NOW,
                                             static_cast<int64_t>(effect.delay * NSEC_PER_SEC)),
                               queue, run);
            }
        });
}

}  // namespace cirrak

namespace {
std::atomic<uint64_t> operationCounter{0};

// The process's id, asked once (and again in a child after a fork).
std::atomic<pid_t> processID{0};
pid_t currentProcessID() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { processID.store(0); }); });
    pid_t pid = processID.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = ::getpid();
        processID.store(pid, std::memory_order_relaxed);
    }
    return pid;
}
}  // namespace

CROperation::CROperation()
    : operationID_(std::to_string(currentProcessID()) + "-" + std::to_string(++operationCounter)) {}
