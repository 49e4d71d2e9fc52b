// The JSON form of intents, resolution results and responses.

#include "purposa/PUJSON.h"

#include <set>
#include <string>

#include "fundra/RapidJson.h"
#include "purposa/PUAnnouncementIntents.h"
#include "purposa/PUMediaIntentHandling.h"
#include "purposa/PUMediaIntents.h"

namespace purposa::json {

namespace {

using rapidjson::Value;

// Reads the members of one JSON object, each at most once, and reports the first fault.
class ObjectReader {
  public:
    // Keeps a reference to the JSON value and the pointer to the error text, so both must outlive
    // the reader. A value that is not an object fails here; each() then does nothing, and the
    // caller learns of it from ok().
    ObjectReader(const Value& object, std::string where, std::string* error)
        : object_(object), where_(std::move(where)), error_(error) {
        if (!object.IsObject()) fail("must be an object");
    }

    bool ok() const { return ok_; }
    // Keeps the first fault and ignores later ones, so the text names the member where reading
    // went wrong. Returning false lets a read callback end with return fail(...); each() sees that
    // ok_ is already false and does not report an unknown member on top.
    bool fail(const std::string& why) {
        if (ok_) *error_ = where_ + ": " + why;
        ok_ = false;
        return false;
    }

    // Calls `read(name, value)` for every member that is not null; `read` answers false for a
    // member it does not know.
    template <class F>
    void each(F&& read) {
        if (!ok_) return;
        std::set<std::string, std::less<>> seen;
        for (auto m = object_.MemberBegin(); m != object_.MemberEnd() && ok_; ++m) {
            std::string name(m->name.GetString(), m->name.GetStringLength());
            // RapidJSON keeps repeated names, so they are caught here. The check comes before the
            // null test, so {"home": null, "home": "A"} is refused too.
            if (!seen.insert(name).second) {
                fail("member \"" + name + "\" appears twice");
                return;
            }
            // Null counts as absent: the target keeps its default and read is not asked. This is
            // why the nulls that writeFilter emits for unset members can be read back.
            if (m->value.IsNull()) continue;
            // False from the callback means either an unknown name or a fault already recorded,
            // and ok_ tells the two apart.
            if (!read(name, m->value) && ok_) fail("unknown member \"" + name + "\"");
        }
    }

    bool string(const std::string& name, const Value& v, std::optional<std::string>& out) {
        if (!v.IsString()) return fail("\"" + name + "\" must be a string");
        // The length is given explicitly, so a string with an embedded NUL is kept whole.
        out = std::string(v.GetString(), v.GetStringLength());
        return true;
    }
    bool phrase(const std::string& name, const Value& v, PUSpeakableStringPtr& out) {
        std::optional<std::string> s;
        // Answers true even when the value was no string: string() has recorded the fault, so
        // each() stops either way.
        if (!string(name, v, s)) return true;
        out = PUSpeakableString::initWithSpokenPhrase(*s);
        return true;
    }
    bool integer(const std::string& name, const Value& v, int64_t& out) {
        // Refuses 1.0 and 1e3, which RapidJSON stores as doubles, and 9223372036854775808, which
        // is one more than an int64_t holds.
        if (!v.IsInt64()) return fail("\"" + name + "\" must be an integer");
        out = v.GetInt64();
        return true;
    }
    bool boolean(const std::string& name, const Value& v, bool& out) {
        if (!v.IsBool()) return fail("\"" + name + "\" must be a boolean");
        out = v.GetBool();
        return true;
    }

  private:
    const Value& object_;
    std::string where_;
    std::string* error_;
    bool ok_ = true;
};

// The where text names the filter in messages: a number as the room of the second recipient gives
// recipients[1]: "room" must be a string.
PUHomeFilterPtr decodeHomeFilter(const Value& v, const std::string& where, std::string* error) {
    ObjectReader r(v, where, error);
    PUHomeFilter::Fields f;
    r.each([&](const std::string& name, const Value& m) {
        if (name == "entityIdentifiers") {
            if (!m.IsArray()) return r.fail("\"entityIdentifiers\" must be an array of strings");
            std::vector<std::string> ids;
            for (const auto& e : m.GetArray()) {
                if (!e.IsString())
                    return r.fail("\"entityIdentifiers\" must be an array of strings");
                ids.emplace_back(e.GetString(), e.GetStringLength());
            }
            // An empty array still sets the field, so [] and an absent member stay different.
            f.entityIdentifiers = std::move(ids);
            return true;
        }
        if (name == "entityName") return r.phrase(name, m, f.entityName);
        if (name == "entityType") return r.integer(name, m, f.entityType);
        if (name == "outerDeviceType") return r.integer(name, m, f.outerDeviceType);
        if (name == "outerDeviceName") return r.phrase(name, m, f.outerDeviceName);
        if (name == "deviceType") return r.integer(name, m, f.deviceType);
        if (name == "home") return r.phrase(name, m, f.home);
        if (name == "zone") return r.phrase(name, m, f.zone);
        if (name == "group") return r.phrase(name, m, f.group);
        if (name == "room") return r.phrase(name, m, f.room);
        if (name == "isExcludeFilter") return r.boolean(name, m, f.isExcludeFilter);
        if (name == "hasAllQuantifier") return r.boolean(name, m, f.hasAllQuantifier);
        return false;
    });
    if (!r.ok()) return nullptr;
    return std::make_shared<const PUHomeFilter>(std::move(f));
}

PUAnnouncementPtr decodeAnnouncement(const Value& v, std::string* error) {
    ObjectReader r(v, "announcement", error);
    auto a = std::make_shared<PUAnnouncement>();
    r.each([&](const std::string& name, const Value& m) {
        if (name == "identifier") return r.string(name, m, a->identifier);
        if (name == "speechDataURL") return r.string(name, m, a->speechDataURL);
        if (name == "speechDataTranscription") return r.string(name, m, a->speechDataTranscription);
        return false;
    });
    // Null tells the caller of a fault. An empty object is no fault and gives an announcement with
    // no member set.
    return r.ok() ? a : nullptr;
}

// Members every intent has.
bool readCommon(ObjectReader& r, PUIntent& intent, const std::string& name, const Value& m,
                std::string* error) {
    // Already used by decodeIntentValue to choose the type; named here so that it does not count
    // as unknown.
    if (name == "class") return true;
    if (name == "identifier") return r.string(name, m, intent.identifier);
    if (name == "_idiom") return r.integer(name, m, intent._idiom);
    if (name == "_endpointId") return r.string(name, m, intent._endpointId);
    if (name == "_metadata") {
        ObjectReader meta(m, "_metadata", error);
        PUIntentMetadata metadata;
        meta.each([&](const std::string& key, const Value& e) {
            if (key == "endpointId") return meta.string(key, e, metadata.endpointId);
            return false;
        });
        // The comma operator makes the whole expression true: the member was recognised, though
        // its value was bad. The fault recorded in r stops the outer walk, and decodeAs later
        // replaces its text with the nested reader's message.
        if (!meta.ok()) return r.fail("bad _metadata"), true;
        intent._metadata = std::move(metadata);
        return true;
    }
    return false;
}

// Reads an intent of class I: readCommon is offered each member first, then extra. Two error texts
// are kept because the outer reader would overwrite the nested one. For "_metadata": {"x": 1} the
// nested reader writes _metadata: unknown member "x" to inner, r writes a mere "bad _metadata" to
// *error, and the precise text replaces it at the end.
template <class I, class Extra>
PUIntentPtr decodeAs(const Value& v, std::string* error, Extra&& extra) {
    auto intent = std::make_shared<I>();
    ObjectReader r(v, intent->className(), error);
    std::string inner;
    r.each([&](const std::string& name, const Value& m) {
        // readCommon also answers false after a type fault of its own; extra is then asked in
        // vain, and the recorded fault still stops the walk.
        if (readCommon(r, *intent, name, m, &inner)) return true;
        return extra(r, *intent, name, m);
    });
    if (!r.ok()) {
        if (!inner.empty()) *error = inner;
        return nullptr;
    }
    return intent;
}

// The media search of a media intent.
bool readMediaSearch(ObjectReader& r, const Value& m, std::optional<PUMediaSearch>& out,
                     std::string* inner) {
    ObjectReader s(m, "mediaSearch", inner);
    PUMediaSearch search;
    s.each([&](const std::string& key, const Value& e) {
        if (key == "mediaName") return s.string(key, e, search.mediaName);
        if (key == "mediaType") return s.integer(key, e, search.mediaType);
        if (key == "mediaIdentifier") return s.string(key, e, search.mediaIdentifier);
        return false;
    });
    if (!s.ok()) return r.fail("bad mediaSearch"), true;
    // Stored only after the whole search was read, so the intent does not hold a half-filled one.
    out = std::move(search);
    return true;
}

// Appends straight to out. A bad entry stops it with the earlier ones already added, and decodeAs
// then discards the whole intent.
bool readStrings(ObjectReader& r, const std::string& name, const Value& m,
                 std::vector<std::string>& out) {
    if (!m.IsArray()) return r.fail("\"" + name + "\" must be an array of strings");
    for (const auto& e : m.GetArray()) {
        if (!e.IsString()) return r.fail("\"" + name + "\" must be an array of strings");
        out.emplace_back(e.GetString(), e.GetStringLength());
    }
    return true;
}

PUMediaItemPtr decodeMediaItem(const Value& v, const std::string& where, std::string* error) {
    ObjectReader r(v, where, error);
    std::optional<std::string> identifier, title, artist;
    // Stays 0 when the JSON gives no type.
    int64_t type = 0;
    r.each([&](const std::string& name, const Value& m) {
        if (name == "identifier") return r.string(name, m, identifier);
        if (name == "title") return r.string(name, m, title);
        if (name == "type") return r.integer(name, m, type);
        if (name == "artist") return r.string(name, m, artist);
        return false;
    });
    if (!r.ok()) return nullptr;
    // The JSON form carries no artwork: writeMediaValues writes it as null, which each() skips,
    // and any other value is an unknown member.
    return PUMediaItem::initWithIdentifier(identifier, title, type, nullptr, artist);
}

// The media intents; *known is false for a class that is none of them.
// The private data every media intent may carry: the recognised speaker and the app the request
// was proxied to.
bool readPrivateMediaData(ObjectReader& p, const std::string& key, const Value& e,
                          std::optional<PUPrivateMediaIntentData>& out) {
    if (key != "speakerSharedUserId" && key != "proxiedBundleIdentifier") return false;
    std::optional<std::string> text;
    if (!p.string(key, e, text)) return false;
    // Made by whichever of the two members comes first, so that the second adds to the same data
    // and does not erase the first.
    if (!out) out = PUPrivateMediaIntentData{};
    if (key == "speakerSharedUserId")
        out->speakerIDInfo = PUSpeakerIDInfo{text};
    else
        out->proxiedThirdPartyAppInfo = PUProxiedThirdPartyAppInfo{text};
    return true;
}

PUIntentPtr decodeMediaIntent(const std::string& className, const Value& v, std::string* error,
                              bool* known) {
    *known = true;
    // Shared by the nested readers of the branches below; decodeAs has another one of its own for
    // _metadata.
    std::string inner;
    // Takes the base class PUMediaIntent, so one lambda serves all three classes. Each branch asks
    // it first and goes on to its own members when it answers false.
    auto common = [&inner](ObjectReader& r, PUMediaIntent& i, const std::string& name,
                           const Value& m) {
        if (name == "mediaSearch") return readMediaSearch(r, m, i.mediaSearch, &inner);
        if (name == "_mediaRouteId") return r.string(name, m, i._mediaRouteId);
        return false;
    };
    PUIntentPtr intent;
    if (className == "PUPlayMediaIntent") {
        intent = decodeAs<PUPlayMediaIntent>(
            v, error,
            [&](ObjectReader& r, PUPlayMediaIntent& i, const std::string& name, const Value& m) {
                if (common(r, i, name, m)) return true;
                if (name == "playbackRepeatMode") return r.integer(name, m, i.playbackRepeatMode);
                if (name == "playbackQueueLocation")
                    return r.integer(name, m, i.playbackQueueLocation);
                if (name == "playShuffled") {
                    bool b = false;
                    if (r.boolean(name, m, b) && r.ok()) i.playShuffled = b;
                    return true;
                }
                if (name == "playbackSpeed") {
                    // Any JSON number will do, so 2 is read as 2.0, whereas the members read with
                    // integer() take no doubles.
                    if (!m.IsNumber()) return r.fail("\"playbackSpeed\" must be a number");
                    i.playbackSpeed = m.GetDouble();
                    return true;
                }
                if (name == "wavloRouteIds") return readStrings(r, name, m, i.wavloRouteIds);
                if (name == "mediaItems") {
                    if (!m.IsArray()) return r.fail("\"mediaItems\" must be an array");
                    // Counts from 0 for the message: a fault in the third item is reported under
                    // mediaItems[2].
                    size_t n = 0;
                    for (const auto& e : m.GetArray()) {
                        auto item =
                            decodeMediaItem(e, "mediaItems[" + std::to_string(n++) + "]", &inner);
                        if (!item) return r.fail("bad media item");
                        i.mediaItems.push_back(std::move(item));
                    }
                    return true;
                }
                if (name == "privatePlayMediaIntentData") {
                    ObjectReader p(m, "privatePlayMediaIntentData", &inner);
                    PUPrivatePlayMediaIntentData data;
                    p.each([&](const std::string& key, const Value& e) {
                        if (key == "alternativeProviderBundleIdentifier")
                            return p.string(key, e, data.alternativeProviderBundleIdentifier);
                        // The provider's identifier belongs to this class alone; the remaining
                        // names go to the reader that the three media classes share.
                        return readPrivateMediaData(p, key, e, data.privateMediaIntentData);
                    });
                    if (!p.ok()) return r.fail("bad privatePlayMediaIntentData"), true;
                    i.privatePlayMediaIntentData = std::move(data);
                    return true;
                }
                return false;
            });
    } else if (className == "PUAddMediaIntent") {
        intent = decodeAs<PUAddMediaIntent>(
            v, error,
            [&](ObjectReader& r, PUAddMediaIntent& i, const std::string& name, const Value& m) {
                if (common(r, i, name, m)) return true;
                if (name == "mediaDestination") return r.string(name, m, i.mediaDestination);
                if (name == "privateAddMediaIntentData") {
                    ObjectReader p(m, "privateAddMediaIntentData", &inner);
                    PUPrivateAddMediaIntentData data;
                    p.each([&](const std::string& key, const Value& e) {
                        return readPrivateMediaData(p, key, e, data.privateMediaIntentData);
                    });
                    if (!p.ok()) return r.fail("bad privateAddMediaIntentData"), true;
                    i.privateAddMediaIntentData = std::move(data);
                    return true;
                }
                return false;
            });
    } else if (className == "PUUpdateMediaAffinityIntent") {
        intent = decodeAs<PUUpdateMediaAffinityIntent>(
            v, error,
            [&](ObjectReader& r, PUUpdateMediaAffinityIntent& i, const std::string& name,
                const Value& m) {
                if (common(r, i, name, m)) return true;
                if (name == "affinityType") return r.integer(name, m, i.affinityType);
                if (name == "privateUpdateMediaAffinityIntentData") {
                    ObjectReader p(m, "privateUpdateMediaAffinityIntentData", &inner);
                    PUPrivateUpdateMediaAffinityIntentData data;
                    p.each([&](const std::string& key, const Value& e) {
                        return readPrivateMediaData(p, key, e, data.privateMediaIntentData);
                    });
                    if (!p.ok()) return r.fail("bad privateUpdateMediaAffinityIntentData"), true;
                    i.privateUpdateMediaAffinityIntentData = std::move(data);
                    return true;
                }
                return false;
            });
    } else {
        *known = false;
        return nullptr;
    }
    // Done last, because decodeAs has just written its general message to *error and an earlier
    // copy would be lost. A fault in a plain member, such as a wrong type, leaves inner empty and
    // *error as it is.
    if (!intent && !inner.empty()) *error = inner;
    return intent;
}

}  // namespace

// The pointer must be the address of a rapidjson Value; since it is untyped, a wrong one would
// still compile. parseTransactions passes a member of a larger document, decodeIntent a whole
// document of its own. The strings are copied into the intent, so the document may go away
// afterwards.
PUIntentPtr decodeIntentValue(const void* opaque, std::string* error) {
    const Value& v = *static_cast<const Value*>(opaque);
    if (!v.IsObject()) {
        *error = "an intent must be a JSON object";
        return nullptr;
    }
    // Finds the first "class" member. If there is a second, the first chooses the type and each()
    // then refuses the other as a duplicate.
    auto cls = v.FindMember("class");
    if (cls == v.MemberEnd() || !cls->value.IsString()) {
        *error = "an intent needs its \"class\" as a string";
        return nullptr;
    }
    const std::string className(cls->value.GetString(), cls->value.GetStringLength());
    // For classes with no members of their own: whatever readCommon does not take is unknown.
    auto none = [](ObjectReader&, PUIntent&, const std::string&, const Value&) { return false; };
    if (className == "PUIntent") return decodeAs<PUIntent>(v, error, none);
    if (className == "PUStopAnnouncementIntent")
        return decodeAs<PUStopAnnouncementIntent>(v, error, none);
    if (className == "PUReadAnnouncementIntent") {
        return decodeAs<PUReadAnnouncementIntent>(
            v, error,
            [](ObjectReader& r, PUReadAnnouncementIntent& i, const std::string& name,
               const Value& m) {
                if (name == "startAnnouncementIdentifier")
                    return r.string(name, m, i.startAnnouncementIdentifier);
                return false;
            });
    }
    if (className == "PUPlayAnnouncementSoundIntent") {
        return decodeAs<PUPlayAnnouncementSoundIntent>(
            v, error,
            [](ObjectReader& r, PUPlayAnnouncementSoundIntent& i, const std::string& name,
               const Value& m) {
                if (name == "soundType") return r.integer(name, m, i.soundType);
                if (name == "audioSessionID") {
                    // Turns away -1, 1.5 and 4294967296, none of which fits an unsigned 32-bit
                    // integer.
                    if (!m.IsUint())
                        return r.fail("\"audioSessionID\" must be an unsigned 32-bit integer");
                    i.audioSessionID = m.GetUint();
                    return true;
                }
                return false;
            });
    }
    if (className == "PUSendAnnouncementIntent") {
        std::string inner;
        auto intent = decodeAs<PUSendAnnouncementIntent>(
            v, error,
            [&inner](ObjectReader& r, PUSendAnnouncementIntent& i, const std::string& name,
                     const Value& m) {
                if (name == "sharedUserID") return r.string(name, m, i.sharedUserID);
                if (name == "isReply") {
                    // isReply has three states, while boolean() can fill only a plain bool; the
                    // local keeps the field unset unless a real boolean was read.
                    bool b = false;
                    if (r.boolean(name, m, b) && r.ok()) i.isReply = b;
                    return true;
                }
                if (name == "announcement") {
                    // Null after a fault. True is answered all the same, as the fault recorded in
                    // r ends the walk.
                    i.announcement = decodeAnnouncement(m, &inner);
                    if (!i.announcement) r.fail("bad announcement");
                    return true;
                }
                if (name == "recipients") {
                    if (!m.IsArray()) return r.fail("\"recipients\" must be an array");
                    PUHomeFilterList list;
                    size_t n = 0;
                    for (const auto& e : m.GetArray()) {
                        auto f =
                            decodeHomeFilter(e, "recipients[" + std::to_string(n++) + "]", &inner);
                        // One bad recipient fails the whole intent. The list is stored once
                        // complete, and an empty array is stored as an empty list, not as absent.
                        if (!f) return r.fail("bad recipient");
                        list.push_back(std::move(f));
                    }
                    i.recipients = std::move(list);
                    return true;
                }
                return false;
            });
        if (!intent && !inner.empty()) *error = inner;
        return intent;
    }
    bool known = false;
    auto media = decodeMediaIntent(className, v, error, &known);
    // A known class that failed to decode also gives null, so the flag decides. Testing the
    // pointer instead would replace the precise message with "unknown intent class".
    if (known) return media;
    *error = "unknown intent class \"" + className + "\"";
    return nullptr;
}

PUIntentPtr decodeIntent(std::string_view text, std::string* error) {
    // Checked before parsing, so the parser does no work on an overlong text. One of exactly
    // kMaxIntentText bytes still passes.
    if (text.size() > kMaxIntentText) {
        *error = "the intent is longer than " + std::to_string(kMaxIntentText) + " bytes";
        return nullptr;
    }
    FKJsonDocument document;
    // Parsing is not recursive, so deep nesting does not use up the call stack; invalid UTF-8 is a
    // parse error.
    document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(
        text.data(), text.size());
    if (document.HasParseError()) {
        *error = std::string("malformed JSON at offset ") +
                 std::to_string(document.GetErrorOffset()) + ": " +
                 rapidjson::GetParseError_En(document.GetParseError());
        return nullptr;
    }
    return decodeIntentValue(&document, error);
}

namespace {

using Writer = FKJsonWriter<FKJsonStringBuffer>;

// Writes by length, so an embedded NUL is escaped and not taken as the end.
void writeText(Writer& w, const std::string& s) {
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}
// Writes null and leaves no key without a value: the callers have already written the key when
// they come here.
void writeOptional(Writer& w, const std::optional<std::string>& s) {
    if (s)
        writeText(w, *s);
    else
        w.Null();
}
void writePhrase(Writer& w, const PUSpeakableStringPtr& s) {
    if (s)
        writeText(w, s->spokenPhrase());
    else
        w.Null();
}

// Writes the members under the names decodeHomeFilter reads, so an encoded filter decodes again; a
// new field needs its lines in both. Unset names become null, and an absent identifier list is
// null while an empty one is [].
void writeFilter(Writer& w, const PUHomeFilter* f) {
    if (!f) {
        w.Null();
        return;
    }
    w.StartObject();
    w.Key("entityIdentifiers");
    if (f->entityIdentifiers()) {
        w.StartArray();
        for (const auto& id : *f->entityIdentifiers()) writeText(w, id);
        w.EndArray();
    } else {
        w.Null();
    }
    w.Key("entityName");
    writePhrase(w, f->entityName());
    w.Key("entityType");
    w.Int64(f->entityType());
    w.Key("outerDeviceType");
    w.Int64(f->outerDeviceType());
    w.Key("outerDeviceName");
    writePhrase(w, f->outerDeviceName());
    w.Key("deviceType");
    w.Int64(f->deviceType());
    w.Key("home");
    writePhrase(w, f->home());
    w.Key("zone");
    writePhrase(w, f->zone());
    w.Key("group");
    writePhrase(w, f->group());
    w.Key("room");
    writePhrase(w, f->room());
    w.Key("isExcludeFilter");
    w.Bool(f->isExcludeFilter());
    w.Key("hasAllQuantifier");
    w.Bool(f->hasAllQuantifier());
    w.EndObject();
}

// Takes a pointer, so that a missing entry in a response's list becomes null and keeps its place.
void writeRecord(Writer& w, const PUAnnouncementRecord* r) {
    if (!r) {
        w.Null();
        return;
    }
    w.StartObject();
    w.Key("originator");
    writeFilter(w, r->originator().get());
    w.Key("identifier");
    writeOptional(w, r->identifier());
    w.Key("duration");
    if (r->duration())
        w.Double(*r->duration());
    else
        w.Null();
    w.EndObject();
}

// Writes the transcription itself, unlike PUAnnouncement::description(), which says only whether
// there is one.
void writeAnnouncement(Writer& w, const PUAnnouncement* a) {
    if (!a) {
        w.Null();
        return;
    }
    w.StartObject();
    w.Key("identifier");
    writeOptional(w, a->identifier);
    w.Key("speechDataURL");
    writeOptional(w, a->speechDataURL);
    w.Key("speechDataTranscription");
    writeOptional(w, a->speechDataTranscription);
    w.EndObject();
}

// Owns the buffer and the writer for one value. The body must close the objects and arrays it
// opens, as nothing here checks that. The text is copied out by size before the buffer goes.
template <class F>
std::string written(F&& body) {
    FKJsonStringBuffer buffer;
    Writer w(buffer);
    body(w);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Adds members to an object the caller has already opened, so it writes no outer braces. When no
// media value is set, the object gains no key.
void writeMediaValues(Writer& w, const PUMediaResolutionResult::Media& v) {
    if (v.mediaItem) {
        w.Key("mediaItem");
        w.StartObject();
        w.Key("identifier");
        writeOptional(w, v.mediaItem->identifier);
        w.Key("title");
        writeOptional(w, v.mediaItem->title);
        w.Key("type");
        w.Int64(v.mediaItem->type);
        w.Key("artwork");
        w.Null();
        w.Key("artist");
        writeOptional(w, v.mediaItem->artist);
        w.EndObject();
    }
    // At most one value is written, with integer ahead of boolean and boolean ahead of number. The
    // tests ask whether a value is present, not whether it is true, so a boolean holding false is
    // still written as "value": false.
    if (v.integer || v.boolean || v.number) {
        w.Key("value");
        if (v.integer)
            w.Int64(*v.integer);
        else if (v.boolean)
            w.Bool(*v.boolean);
        else
            w.Double(*v.number);
    }
}

}  // namespace

std::string encodeHomeFilter(const PUHomeFilter& filter) {
    return written([&](Writer& w) { writeFilter(w, &filter); });
}

std::string encodeRecord(const PUAnnouncementRecord& record) {
    return written([&](Writer& w) { writeRecord(w, &record); });
}

// Gives an object that starts with its kind and then holds what applies. With a reason of 2 on a
// confirmation and nothing else set, the members are "kind" and "reason": 2.
std::string encodeResult(const PUIntentResolutionResult& result) {
    return written([&](Writer& w) {
        const auto& v = result.value();
        w.StartObject();
        w.Key("kind");
        w.String(PUResolutionKindName(v.kind));
        if (v.kind == PUResolutionKind::UnsupportedForReason ||
            v.kind == PUResolutionKind::ConfirmationRequired) {
            w.Key("reason");
            w.Int64(v.reason);
        }
        if (v.announcement) {
            w.Key("announcement");
            writeAnnouncement(w, v.announcement.get());
        }
        if (v.homeFilter) {
            w.Key("homeFilter");
            writeFilter(w, v.homeFilter.get());
        }
        // Chosen by kind and not by content, so a disambiguation without filters still has
        // "homeFilters": [].
        if (v.kind == PUResolutionKind::Disambiguation) {
            w.Key("homeFilters");
            w.StartArray();
            for (const auto& f : v.homeFilters) writeFilter(w, f.get());
            w.EndArray();
        }
        // Media values are reached through the subclass; for a result of another class the cast
        // gives null and nothing is added.
        if (auto media = dynamic_cast<const PUMediaResolutionResult*>(&result))
            writeMediaValues(w, media->media());
        w.EndObject();
    });
}

std::string encodeResponse(const PUIntentResponse& response) {
    return written([&](Writer& w) {
        w.StartObject();
        w.Key("code");
        w.Int64(response.code());
        w.Key("records");
        // A response without a record list gives null, and one with an empty list gives [].
        if (response.records()) {
            w.StartArray();
            for (const auto& r : *response.records()) writeRecord(w, r.get());
            w.EndArray();
        } else {
            w.Null();
        }
        w.EndObject();
    });
}

// Gives a complete JSON string, quotes included, for use in JSON put together by hand as in
// Serve.cpp: the text a"b becomes "a\"b".
std::string quote(std::string_view text) {
    return written(
        [&](Writer& w) { w.String(text.data(), static_cast<rapidjson::SizeType>(text.size())); });
}

}  // namespace purposa::json
