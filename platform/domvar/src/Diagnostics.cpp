// Resident devices and accessory diagnostics. Both come from small files beside the home store:
//
//   residents.json    {"currentDevice": "<UUID>",
//                      "residentDevices": {"<home UUID>": [{"id": "<UUID>", "status": 6}]}}
//   diagnostics.json  {"<accessory UUID>": {"supportedTypes": 2, "supportedAudio": 2,
//                                           "supportedOptions": 2,
//                      "transfer": {"delaySeconds": 5, "snapshot": true,
//                                   "error": {"domain": "DVErrorDomain", "code": 4,
//                                             "description": "..."}}}}
//
// The root's "/etc/domvar.conf" `current_device` wins over "currentDevice". An accessory
// without an entry has no diagnostics description. A transfer waits the options' delay plus the
// entry's, then writes a snapshot of what it was asked for below the device root
// ("/var/db/domvar/diagnostics", 0600 files in a 0700 directory) and completes on the home
// manager's queue.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "Graph.h"
#include "domvar/DVAccessoryDiagnosticsTesting.h"
#include "domvar/DVHome.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKConfigurationFile.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKStandInFiles.h"
#include "fundra/RapidJson.h"
#include "system/Dispatch.h"

using namespace domvar;

namespace {

// Bounds on what the files and callers can ask for: 1048576 bytes of fixture, 64 residents in a
// home, and a delay of 86400 seconds.
constexpr size_t kMaxFixtureBytes = 1u << 20;
constexpr size_t kMaxResidentsPerHome = 64;
constexpr uint64_t kMaxDelaySeconds = 24 * 3600;
// A bit to test in "supportedTypes", not a value to compare with: 2 and 6 both contain it, 5 does
// not.
constexpr uint64_t kSupportsTransfers = 2;

// Guards gJournal, which is shared by the whole process because transfers may be started from
// different threads.
std::mutex gMutex;
std::vector<std::string> gJournal;

// The fixtures follow the store wherever it is configured. A store at /srv/dv/store.json puts them
// in /srv/dv.
std::string besideStore(const char* name) {
    return (std::filesystem::path(storePath()).parent_path() / name).string();
}

// The fixture's JSON object, or none when it is missing or malformed.
std::shared_ptr<FKJsonDocument> readFixture(const char* name) {
    // The file is read anew on each call and nothing is cached, so a changed fixture counts from
    // the next query on. A file that cannot be read is passed over silently, while one that does
    // not parse to an object is logged.
    auto text = FKReadFileUpTo(besideStore(name), kMaxFixtureBytes);
    if (!text) return nullptr;
    auto doc = std::make_shared<FKJsonDocument>();
    doc->Parse<rapidjson::kParseIterativeFlag>(text->data(), text->size());
    if (doc->HasParseError() || !doc->IsObject()) {
        os_log_error(log(), "Ignoring malformed %{public}s", name);
        return nullptr;
    }
    return doc;
}

// A missing member, a negative number, a fraction and a string all count as 0, so callers need no
// error path.
uint64_t unsignedMember(const rapidjson::Value& object, const char* name) {
    auto m = object.FindMember(name);
    return m != object.MemberEnd() && m->value.IsUint64() ? m->value.GetUint64() : 0;
}

std::optional<FKUUID> uuidMember(const rapidjson::Value& object, const char* name) {
    auto m = object.FindMember(name);
    if (m == object.MemberEnd() || !m->value.IsString()) return std::nullopt;
    return FKUUID::initWithUUIDString(m->value.GetString());
}

// The accessory's entry of diagnostics.json (kept alive with its document).
struct Entry {
    // value points into this document's memory, so the document has to live as long as the entry
    // is used. Copying an Entry shares the document and keeps the pointer valid.
    std::shared_ptr<FKJsonDocument> document;
    const rapidjson::Value* value = nullptr;
};

Entry diagnosticsEntry(const FKUUID& accessory) {
    Entry e;
    e.document = readFixture("diagnostics.json");
    if (!e.document) return e;
    // The lookup compares text exactly, so the key in the file must be spelled just as
    // UUIDString() writes it. An entry that is not an object is treated like a missing one.
    auto m = e.document->FindMember(accessory.UUIDString().c_str());
    if (m != e.document->MemberEnd() && m->value.IsObject()) e.value = &m->value;
    return e;
}

// Shared by the journal and the options' description, so a change of format shows in both. An
// absent log size reads "none", which keeps it apart from a size of 0.
std::string optionsText(const DVAccessoryDiagnosticsOptions& o) {
    return "logSize=" + (o.logSizeBytes() ? std::to_string(*o.logSizeBytes()) : "none") +
           " delay=" + std::to_string(o.delaySeconds()) +
           " snapshotType=" + std::to_string(o.snapshotType()) +
           " recordAudio=" + (o.recordAudio() ? "1" : "0") +
           " audioClips=" + (o.enableAudioClips() ? "1" : "0") +
           " cirrakMetadata=" + (o.cirrakMetadataRequired() ? "1" : "0");
}

// Writes the snapshot of one transfer; its path, or "" with the error.
std::string writeSnapshot(const FKUUID& accessory, const std::string& name,
                          const DVAccessoryDiagnosticsOptions& o, FKErrorPtr* error) {
    // Numbers the snapshots of this process, and the process id in the file name separates
    // processes. The first transfer of process 412 writes "<accessory UUID>-412-1.json". The
    // counter is atomic because snapshots can be written on several threads.
    static std::atomic<uint64_t> sequence{0};
    const std::string dir = FKDevicePath("/var/db/domvar/diagnostics");
    std::error_code ec;
    // A failure to create the directory is not reported here; it surfaces as the error of the file
    // write below. The mode is set explicitly afterwards because create_directories leaves it to
    // the umask.
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    const std::string path = dir + "/" + accessory.UUIDString() + "-" + std::to_string(::getpid()) +
                             "-" + std::to_string(++sequence) + ".json";
    FKJsonStringBuffer buffer;
    FKJsonWriter<FKJsonStringBuffer> w(buffer);
    w.StartObject();
    w.Key("accessory");
    w.String(accessory.UUIDString().c_str());
    w.Key("name");
    w.String(name.c_str(), rapidjson::SizeType(name.size()));
    w.Key("logSizeBytes");
    if (o.logSizeBytes())
        w.Uint64(*o.logSizeBytes());
    else
        w.Null();
    w.Key("delaySeconds");
    w.Uint64(o.delaySeconds());
    w.Key("snapshotType");
    w.Int64(o.snapshotType());
    w.Key("recordAudio");
    w.Bool(o.recordAudio());
    w.Key("enableAudioClips");
    w.Bool(o.enableAudioClips());
    w.Key("cirrakMetadataRequired");
    w.Bool(o.cirrakMetadataRequired());
    w.EndObject();
    if (!FKWriteFileAtomically(path, buffer.GetString(), buffer.GetSize(), 0600, error)) return "";
    return path;
}

}  // namespace

// ---- home manager ----

std::shared_ptr<DVHomeManager> DVHomeManager::initWithOptions(uint64_t options) {
    return initWithHomeMangerConfiguration(
        DVMutableHomeManagerConfiguration::initWithOptions(options, 0));
}

// ---- resident devices ----

std::string DVResidentDevice::description() const {
    return "<DVResidentDevice " + id_.UUIDString() + " status " + std::to_string(status_) + ">";
}

// Reads residents.json on each call and returns the devices listed for this home, in file order. A
// missing file or home gives an empty list, and a broken entry is skipped without losing the
// others.
std::vector<std::shared_ptr<DVResidentDevice>> DVHome::residentDevices() const {
    std::vector<std::shared_ptr<DVResidentDevice>> out;
    auto doc = readFixture("residents.json");
    if (!doc) return out;
    // The configured device is tried first. If it is unset or not a UUID, the file's
    // "currentDevice" is used, and if that fails too no resident is marked as current.
    std::optional<FKUUID> current =
        FKUUID::initWithUUIDString(FKConfigurationValue("/etc/domvar.conf", "current_device"));
    if (!current) current = uuidMember(*doc, "currentDevice");
    auto all = doc->FindMember("residentDevices");
    if (all == doc->MemberEnd() || !all->value.IsObject()) return out;
    auto mine = all->value.FindMember(id_.UUIDString().c_str());
    if (mine == all->value.MemberEnd() || !mine->value.IsArray()) return out;
    for (const auto& r : mine->value.GetArray()) {
        // The limit counts accepted devices, not entries, so skipped entries do not use it up.
        if (out.size() == kMaxResidentsPerHome) break;
        if (!r.IsObject()) continue;
        auto id = uuidMember(r, "id");
        if (!id) continue;
        out.push_back(std::make_shared<DVResidentDevice>(*id, unsignedMember(r, "status"),
                                                         current && *current == *id));
    }
    return out;
}

// ---- accessory diagnostics ----

std::string DVAccessoryDiagnosticsInfo::description() const {
    return "<DVAccessoryDiagnosticsInfo types " + std::to_string(types_) + " audio " +
           std::to_string(audio_) + " options " + std::to_string(options_) + ">";
}

std::string DVAccessoryDiagnosticsOptions::description() const {
    return "<DVAccessoryDiagnosticsOptions " + optionsText(*this) + ">";
}

// Null means the accessory has no entry at all. An entry that lacks some members still gives an
// info object, with 0 for those.
std::shared_ptr<DVAccessoryDiagnosticsInfo> DVAccessory::supportedDiagnostics() const {
    Entry e = diagnosticsEntry(id_);
    if (!e.value) return nullptr;
    return std::make_shared<DVAccessoryDiagnosticsInfo>(
        unsignedMember(*e.value, "supportedTypes"), unsignedMember(*e.value, "supportedAudio"),
        unsignedMember(*e.value, "supportedOptions"));
}

// Decides the outcome at once from the accessory's entry, then delivers it after the delay.
// Changes to diagnostics.json during the wait have no effect on a transfer already started, and a
// failure waits out its delay just as a success does.
void DVAccessory::initiateDiagnosticsTransferWithOptions(
    std::shared_ptr<DVAccessoryDiagnosticsOptions> options,
    std::function<void(std::shared_ptr<DVAccessoryDiagnosticsMetadata>, FKErrorPtr)>
        completionHandler) {
    // Null options stand for no log size, no delay and nothing switched on, so the code below can
    // dereference them freely.
    if (!options)
        options =
            DVAccessoryDiagnosticsOptions::initWithLogSizeBytes({}, 0, 0, false, false, false);
    {
        // The request is recorded before its outcome is decided, so the journal also lists
        // transfers that end in a refusal.
        std::lock_guard lock(gMutex);
        gJournal.push_back("initiateDiagnosticsTransfer " + id_.UUIDString() + " " +
                           optionsText(*options));
    }
    // What the transfer will do, decided now from the accessory's entry.
    FKErrorPtr failure;
    bool snapshot = true;
    uint64_t delay = options->delaySeconds();
    Entry e = diagnosticsEntry(id_);
    // An accessory without an entry is refused in the same way as one whose types lack the
    // transfer bit. In both cases "transfer" is not looked at, and only the options' delay
    // applies.
    if (!e.value || (unsignedMember(*e.value, "supportedTypes") & kSupportsTransfers) == 0) {
        failure = FKError::make(DVErrorDomain, DVErrorRefused,
                                "The accessory does not support diagnostics transfers.");
    } else if (auto t = e.value->FindMember("transfer");
               t != e.value->MemberEnd() && t->value.IsObject()) {
        delay += unsignedMember(t->value, "delaySeconds");
        if (auto s = t->value.FindMember("snapshot");
            s != t->value.MemberEnd() && s->value.IsBool())
            snapshot = s->value.GetBool();
        if (auto f = t->value.FindMember("error");
            f != t->value.MemberEnd() && f->value.IsObject()) {
            auto d = f->value.FindMember("domain");
            auto c = f->value.FindMember("code");
            auto text = f->value.FindMember("description");
            // An "error" object makes the transfer fail even when it is empty. Missing or mistyped
            // members fall back to DVErrorDomain, code 0 and an empty text.
            failure = FKError::make(
                d != f->value.MemberEnd() && d->value.IsString() ? d->value.GetString()
                                                                 : DVErrorDomain,
                c != f->value.MemberEnd() && c->value.IsInt64() ? c->value.GetInt64() : 0,
                text != f->value.MemberEnd() && text->value.IsString() ? text->value.GetString()
                                                                       : "");
        }
    }
    // Options asking for 3 seconds and an entry adding 5 give 8; a sum of 100000 is cut to 86400.
    // The cut must come before the conversion to nanoseconds below, whose result has to fit a
    // signed 64-bit count.
    delay = std::min(delay, kMaxDelaySeconds);

    // Only the queue is taken from the graph, and the id and name are copied, so the delayed work
    // does not depend on this accessory object. If the graph has already gone, the completion runs
    // on a global queue instead.
    auto graph = graph_.lock();
    auto queue = graph ? graph->queue() : nullptr;
    FKUUID id = id_;
    std::string accessoryName = name();
    auto finish = [queue, id, accessoryName, options, failure, snapshot,
                   completion = std::move(completionHandler)] {
        auto run = [=] {
            FKErrorPtr error = failure;
            std::shared_ptr<DVAccessoryDiagnosticsMetadata> metadata;
            if (!error) {
                std::string path =
                    snapshot ? writeSnapshot(id, accessoryName, *options, &error) : std::string();
                // With "snapshot" false the transfer still succeeds, and its metadata carries an
                // empty path. If writing fails, metadata stays null and the completion receives
                // the write error.
                if (!error) metadata = std::make_shared<DVAccessoryDiagnosticsMetadata>(path);
            }
            if (completion) completion(metadata, error);
        };
        if (queue)
            queue->addOperationWithBlock(run);
        else
            dispatch_async(dispatch_get_global_queue(QOS_CLASS_UTILITY, 0), run);
    };
    // Even without a delay the completion is not called from inside this method, since finish only
    // hands the work to a queue.
    if (delay == 0)
        finish();
    else
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(delay * NSEC_PER_SEC)),
                       dispatch_get_global_queue(QOS_CLASS_UTILITY, 0), finish);
}

// ---- testing face ----

namespace {

bool writeFixture(const std::string& path, const std::string& json) {
    return FKWriteFileAtomically(path, json.data(), json.size());
}

}  // namespace

// The text is stored without being parsed. Malformed JSON is noticed when the next query reads the
// file and ignores it.
bool DVAccessoryDiagnosticsTesting::loadResidents(const std::string& json) {
    return writeFixture(besideStore("residents.json"), json);
}

bool DVAccessoryDiagnosticsTesting::loadDiagnostics(const std::string& json) {
    return writeFixture(besideStore("diagnostics.json"), json);
}

std::vector<std::string> DVAccessoryDiagnosticsTesting::journal() {
    std::lock_guard lock(gMutex);
    return gJournal;
}

// Clears the journal only. Fixture files written by the load methods stay in place.
void DVAccessoryDiagnosticsTesting::reset() {
    std::lock_guard lock(gMutex);
    gJournal.clear();
}
