/*
 * Serves the items of one account from a JSON fixture. Creating a library merely stores the
 * identity; the file is read and parsed anew on each allItems call, so later changes to the
 * fixture are seen by existing library objects. A file that cannot be read or parsed gives an
 * empty list, not an error.
 */
#include "sonvaro/SNMediaLibrary.h"

#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKStandInFiles.h"
#include "fundra/RapidJson.h"
#include "sonvaro/SonvaroTesting.h"

const char* const SNMediaItemPropertyHasNonPurgeableAsset = "hasNonPurgeableAsset";
const char* const SNMediaItemPropertyTitle = "title";

namespace {

constexpr size_t kMaxFixtureBytes = 1u << 20;
constexpr size_t kMaxItems = 100000;

std::string fixturePath() {
    return FKDevicePath("/etc/sonvaro/library.json");
}

// The order of the tests matters, since a small integer passes several of them: 5 becomes signed,
// just values above the signed 64-bit maximum become unsigned, and 1.5 falls through to double.
// Null, arrays and objects give an empty value.
FKValue scalar(const rapidjson::Value& v) {
    if (v.IsBool()) return FKValue(v.GetBool());
    if (v.IsInt64()) return FKValue(static_cast<long long>(v.GetInt64()));
    if (v.IsUint64()) return FKValue(static_cast<unsigned long long>(v.GetUint64()));
    if (v.IsNumber()) return FKValue(v.GetDouble());
    if (v.IsString()) return FKValue(std::string(v.GetString(), v.GetStringLength()));
    return FKValue();
}

}  // namespace

std::shared_ptr<const SNMediaLibrary> SNMediaLibrary::deviceMediaLibraryWithUserIdentity(
    std::shared_ptr<const MWUserIdentity> identity) {
    auto library = std::make_shared<SNMediaLibrary>();
    library->identity_ = std::move(identity);
    return library;
}

std::vector<FKDictionary> SNMediaLibrary::allItems() const {
    std::vector<FKDictionary> items;
    auto text = FKReadFileUpTo(fixturePath(), kMaxFixtureBytes);
    if (!text) return items;
    FKJsonDocument doc;
    doc.Parse(text->data(), text->size());
    if (doc.HasParseError() || !doc.IsObject()) return items;
    const std::string key = identity_ ? identity_->QXID() : std::string();
    // This rapidjson value refers to the characters of key without copying them, so key must
    // outlive the lookup.
    auto it = doc.FindMember(rapidjson::Value(key.c_str(), rapidjson::SizeType(key.size())));
    if (it == doc.MemberEnd() || !it->value.IsArray()) return items;
    for (const auto& entry : it->value.GetArray()) {
        // The limit counts items kept; entries that are not objects are skipped and do not use it
        // up.
        if (items.size() == kMaxItems) break;
        if (!entry.IsObject()) continue;
        FKDictionary item;
        for (const auto& m : entry.GetObject())
            if (FKValue v = scalar(m.value))
                item[std::string(m.name.GetString(), m.name.GetStringLength())] = std::move(v);
        items.push_back(std::move(item));
    }
    return items;
}

void SNTestingWriteLibrary(const std::string& json) {
    FKWriteFileAtomically(fixturePath(), json.data(), json.size());
}
