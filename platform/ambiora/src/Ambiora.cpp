/*
 * Answers ambient-sound calls from a JSON fixture and keeps a journal of them. Queries, playback
 * requests, affinity updates and play intents append their journal line first; the language lookup
 * writes none. The query, the playback request and the language lookup parse the fixture anew on
 * every call, so an edited file counts from the next call on. Completions run on the calling
 * thread or on a global queue, depending on the call and the fixture.
 */
#include "ambiora/AmbioraInterface.h"
#include "ambiora/AmbioraTesting.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKProcessShared.h"
#include "fundra/FKStandInFiles.h"
#include "fundra/RapidJson.h"
#include "system/Dispatch.h"

namespace {

constexpr size_t kFixtureMaxSize = 1 << 20;

// The result is an object even when there is no text, the JSON does not parse or its root has
// another type. Callers rely on that, because RapidJSON's FindMember may only be used on an
// object.
FKJsonDocument fixture() {
    FKJsonDocument doc;
    auto text = FKReadFileUpTo(AmbioraTestingFixturePath(), kFixtureMaxSize);
    if (!text || doc.Parse(text->c_str(), text->size()).HasParseError() || !doc.IsObject())
        doc.SetObject();
    return doc;
}

// A member of another type counts as absent, so a number or null under the key gives nothing.
// Taking the length along keeps a string with an embedded NUL whole.
std::optional<std::string> stringMember(const rapidjson::Value& v, const char* key) {
    if (!v.IsObject()) return std::nullopt;
    auto m = v.FindMember(key);
    if (m == v.MemberEnd() || !m->value.IsString()) return std::nullopt;
    return std::string(m->value.GetString(), m->value.GetStringLength());
}

using Writer = FKJsonWriter<FKJsonStringBuffer>;

// The key is written even without a value, so a reader of the journal can tell null from an empty
// string.
void writeOptional(Writer& w, const char* key, const std::optional<std::string>& s) {
    w.Key(key);
    if (s)
        w.String(s->c_str(), rapidjson::SizeType(s->size()));
    else
        w.Null();
}

void writeContext(Writer& w, const AZPlaybackContext& c) {
    w.StartObject();
    w.Key("wavloRouteIdentifiers");
    w.StartArray();
    for (const auto& r : c.wavloRouteIdentifiers) w.String(r.c_str());
    w.EndArray();
    writeOptional(w, "intentIdentifier", c.intentIdentifier);
    writeOptional(w, "sharedUserIdentifier", c.sharedUserIdentifier);
    writeOptional(w, "endpointIdentifier", c.endpointIdentifier);
    writeOptional(w, "mediaRouteIdentifier", c.mediaRouteIdentifier);
    writeOptional(w, "veskLanguageCode", c.veskLanguageCode);
    writeOptional(w, "playMediaItemIdentifier", c.playMediaItemIdentifier);
    w.Key("likeAffinity");
    w.Bool(c.likeAffinity);
    w.EndObject();
}

// Appends one journal line; `body` writes the members after "call".
template <class F>
void journal(const char* call, F&& body) {
    // The object is built in memory and appended only once it is closed. `body` runs before this
    // function returns, so callers may capture by reference, but it must write complete key and
    // value pairs.
    FKJsonStringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("call");
    w.String(call);
    body(w);
    w.EndObject();
    FKAppendLine(AmbioraTestingJournalPath(),
                 std::string_view(buffer.GetString(), buffer.GetSize()));
}

}  // namespace

std::string AmbioraTestingFixturePath() {
    return FKDevicePath("/var/db/ambiora/fixture.json");
}
std::string AmbioraTestingJournalPath() {
    return FKDevicePath("/var/db/ambiora/journal.jsonl");
}

std::string AZPlaybackContext::description() const {
    FKJsonStringBuffer buffer;
    Writer w(buffer);
    writeContext(w, *this);
    return std::string("<AZPlaybackContext: ") + buffer.GetString() + ">";
}

void AmbioraInterface::queryDeviceAssetStatus(const std::optional<std::string>& name,
                                              const std::optional<std::string>& veskLanguageCode,
                                              AssetStatusCompletion completion) {
    journal("queryDeviceAssetStatus", [&](Writer& w) {
        writeOptional(w, "name", name);
        writeOptional(w, "veskLanguageCode", veskLanguageCode);
    });
    auto doc = fixture();
    // A name from the caller is used as it is; "random" steps in only when no name was given, not
    // when a given name is unknown.
    const std::optional<std::string> wanted = name ? name : stringMember(doc, "random");
    bool found = false;
    std::optional<std::string> title, identifier;
    // The check of `wanted` matters: two empty optionals compare equal, so without it a sound that
    // has no name would match a query that has none.
    if (auto sounds = doc.FindMember("sounds");
        wanted && sounds != doc.MemberEnd() && sounds->value.IsArray()) {
        for (const auto& s : sounds->value.GetArray()) {
            // The first entry with the name wins, and later duplicates are not looked at.
            if (stringMember(s, "name") != wanted) continue;
            found = true;
            title = stringMember(s, "title");
            identifier = stringMember(s, "identifier");
            break;
        }
    }
    const std::string mode = stringMember(doc, "queryCompletion").value_or("before");
    if (mode == "never") return;
    if (mode == "late") {
        // The block runs about 50 ms later, after this call has returned, so it holds copies of
        // the completion and the results instead of references to locals.
        dispatch_after(
            dispatch_time(DISPATCH_TIME_NOW, 50 * int64_t(NSEC_PER_MSEC)),
            dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0),
            [completion, found, title, identifier] { completion(found, title, identifier); });
        return;
    }
    // Reached for "before", "twice" and any unknown mode. The completion runs here on the caller's
    // thread, so a caller must not hold a lock that its completion takes.
    completion(found, title, identifier);
    // The second call reports "not found" whatever the first one said, which shows whether a
    // caller keeps its first answer.
    if (mode == "twice") completion(false, std::nullopt, std::nullopt);
}

void AmbioraInterface::sendPlaybackQueueWithPlaybackContext(
    const AZPlaybackContext& context, std::function<void(FKErrorPtr)> completion) {
    journal("sendPlaybackQueueWithPlaybackContext", [&](Writer& w) {
        w.Key("context");
        writeContext(w, context);
    });
    auto doc = fixture();
    FKErrorPtr error;
    // Any object here means failure, even an empty one: {} gives AmbioraErrorDomain with code 1. A
    // missing member or one of another type leaves the error unset.
    if (auto e = doc.FindMember("playbackError"); e != doc.MemberEnd() && e->value.IsObject()) {
        auto code = e->value.FindMember("code");
        error = FKError::make(
            stringMember(e->value, "domain").value_or(AmbioraErrorDomain),
            code != e->value.MemberEnd() && code->value.IsInt64() ? code->value.GetInt64() : 1,
            "Playback failed");
    }
    // The completion goes through the queue on success and on failure alike, and the journal line
    // has been handled before it can run.
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0),
                   [completion = std::move(completion), error] { completion(error); });
}

void AmbioraInterface::updateMediaAffinity(const std::optional<std::string>& identifier,
                                           const AZPlaybackContext& context) {
    journal("updateMediaAffinity", [&](Writer& w) {
        writeOptional(w, "identifier", identifier);
        w.Key("context");
        writeContext(w, context);
    });
}

std::optional<std::string> AZAssistantService::veskLanguageCodeForEndpoint(
    const std::optional<FKUUID>& endpoint) {
    auto doc = fixture();
    // The endpoint's own entry comes first, then "defaultLanguage", then "en-US", so the result is
    // never empty. The key must be spelled exactly as UUIDString() prints it, as member names are
    // compared case-sensitively.
    if (auto languages = doc.FindMember("languages");
        endpoint && languages != doc.MemberEnd() && languages->value.IsObject()) {
        if (auto code = stringMember(languages->value, endpoint->UUIDString().c_str())) return code;
    }
    return stringMember(doc, "defaultLanguage").value_or("en-US");
}

std::shared_ptr<AZAnalyticsManager> AZAnalyticsManager::analyticsManager() {
    static const auto& manager = FKMakeProcessShared<AZAnalyticsManager>();
    return manager;
}

void AZAnalyticsManager::sendPlayIntent(bool fromEndpoint) {
    journal("sendPlayIntent", [&](Writer& w) {
        w.Key("value");
        w.Bool(fromEndpoint);
    });
}
