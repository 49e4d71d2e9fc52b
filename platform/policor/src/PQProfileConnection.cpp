/*
 * Keeps the installed profiles in one property-list file and tells observers when it changes.
 * Installing and removing follow the same path: take the lock file, read and validate the current
 * list, edit it, write it back atomically, then post the system notification. That notification
 * comes back through the handler set up in startWatching, which calls notifyObservers in each
 * process that is watching. Readers take no lock and parse the file anew on each call. Within a
 * process, one mutex covers the observer list and the watch registration.
 */
#include "policor/PQProfileConnection.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKPropertyListSerialization.h"
#include "system/Dispatch.h"
#include "system/Log.h"
#include "system/Notify.h"

const char* const PQErrorDomain = "PQErrorDomain";

namespace {

const os_log_t& log() {
    static const os_log_t handle = os_log_create("com.korvane.policor", "profiles");
    return handle;
}

// Code 1 in this domain means a malformed list; code 2 is used for removing an unknown identifier.
FKErrorPtr malformed(const std::string& why) {
    return FKError::make(PQErrorDomain, 1, "The profile list is malformed: " + why);
}

// A missing key and a value that is not a string both give "", so callers cannot tell the two
// apart.
std::string text(const FKValue& d, const char* key) {
    FKValue v = d.objectForKey(key);
    const std::string* s = v.asString();
    return s ? *s : std::string();
}

// Reads the file's profiles as property-list values (an empty list when there is no file).
std::optional<FKArray> readList(FKErrorPtr* error) {
    FKErrorPtr readError;
    auto data =
        FKReadFile(PQProfileConnection::profileListPath(), kPQMaxProfileFileBytes, &readError);
    if (!data) {
        // No file simply means no profiles yet, which lets the first install start from an empty
        // list. Other read errors stop the caller before it can overwrite a list it could not
        // read.
        if (readError && readError->code() == FKFileReadNoSuchFileError) return FKArray{};
        FKSetError(error, readError ? readError : malformed("unreadable"));
        return std::nullopt;
    }
    // The parsed profiles are thrown away; this call only validates. The data is then decoded
    // again as plain values, so that keys PQProfile does not model survive the rewrite. The
    // dereference of asArray() below relies on this check.
    if (!PQParseProfileList(data->data(), data->size(), error)) return std::nullopt;
    FKValue v = FKPropertyListSerialization::propertyListWithData(*data);
    return *v.asArray();
}

bool writeList(const FKArray& list, FKErrorPtr* error) {
    auto data = FKPropertyListSerialization::dataWithPropertyList(FKValue(list),
                                                                  FKPropertyListFormat::XML, error);
    if (!data) return false;
    // The atomic write means a reader, which holds no lock, sees either the old list or the new
    // one.
    if (!FKWriteFileAtomically(PQProfileConnection::profileListPath(), *data, 0644, error))
        return false;
    // Posted only after the write has succeeded, so an observer that rereads the file on waking
    // finds the new list.
    notify_post(PQProfileConnection::profileListChangedNotificationName());
    return true;
}

// Serialises writers across processes.
class ListLock {
  public:
    // Locks a separate ".lock" file, since the profile file itself is replaced by the atomic
    // write. The directory is created first because O_CREAT makes only the file. LOCK_EX waits
    // until the current holder is done, and as each ListLock opens its own descriptor, two threads
    // of one process exclude each other as well.
    ListLock() {
        std::string path = PQProfileConnection::profileListPath() + ".lock";
        FKFileManager::defaultManager()->createDirectoryAtPath(path.substr(0, path.rfind('/')),
                                                               true);
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    // Closing the descriptor also releases the lock.
    ~ListLock() {
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    int fd_ = -1;
};

}  // namespace

std::vector<std::string> PQDefaultsPayload::domains() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : domains_) out.push_back(k);
    return out;
}

// An unknown domain and a domain whose value is not a dictionary both give nullopt; parsing checks
// only that "domains" itself is a dictionary.
std::optional<FKDictionary> PQDefaultsPayload::defaultsForDomain(const std::string& domain) const {
    auto it = domains_.find(domain);
    if (it == domains_.end() || !it->second.asDictionary()) return std::nullopt;
    return *it->second.asDictionary();
}

// All or nothing: a single bad payload refuses the whole profile with an error and a null result.
std::shared_ptr<PQProfile> PQProfileFromDictionary(const FKValue& d, FKErrorPtr* error) {
    if (!d.asDictionary()) {
        FKSetError(error, malformed("a profile is not a dictionary"));
        return nullptr;
    }
    std::string identifier = text(d, "identifier");
    // Accepts 1 to 256 bytes; a missing or non-string identifier arrives here as "" and is refused
    // too.
    if (identifier.empty() || identifier.size() > 256) {
        FKSetError(error, malformed("a profile has no valid \"identifier\""));
        return nullptr;
    }
    std::vector<std::shared_ptr<PQPayload>> payloads;
    FKValue list = d.objectForKey("payloads");
    if (list && !list.asArray()) {
        FKSetError(error, malformed("\"payloads\" is not an array"));
        return nullptr;
    }
    if (list.count() > kPQMaxPayloadsPerProfile) {
        FKSetError(error, malformed("too many payloads"));
        return nullptr;
    }
    for (size_t i = 0; i < list.count(); ++i) {
        FKValue p = list.objectAtIndex(i);
        if (!p.asDictionary()) {
            FKSetError(error, malformed("a payload is not a dictionary"));
            return nullptr;
        }
        std::string type = text(p, "type");
        if (type == "defaults") {
            FKValue domains = p.objectForKey("domains");
            if (!domains.asDictionary()) {
                FKSetError(error, malformed("a defaults payload has no \"domains\" dictionary"));
                return nullptr;
            }
            payloads.push_back(std::make_shared<PQDefaultsPayload>(*domains.asDictionary()));
        } else {
            // Any other type, even a missing one, is kept as an opaque payload that carries just
            // its type, so unfamiliar kinds do not make a profile invalid.
            payloads.push_back(std::make_shared<PQOtherPayload>(type));
        }
    }
    return std::make_shared<PQProfile>(identifier, std::move(payloads));
}

std::optional<std::vector<std::shared_ptr<PQProfile>>> PQParseProfileList(const void* bytes,
                                                                          size_t length,
                                                                          FKErrorPtr* error) {
    // Exactly 1048576 bytes still pass; one more is refused before any parsing. The limits below
    // then bound nesting and element count, since a small file can still expand into a deep or
    // crowded tree.
    if (length > kPQMaxProfileFileBytes) {
        FKSetError(error, malformed("too large"));
        return std::nullopt;
    }
    FKPropertyListLimits limits;
    limits.maxBytes = kPQMaxProfileFileBytes;
    limits.maxDepth = 32;
    limits.maxElements = 1u << 16;
    FKErrorPtr plistError;
    FKValue v = FKPropertyListSerialization::propertyListWithBytes(bytes, length, nullptr,
                                                                   &plistError, limits);
    // Covers both a failed parse and a well-formed list whose root is not an array; only the first
    // supplies a parser error for the message.
    if (!v.asArray()) {
        FKSetError(error, malformed(plistError ? plistError->localizedDescription()
                                               : std::string("not an array")));
        return std::nullopt;
    }
    if (v.count() > kPQMaxProfiles) {
        FKSetError(error, malformed("too many profiles"));
        return std::nullopt;
    }
    std::vector<std::shared_ptr<PQProfile>> out;
    for (const auto& p : *v.asArray()) {
        auto profile = PQProfileFromDictionary(p, error);
        // One invalid profile refuses the entire list, and the error already set describes that
        // profile.
        if (!profile) return std::nullopt;
        out.push_back(std::move(profile));
    }
    return out;
}

std::shared_ptr<PQProfileConnection> PQProfileConnection::sharedConnection() {
    // The constructor is private, so std::make_shared cannot reach it. The object must still be
    // owned by a shared_ptr, because weak_from_this and shared_from_this depend on it.
    static const std::shared_ptr<PQProfileConnection> shared = [] {
        return std::shared_ptr<PQProfileConnection>(new PQProfileConnection);
    }();
    return shared;
}

const char* PQProfileConnection::profileListChangedNotificationName() {
    return "com.korvane.policor.profileListChanged";
}

std::string PQProfileConnection::profileListPath() {
    return FKDevicePath("/var/db/policor/profiles.plist");
}

// The caller must hold mu_, since token_ and root_ change here. A token of -1 means not watching
// yet. A call with an unchanged root does nothing; a changed root cancels the old registration
// before making a new one.
void PQProfileConnection::startWatching() {
    // The notification belongs to the device root of the moment; follow a new one.
    std::string root = FKDeviceRoot();
    if (token_ >= 0 && root == root_) return;
    if (token_ >= 0) notify_cancel(token_);
    root_ = root;
    static dispatch_queue_t queue =
        dispatch_queue_create("com.korvane.policor.connection", nullptr);
    // The handler holds the connection weakly, so the registration alone does not keep it alive.
    std::weak_ptr<PQProfileConnection> weak = weak_from_this();
    notify_register_dispatch(profileListChangedNotificationName(), &token_, queue, [weak](int) {
        if (auto self = weak.lock()) self->notifyObservers();
    });
}

void PQProfileConnection::registerObserver(std::weak_ptr<PQProfileConnectionObserver> observer) {
    std::lock_guard<std::mutex> lock(mu_);
    startWatching();
    observers_.push_back(std::move(observer));
}

// Sweeps out observers that have already been destroyed along with the requested one.
void PQProfileConnection::unregisterObserver(const PQProfileConnectionObserver* observer) {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase_if(observers_, [&](const std::weak_ptr<PQProfileConnectionObserver>& w) {
        auto o = w.lock();
        return !o || o.get() == observer;
    });
}

// Collects strong references under the lock and makes the calls after releasing it. An observer
// may therefore register or unregister from inside its callback without deadlocking on mu_, and
// none can be destroyed halfway through the round. Observers added meanwhile hear only of the next
// change.
void PQProfileConnection::notifyObservers() {
    std::vector<std::shared_ptr<PQProfileConnectionObserver>> live;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& w : observers_)
            if (auto o = w.lock()) live.push_back(std::move(o));
    }
    FKDictionary info;
    for (const auto& o : live)
        o->profileConnectionDidReceiveProfileListChangedNotification(shared_from_this(), info);
}

std::vector<std::shared_ptr<PQProfile>> PQProfileConnection::installedProfilesWithFilterFlags(
    int flags) const {
    (void)flags;
    FKErrorPtr error;
    auto data = FKReadFile(profileListPath(), kPQMaxProfileFileBytes, &error);
    // A file that cannot be read gives no profiles without a log line; only malformed content is
    // logged.
    if (!data) return {};
    auto list = PQParseProfileList(data->data(), data->size(), &error);
    if (!list) {
        os_log_error(log(), "Ignoring the installed profile list: %@",
                     error ? error->localizedDescription() : std::string("malformed"));
        return {};
    }
    return *list;
}

bool PQProfileConnection::installProfile(const FKValue& dictionary, FKErrorPtr* error) {
    // Checked before the lock is taken, so an invalid dictionary neither waits for other writers
    // nor touches the file.
    auto profile = PQProfileFromDictionary(dictionary, error);
    if (!profile) return false;
    ListLock lock;
    auto list = readList(error);
    if (!list) return false;
    // Replacing moves a profile to the end: installing A over [A, B] leaves [B, A]. The lock spans
    // reading through writing, so a concurrent install cannot be lost in between.
    std::erase_if(*list,
                  [&](const FKValue& p) { return text(p, "identifier") == profile->identifier(); });
    list->push_back(dictionary);
    return writeList(*list, error);
}

bool PQProfileConnection::removeProfileWithIdentifier(const std::string& identifier,
                                                      FKErrorPtr* error) {
    ListLock lock;
    auto list = readList(error);
    if (!list) return false;
    size_t before = list->size();
    std::erase_if(*list, [&](const FKValue& p) { return text(p, "identifier") == identifier; });
    // An unchanged size means nothing matched; the call then reports code 2 and neither rewrites
    // the file nor posts a notification.
    if (list->size() == before)
        return FKSetError(error, FKError::make(PQErrorDomain, 2,
                                               "No profile with that identifier is installed."));
    return writeList(*list, error);
}
