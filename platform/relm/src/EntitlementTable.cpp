#include "relm/EntitlementTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "Internal.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKFileSignature.h"
#include "relm/AdministratorFile.h"
#include "relm/TypedJson.h"
#include "relm/WireCodec.h"

namespace relm {

namespace {

constexpr size_t kMaxTableSize = 4 << 20;

std::string canonical(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    return path;
}

// Whether every text of the value (strings and dictionary keys, at any depth) can travel in a
// message: a right whose value cannot be sent to a peer is not granted either.
bool encodableTexts(const ObjectPtr& v) {
    if (!v) return true;
    switch (v->type()) {
        case Type::String:
            return wire::isEncodableString(v->stringValue());
        case Type::Array:
            for (const auto& e : *v->array())
                if (!encodableTexts(e)) return false;
            return true;
        case Type::Dictionary:
            for (const auto& [k, e] : *v->dictionary())
                if (!wire::isEncodableString(k) || !encodableTexts(e)) return false;
            return true;
        default:
            return true;
    }
}

// What tells one version of the table from another: the file's signature, and its owner and
// mode too, so that a table whose owner or mode changes is checked again (it may no longer be
// the administrator's alone).
struct TableStamp {
    FKFileSignature file;
    mode_t mode = 0;
    uid_t owner = 0;

    bool operator==(const TableStamp&) const = default;

    // A missing file's stamp when the file cannot be looked at.
    static TableStamp ofPath(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return {};
        return {FKFileSignature::of(st), st.st_mode, st.st_uid};
    }
};

}  // namespace

std::string EntitlementTable::path() {
    return FKDevicePath("/etc/relm/entitlements.json");
}

std::shared_ptr<const EntitlementTable> EntitlementTable::load(const std::string& path,
                                                               std::string* error) {
    auto fail = [&](const std::string& why) -> std::shared_ptr<const EntitlementTable> {
        if (error) *error = why;
        return nullptr;
    };
    std::string text;
    std::string reason;
    if (!readAdministratorFile(path, kMaxTableSize, text, &reason)) return fail(reason);

    std::string why;
    auto root = parseTypedJson(text, &why);
    if (!root) return fail(path + ": " + why);
    if (root->type() != Type::Dictionary) return fail(path + ": the table must be an object");
    auto table = std::make_shared<EntitlementTable>();
    for (const auto& [exe, entry] : *root->dictionary()) {
        if (!wire::isEncodableString(exe) || !encodableTexts(entry)) {
            // Only this entry goes: it grants nothing rather than rights no reply can carry.
            log(LogLevel::Error, "Ignoring the entry of %s in %s: it holds text that is not UTF-8",
                wire::isEncodableString(exe) ? exe.c_str() : "an executable", path.c_str());
            continue;
        }
        if (exe.empty() || exe[0] != '/')
            return fail(path + ": \"" + exe + "\" is not an absolute path");
        if (!entry || entry->type() != Type::Dictionary)
            return fail(path + ": the entry of " + exe + " must be an object");
        EntitlementRecord record;
        const auto& d = *entry->dictionary();
        for (const auto& [key, v] : d) {
            if (key == "signing-identifier" && v->type() == Type::String) {
                record.signingIdentifier = v->stringValue();
            } else if (key == "extension" && v->type() == Type::Bool) {
                record.extension = v->boolValue();
            } else if (key == "entitlements" && v->type() == Type::Dictionary) {
                record.entitlements = v;
            } else {
                return fail(path + ": bad key \"" + key + "\" in the entry of " + exe);
            }
        }
        if (!record.entitlements) record.entitlements = Object::makeDictionary();
        table->records_[canonical(exe)] = std::move(record);
    }
    return table;
}

std::shared_ptr<const EntitlementTable> EntitlementTable::current() {
    static std::mutex mu;
    static std::shared_ptr<const EntitlementTable> cached;
    static std::string cachedPath;
    static TableStamp cachedStamp;

    std::string p = path();
    const TableStamp stamp = TableStamp::ofPath(p);
    std::lock_guard<std::mutex> lock(mu);
    if (cached && p == cachedPath && stamp == cachedStamp) return cached;
    cachedPath = p;
    cachedStamp = stamp;
    const bool exists = stamp.file.exists;
    std::string why;
    auto table = exists ? load(p, &why) : nullptr;
    if (!table) {
        if (exists) log(LogLevel::Error, "Refusing the entitlement table: %s", why.c_str());
        table = std::make_shared<EntitlementTable>();
    }
    cached = table;
    return cached;
}

const EntitlementRecord* EntitlementTable::lookup(const std::string& executable) const {
    if (executable.empty()) return nullptr;
    auto it = records_.find(executable);
    return it == records_.end() ? nullptr : &it->second;
}

}  // namespace relm
