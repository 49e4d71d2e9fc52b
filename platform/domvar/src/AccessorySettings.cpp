/*
 * Serves per-accessory settings from a JSON file that lies beside the home store.
 * DVAccessorySettings objects read that file anew for each flag they are asked for, while data
 * sources answer subscriptions and fetches asynchronously on their own queues. No parsed settings
 * are cached, so a replaced file shows at the next read. The testing functions at the end replace
 * the file, inject errors and push updates to delegates. Both sides meet in process-wide
 * registries guarded by one mutex, which is released before delegates or completions run.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "domvar/DVAccessorySettingsDataSource.h"
#include "domvar/DVAccessorySettingsTesting.h"
#include "domvar/DomvarStore.h"
#include "fundra/RapidJson.h"

namespace {

// Limits on what readAccessorySettings accepts. A file or entry beyond them is rejected whole, not
// cut short.
constexpr size_t kMaxSettingsFileBytes = 1u << 20;
constexpr size_t kMaxAccessories = 1024;
constexpr size_t kMaxSettingsPerAccessory = 256;

// Guards the four containers below. It is not recursive, so journal(), failureFor() and
// liveDataSources() must not be called while it is held.
std::mutex gMutex;
// Strong references that are not erased, so an accessory keeps one settings object, and with it
// the delegate set there, even when no client holds it.
std::map<FKUUID, std::shared_ptr<DVAccessorySettings>> gSettingsObjects;  // live for the process
// Weak, so being listed here doesn't keep a source alive.
std::vector<std::weak_ptr<DVAccessorySettingsDataSource>> gDataSources;
// Keyed by the call names that the data source looks up, "subscribe" and "fetch".
std::map<std::string, FKErrorPtr> gFailures;
std::vector<std::string> gJournal;

void journal(std::string entry) {
    std::lock_guard lock(gMutex);
    gJournal.push_back(std::move(entry));
}

// Null means the call goes ahead. The entry isn't used up by the lookup, so the same error answers
// later calls until it is replaced or reset.
FKErrorPtr failureFor(const std::string& call) {
    std::lock_guard lock(gMutex);
    auto it = gFailures.find(call);
    return it == gFailures.end() ? nullptr : it->second;
}

// Returns strong pointers so that callers can dispatch to the sources after gMutex is released.
// Expired entries are pruned on the way, and lock() is still checked because a source can die
// between the two steps.
std::vector<std::shared_ptr<DVAccessorySettingsDataSource>> liveDataSources() {
    std::lock_guard lock(gMutex);
    std::vector<std::shared_ptr<DVAccessorySettingsDataSource>> out;
    std::erase_if(gDataSources, [](const auto& w) { return w.expired(); });
    for (const auto& w : gDataSources)
        if (auto s = w.lock()) out.push_back(s);
    return out;
}

// The first entry with the key path decides. Nothing comes back when the list or the key is
// missing, which lets the callers choose their own default.
std::optional<bool> boolSetting(const std::optional<DVSettingList>& list, const char* keyPath) {
    if (!list) return std::nullopt;
    for (const auto& s : *list)
        if (s && s->keyPath() == keyPath) return DVBooleanSettingValue(*s);
    return std::nullopt;
}

}  // namespace

namespace domvar {

// Derived from storePath(), so roots that share a home store share this file too.
std::string accessorySettingsPath() {
    return (std::filesystem::path(storePath()).parent_path() / "accessory-settings.json").string();
}

// Nothing means that the file or the accessory's entry is missing, malformed or over a limit. An
// entry that is an empty object gives an empty list instead.
std::optional<DVSettingList> readAccessorySettings(const FKUUID& accessory) {
    std::ifstream in(accessorySettingsPath(), std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the limit is asked for so that an oversized file can be told apart:
    // exactly 1,048,576 bytes pass, while a longer file yields 1,048,577 and is rejected.
    std::string text(kMaxSettingsFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short file sets the stream's fail bit, so the byte count is what tells how much was read.
    size_t got = static_cast<size_t>(in.gcount());
    if (got > kMaxSettingsFileBytes) return std::nullopt;
    text.resize(got);
    FKJsonDocument doc;
    // With this flag parsing ends after the first complete JSON value, so text following it is not
    // an error.
    doc.Parse<rapidjson::kParseStopWhenDoneFlag>(text.data(), text.size());
    if (doc.HasParseError() || !doc.IsObject() || doc.MemberCount() > kMaxAccessories)
        return std::nullopt;
    // Member names are compared as exact text, so the file must spell the identifier just as
    // UUIDString() does.
    auto entry = doc.FindMember(accessory.UUIDString().c_str());
    if (entry == doc.MemberEnd() || !entry->value.IsObject() ||
        entry->value.MemberCount() > kMaxSettingsPerAccessory)
        return std::nullopt;
    DVSettingList list;
    for (const auto& m : entry->value.GetObject()) {
        std::string keyPath(m.name.GetString(), m.name.GetStringLength());
        // Integers are tested before doubles, so 3 is kept as an integer and 3.5 as a double.
        // Nulls, arrays and objects are skipped without failing the rest of the list.
        FKValue value;
        if (m.value.IsBool())
            value = FKValue(m.value.GetBool());
        else if (m.value.IsInt64())
            value = FKValue(static_cast<long long>(m.value.GetInt64()));
        else if (m.value.IsDouble())
            value = FKValue(m.value.GetDouble());
        else if (m.value.IsString())
            value = FKValue(std::string(m.value.GetString(), m.value.GetStringLength()));
        else
            continue;
        list.push_back(std::make_shared<DVSetting>(std::move(keyPath), std::move(value)));
    }
    // Gives callers key path order whatever the order in the file.
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a->keyPath() < b->keyPath(); });
    return list;
}

}  // namespace domvar

// ---- DVAccessorySettings

std::shared_ptr<DVAccessorySettings> DVAccessorySettings::forAccessory(const FKUUID& accessory) {
    // Lookup and creation happen under one lock, so two threads asking first for the same
    // accessory get the same object.
    std::lock_guard lock(gMutex);
    auto& slot = gSettingsObjects[accessory];
    if (!slot) slot = std::make_shared<DVAccessorySettings>(accessory);
    return slot;
}

// A fixed pair, when present, wins and the file isn't read. Otherwise accessory_ must be set, as
// it is dereferenced unchecked; a missing file, entry or key gives false.
bool DVAccessorySettings::isAllowExplicitContentEnabled() const {
    if (fixed_) return fixed_->first;
    return boolSetting(domvar::readAccessorySettings(*accessory_),
                       kDVAccessorySettingsAllowExplicitContentKeyPath)
        .value_or(false);
}

// Same path as the explicit-content flag, but with the second half of the fixed pair.
bool DVAccessorySettings::isUpdateListeningHistoryEnabled() const {
    if (fixed_) return fixed_->second;
    return boolSetting(domvar::readAccessorySettings(*accessory_),
                       kKXSettingKeypathUpdateListeningHistory)
        .value_or(false);
}

void DVAccessorySettings::setDelegate(std::weak_ptr<DVAccessorySettingsDelegate> delegate) {
    std::lock_guard lock(mu_);
    delegate_ = std::move(delegate);
}

// The strong pointer returned keeps the delegate alive during the caller's use; it is null once
// the delegate is gone.
std::shared_ptr<DVAccessorySettingsDelegate> DVAccessorySettings::delegate() const {
    std::lock_guard lock(mu_);
    return delegate_.lock();
}

// Unless the values are fixed, this reads the file twice, once per flag, so avoid it in frequent
// logging.
std::string DVAccessorySettings::description() const {
    return std::string("<DVAccessorySettings: ") +
           (accessory_ ? accessory_->UUIDString() : std::string("fixed")) +
           " allowExplicitContent: " + (isAllowExplicitContentEnabled() ? "YES" : "NO") +
           ", updateListeningHistory: " + (isUpdateListeningHistoryEnabled() ? "YES" : "NO") + ">";
}

// ---- DVAccessorySettingsDataSource

DVAccessorySettingsDataSource::DVAccessorySettingsDataSource()
    : queue_(dispatch_queue_create("com.korvane.domvar.accessory-settings", nullptr)) {}

// Registration is what lets postSettingsUpdate() and drain() reach the source later.
std::shared_ptr<DVAccessorySettingsDataSource> DVAccessorySettingsDataSource::create() {
    auto source =
        std::shared_ptr<DVAccessorySettingsDataSource>(new DVAccessorySettingsDataSource());
    std::lock_guard lock(gMutex);
    gDataSources.push_back(source);
    return source;
}

std::shared_ptr<DVAccessorySettingsDataSource> DVHomeManagerCreateAccessorySettingsDataSource(
    const std::shared_ptr<DVHomeManager>&) {
    return DVAccessorySettingsDataSource::create();
}

void DVAccessorySettingsDataSource::setDelegate(
    std::weak_ptr<DVAccessorySettingsDataSourceDelegate> delegate) {
    std::lock_guard lock(mu_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<DVAccessorySettingsDataSourceDelegate> DVAccessorySettingsDataSource::delegate()
    const {
    std::lock_guard lock(mu_);
    return delegate_.lock();
}

// The injected error is looked up when the call is made, not when the block runs, so a later
// failCall() doesn't affect a call already queued.
void DVAccessorySettingsDataSource::subscribeToAccessorySettingsWithHomeIdentifier(
    const FKUUID& home, const FKUUID& accessory, const std::vector<std::string>&, uint64_t options,
    std::function<void(FKErrorPtr)> completion) {
    journal("subscribe " + home.UUIDString() + " " + accessory.UUIDString() + " " +
            std::to_string(options));
    FKErrorPtr error = failureFor("subscribe");
    dispatch_async(queue_, [completion = std::move(completion), error] {
        if (completion) completion(error);
    });
}

// The home identifier goes only into the journal; the settings are found by accessory alone.
void DVAccessorySettingsDataSource::fetchAccessorySettingsWithHomeIdentifier(
    const FKUUID& home, const FKUUID& accessory, const std::vector<std::string>& keyPaths,
    std::function<void(FKErrorPtr, std::optional<DVSettingList>)> completion) {
    journal("fetch " + home.UUIDString() + " " + accessory.UUIDString());
    FKErrorPtr error = failureFor("fetch");
    // Captures copies, since the caller's references may be gone by the time the block runs. The
    // file is read inside the block and so reflects its contents at that moment.
    dispatch_async(queue_, [completion = std::move(completion), error, accessory, keyPaths] {
        if (!completion) return;
        if (error) return completion(error, std::nullopt);
        // Results follow the sorted file list, not the request: asking for "b", "a", "x" when only
        // "a" and "b" exist gives "a", "b". Unreadable settings give an empty list without an
        // error.
        DVSettingList wanted;
        for (const auto& s : domvar::readAccessorySettings(accessory).value_or(DVSettingList{}))
            if (std::find(keyPaths.begin(), keyPaths.end(), s->keyPath()) != keyPaths.end())
                wanted.push_back(s);
        completion(nullptr, std::move(wanted));
    });
}

// ---- testing face

bool DVAccessorySettingsTesting::loadSettings(const std::string& json) {
    std::filesystem::path path(domvar::accessorySettingsPath());
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // Written under a temporary name and renamed, so a concurrent reader sees the old file or the
    // new one, not a half-written one.
    std::ofstream out(path.string() + ".tmp", std::ios::binary | std::ios::trunc);
    out << json;
    out.close();
    // Checked after close() so that errors from the final flush count as well.
    if (!out) return false;
    std::filesystem::rename(path.string() + ".tmp", path, ec);
    return !ec;
}

// A null error has the same effect as no entry, because failureFor() returns null for both.
void DVAccessorySettingsTesting::failCall(const std::string& call, FKErrorPtr error) {
    std::lock_guard lock(gMutex);
    gFailures[call] = std::move(error);
}

void DVAccessorySettingsTesting::postSettingsUpdate(const std::optional<FKUUID>& accessory,
                                                    const std::optional<DVSettingList>& settings) {
    for (const auto& source : liveDataSources()) {
        // A queued update doesn't prolong the source's life, and the delegate is looked up at
        // delivery, so one set in the meantime receives it.
        std::weak_ptr<DVAccessorySettingsDataSource> weak = source;
        dispatch_async(source->queue(), [weak, accessory, settings] {
            auto s = weak.lock();
            if (!s) return;
            if (auto d = s->delegate())
                d->accessorySettingsDataSourceDidReceiveSettingsUpdates(s, accessory, settings);
        });
    }
}

void DVAccessorySettingsTesting::postKeyPathChange(const FKUUID& accessory,
                                                   const std::string& keyPath) {
    // Runs the delegate directly on the caller's thread, unlike postSettingsUpdate(). If nobody
    // has asked for this accessory before, the object is created here and has no delegate to tell.
    auto settings = DVAccessorySettings::forAccessory(accessory);
    if (auto d = settings->delegate())
        d->accessorySettingsDidUpdateForIdentifier(settings, accessory, keyPath);
}

void DVAccessorySettingsTesting::drain() {
    // The queues are serial, so an empty synchronous block returns only after everything queued
    // earlier has run. Calling this from a source's own queue would deadlock.
    for (const auto& source : liveDataSources()) dispatch_sync(source->queue(), [] {});
}

std::vector<std::string> DVAccessorySettingsTesting::journal() {
    std::lock_guard lock(gMutex);
    return gJournal;
}

// Settings objects, their delegates, the data sources and the settings file all survive a reset.
void DVAccessorySettingsTesting::reset() {
    std::lock_guard lock(gMutex);
    gFailures.clear();
    gJournal.clear();
}
