/*
 * Answers flow, environment and intent requests from a JSON fixture and records calls in a
 * journal, both kept below the device root. A flow request first appends a journal line, then
 * reads the fixture to decide whether to hand out a flow, so refused requests are recorded too.
 * The flows handed out do no work and report completion inside the execute call. The fixture is
 * parsed afresh for each question, so an edit takes effect on the next call. The current
 * environment lives apart from this, in one mutex-guarded slot shared by the whole process.
 */
#include "veskkitflow/VeskKitFlow.h"

#include <mutex>

#include "fundra/DeviceRoot.h"
#include "fundra/FKProcessShared.h"
#include "fundra/FKStandInFiles.h"
#include "fundra/RapidJson.h"
#include "veskkitflow/Flow.h"
#include "veskkitflow/VeskKitFlowTesting.h"

namespace {

// Upper bound passed when reading the fixture: 1 << 20 is 1048576 bytes.
constexpr size_t kFixtureMaxSize = 1 << 20;

// A flow of the frameworks: named after its provider, it ends at once when executed.
class ProvidedFlow final : public Flow {
  public:
    ProvidedFlow(std::string kind, std::string parse)
        : kind_(std::move(kind)), parse_(std::move(parse)) {}
    bool on(const std::string&) override { return true; }
    // Runs the completion synchronously, so the caller must be ready for it before execute
    // returns.
    void execute(std::function<void(ExecuteResponse)> completion) override {
        completion(ExecuteResponse::complete);
    }
    std::string description() const override { return kind_ + "(" + parse_ + ")"; }

  private:
    std::string kind_, parse_;
};

// Yields an object in every case: an unreadable file, a parse error or a top-level value such as
// [1] is replaced by {}. Callers may therefore use FindMember without checking the type first.
FKJsonDocument fixture() {
    FKJsonDocument doc;
    auto text = FKReadFileUpTo(VeskKitFlowTestingFixturePath(), kFixtureMaxSize);
    if (!text || doc.Parse(text->c_str(), text->size()).HasParseError() || !doc.IsObject())
        doc.SetObject();
    return doc;
}

// Giving is the default, and only an explicit false withholds. With {"settingsFlow": false} the
// settings flow is refused, while a missing member or a non-boolean such as 0 still counts as
// given.
bool providerGives(const char* key) {
    auto doc = fixture();
    auto m = doc.FindMember(key);
    return m == doc.MemberEnd() || !m->value.IsBool() || m->value.GetBool();
}

// Appends one JSON object as a single line, for example {"call":"settingsFlow","parse":"a"}. An
// absent value is written as null, which keeps it distinct from an empty string; the second pair
// is left out entirely when key2 is null.
void journal(const char* call, const char* key, const std::optional<std::string>& value,
             const char* key2 = nullptr, const std::string& value2 = {}) {
    FKJsonStringBuffer buffer;
    FKJsonWriter<FKJsonStringBuffer> w(buffer);
    w.StartObject();
    w.Key("call");
    w.String(call);
    w.Key(key);
    if (value)
        w.String(value->c_str(), rapidjson::SizeType(value->size()));
    else
        w.Null();
    if (key2) {
        w.Key(key2);
        w.String(value2.c_str(), rapidjson::SizeType(value2.size()));
    }
    w.EndObject();
    FKAppendLine(VeskKitFlowTestingJournalPath(),
                 std::string_view(buffer.GetString(), buffer.GetSize()));
}

struct EnvironmentSlot {
    std::mutex mutex;
    std::shared_ptr<VeskEnvironment> environment;
};
// The function-local static is built on first use, so the slot is ready even when called during
// static initialisation.
EnvironmentSlot& environmentSlot() {
    static EnvironmentSlot slot;
    return slot;
}

}  // namespace

std::string VeskKitFlowTestingFixturePath() {
    return FKDevicePath("/var/db/veskkitflow/fixture.json");
}
std::string VeskKitFlowTestingJournalPath() {
    return FKDevicePath("/var/db/veskkitflow/journal.jsonl");
}

const char* ExecuteResponseName(ExecuteResponse response) {
    return response == ExecuteResponse::complete ? "complete" : "ongoing";
}

std::string Parse::description() const {
    // Indexed directly by kind, so the order must match the enum's values and a new kind needs an
    // entry here. Kind 2 with identifier "x" gives "Parse.directInvocation(x)".
    static const char* const names[] = {"smq", "uso", "directInvocation", "other"};
    return std::string("Parse.") + names[kind] + "(" + identifier + ")";
}

std::shared_ptr<SupportedFlowDomainProvider> SupportedFlowDomainProvider::shared() {
    static const auto& provider = FKMakeProcessShared<SupportedFlowDomainProvider>();
    return provider;
}

// Looks the identifier up under "classifications" and falls back to 0 when the member is missing
// or not an integer. With {"classifications": {"a": 3}} the identifier "a" gives 3, while "b"
// gives 0, so 0 cannot be told apart from an unlisted identifier.
int64_t SupportedFlowDomainProvider::classification(const Parse& parse) const {
    auto doc = fixture();
    auto c = doc.FindMember("classifications");
    if (c == doc.MemberEnd() || !c->value.IsObject()) return 0;
    auto m = c->value.FindMember(parse.identifier.c_str());
    return m != c->value.MemberEnd() && m->value.IsInt64() ? m->value.GetInt64() : 0;
}

std::shared_ptr<FlowProvider> FlowProvider::shared() {
    static const auto& provider = FKMakeProcessShared<FlowProvider>();
    return provider;
}

std::shared_ptr<Flow> FlowProvider::settingsFlow(const Parse& parse) const {
    journal("settingsFlow", "parse", parse.identifier);
    if (!providerGives("settingsFlow")) return nullptr;
    return std::make_shared<ProvidedFlow>("SettingsFlow", parse.identifier);
}

std::shared_ptr<Flow> FlowProvider::lucidpaneFlow(const Parse& parse) const {
    journal("lucidpaneFlow", "parse", parse.identifier);
    if (!providerGives("lucidpaneFlow")) return nullptr;
    return std::make_shared<ProvidedFlow>("LucidpaneFlow", parse.identifier);
}

// Refusal is an empty optional here, not a null pointer as in the other two flow makers. The
// fixture key is "controlsFlow", but the flow describes itself as PlaybackControlsFlow.
std::optional<AnyFlow> ControlsFlowProvider::makeFlow(const Parse& parse) const {
    journal("controlsFlow", "parse", parse.identifier);
    if (!providerGives("controlsFlow")) return std::nullopt;
    return eraseToAnyFlow(std::make_shared<ProvidedFlow>("PlaybackControlsFlow", parse.identifier));
}

// Returns its own shared reference, so the environment stays alive for the caller even if another
// thread replaces it straight afterwards.
std::shared_ptr<VeskEnvironment> VeskEnvironment::forCurrentTask() {
    std::lock_guard<std::mutex> lock(environmentSlot().mutex);
    return environmentSlot().environment;
}

// Replaces the environment for every thread, and null clears it. The old reference is dropped
// while the lock is held, so an environment's destructor must not call back into either accessor.
void VeskEnvironment::setForCurrentTask(std::shared_ptr<VeskEnvironment> environment) {
    std::lock_guard<std::mutex> lock(environmentSlot().mutex);
    environmentSlot().environment = std::move(environment);
}

// Only binaryValue is kept; the two metadata arguments are ignored.
std::shared_ptr<PUSetBinarySettingIntent> PUSetBinarySettingIntent::initWithSettingMetadata(
    std::shared_ptr<const void>, int64_t binaryValue, std::shared_ptr<const void>) {
    auto intent = std::make_shared<PUSetBinarySettingIntent>();
    intent->binaryValue_ = binaryValue;
    return intent;
}

// Serialises as text, so a value of 1 with bundle "b" gives "binaryValue=1;extensionBundleId=b",
// paired with the type name.
PUBackingStore PUSetBinarySettingIntent::backingStore() const {
    return {
        "binaryValue=" + std::to_string(binaryValue_) + ";extensionBundleId=" + extensionBundleId_,
        typeName()};
}

std::shared_ptr<QuelmService> QuelmService::current() {
    static const auto& service = FKMakeProcessShared<QuelmService>();
    return service;
}

void QuelmService::submitAndForget(const std::shared_ptr<VQIntentGroupIntentSignal>& signal) {
    // A missing signal or intent is still journaled, with null data and an empty type name, so
    // each submission leaves a line.
    if (!signal || !signal->intent()) {
        journal("submitAndForget", "data", std::nullopt, "typeName", "");
        return;
    }
    journal("submitAndForget", "data", signal->intent()->data(), "typeName",
            signal->intent()->typeName());
}
