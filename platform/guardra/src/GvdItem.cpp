/*
 * Adds, finds, changes and removes keychain items, each a dictionary in one array. A call first
 * checks its arguments, then hands withKeychain a callback that works on the array and returns the
 * status; a callback that edits the array also sets changed. Selection rests on matches,
 * uniqueness on alike, and the shape of answers on resultForItem. Values and references share one
 * stored form, with contentOfRef taking a reference object apart and refOfItem building it again.
 */
#include "guardra/GvdItem.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "KeychainFile.h"
#include "fundra/FKUUID.h"
#include "guardra/GvdCertificate.h"

const char* const kGvdClass = "class";
const char* const kGvdClassGenericPassword = "genp";
const char* const kGvdClassCertificate = "cert";
const char* const kGvdClassIdentity = "idnt";
const char* const kGvdClassKey = "keys";
const char* const kGvdAttrAccessGroup = "agrp";
const char* const kGvdAttrAccessible = "pdmn";
const char* const kGvdAttrAccessibleAfterFirstUnlock = "ck";
const char* const kGvdAttrAccessibleWhenUnlocked = "ak";
const char* const kGvdAttrService = "svce";
const char* const kGvdAttrAccount = "acct";
const char* const kGvdAttrGeneric = "gena";
const char* const kGvdAttrLabel = "labl";
const char* const kGvdAttrDescription = "desc";
const char* const kGvdValueData = "v_Data";
const char* const kGvdValueRef = "v_Ref";
const char* const kGvdValuePersistentRef = "v_PersistentRef";
const char* const kGvdReturnData = "r_Data";
const char* const kGvdReturnAttributes = "r_Attributes";
const char* const kGvdReturnRef = "r_Ref";
const char* const kGvdReturnPersistentRef = "r_PersistentRef";
const char* const kGvdMatchLimit = "m_Limit";
const char* const kGvdMatchLimitOne = "m_LimitOne";
const char* const kGvdMatchLimitAll = "m_LimitAll";

namespace {

using guardra_internal::kStoredKeyKey;
using guardra_internal::withKeychain;

// This list decides which keys are size-checked, stored, matched, updated and returned as
// attributes. A new attribute constant that is not added here is silently ignored by all of those
// steps.
const std::array<const char*, 7> kAttributeKeys = {
    kGvdAttrAccessGroup, kGvdAttrAccessible, kGvdAttrService,     kGvdAttrAccount,
    kGvdAttrGeneric,     kGvdAttrLabel,      kGvdAttrDescription,
};
// The limits are 65,536 for one attribute and 4,194,304 for an item's data; a value of exactly
// that size still passes.
constexpr size_t kMaxAttributeBytes = 64u << 10;
constexpr size_t kMaxValueBytes = 4u << 20;
constexpr const char kPersistentRefMagic[4] = {'g', 'v', 'd', 'r'};

bool isAttributeKey(std::string_view key) {
    // The key is a string_view, so this compares characters and not pointer addresses.
    return std::find(kAttributeKeys.begin(), kAttributeKeys.end(), key) != kAttributeKeys.end();
}

bool isKnownClass(const std::string& cls) {
    return cls == kGvdClassGenericPassword || cls == kGvdClassCertificate ||
           cls == kGvdClassIdentity || cls == kGvdClassKey;
}

// The pointer leads into the query's own value, so it must not outlive the query. Null stands for
// a missing class, one that is not a string, and an unknown one alike.
const std::string* queryClass(const FKDictionary& query) {
    auto it = query.find(kGvdClass);
    if (it == query.end()) return nullptr;
    const std::string* cls = it->second.asString();
    return cls && isKnownClass(*cls) ? cls : nullptr;
}

// The class of a stored item (a copy: strings live inside values, so a pointer into the
// temporary objectForKey answers would dangle).
std::string classOf(const FKValue& item) {
    const FKDictionary* fields = item.asDictionary();
    auto it = fields ? fields->find(kGvdClass) : FKDictionary::const_iterator();
    // fields is tested first, so the default-made iterator is never compared when the item is not
    // a dictionary.
    return fields && it != fields->end() && it->second.isString() ? *it->second.asString() : "";
}

bool wants(const FKDictionary& query, const char* key) {
    auto it = query.find(key);
    return it != query.end() && it->second.boolValue();
}

// The attributes of a query or an update: known keys with property-list values of bounded size.
bool validAttributes(const FKDictionary& dictionary) {
    for (const auto& [key, value] : dictionary) {
        // Other keys are skipped, not refused, because the class, value, return and limit keys
        // share this dictionary.
        if (!isAttributeKey(key)) continue;
        if (!value.isPropertyList()) return false;
        if ((value.isString() || value.isData()) && value.count() > kMaxAttributeBytes)
            return false;
    }
    return true;
}

// The stored content of a reference object, for items of cls.
bool contentOfRef(const std::string& cls, const FKValue& ref, FKData* data, FKData* key) {
    if (cls == kGvdClassIdentity) {
        auto identity = ref.asObject<GvdIdentity>();
        if (!identity || !identity->certificate() || !identity->privateKey()) return false;
        *data = identity->certificate()->der();
        *key = identity->privateKey()->pkcs8();
        return true;
    }
    if (cls == kGvdClassCertificate) {
        auto certificate = ref.asObject<GvdCertificate>();
        if (!certificate) return false;
        *data = certificate->der();
        return true;
    }
    if (cls == kGvdClassKey) {
        auto k = ref.asObject<GvdKey>();
        if (!k) return false;
        *data = k->pkcs8();
        return true;
    }
    return false;
}

// Builds a new object from the stored bytes on each call, without parsing them. Generic passwords
// have no reference form and give an empty value.
FKValue refOfItem(const FKValue& item) {
    const std::string cls = classOf(item);
    const FKData* data = item.objectForKey(kGvdValueData).asData();
    if (!data) return {};
    if (cls == kGvdClassCertificate) return FKValue(std::make_shared<GvdCertificate>(*data));
    if (cls == kGvdClassKey) return FKValue(std::make_shared<GvdKey>(*data));
    if (cls == kGvdClassIdentity) {
        const FKData* key = item.objectForKey(kStoredKeyKey).asData();
        if (!key) return {};
        return FKValue(std::make_shared<GvdIdentity>(std::make_shared<GvdCertificate>(*data),
                                                     std::make_shared<GvdKey>(*key)));
    }
    return {};
}

// All the conditions must hold. A query with class "genp" and service "mail" takes each such item
// whatever its account, while return and limit keys have no effect here. The item must be a
// dictionary, since it is dereferenced unchecked.
bool matches(const FKValue& item, const FKDictionary& query) {
    const FKDictionary& stored = *item.asDictionary();
    for (const auto& [key, value] : query) {
        if (key == kGvdClass || isAttributeKey(key)) {
            auto it = stored.find(key);
            // An attribute the item lacks counts as a mismatch, not as a wildcard.
            if (it == stored.end() || it->second != value) return false;
        } else if (key == kGvdValuePersistentRef) {
            if (item.objectForKey(kGvdValuePersistentRef) != value) return false;
        } else if (key == kGvdValueRef) {
            FKData data, privateKey;
            // The stored item's class chooses how the reference is read, so a key reference cannot
            // match a certificate item.
            if (!contentOfRef(classOf(item), value, &data, &privateKey) ||
                item.objectForKey(kGvdValueData) != FKValue(data))
                return false;
        }
    }
    return true;
}

// Two items are alike when their class and primary attributes are equal.
bool alike(const FKValue& a, const FKValue& b) {
    if (a.objectForKey(kGvdClass) != b.objectForKey(kGvdClass)) return false;
    std::vector<const char*> primary;
    // Two passwords with the same group, service and account collide even if their data differs.
    // Two certificates with the same label can stand side by side as long as their bytes differ.
    if (classOf(a) == kGvdClassGenericPassword)
        primary = {kGvdAttrAccessGroup, kGvdAttrService, kGvdAttrAccount};
    else
        primary = {kGvdAttrAccessGroup, kGvdAttrLabel, kGvdValueData};
    return std::all_of(primary.begin(), primary.end(),
                       [&](const char* key) { return a.objectForKey(key) == b.objectForKey(key); });
}

FKValue resultForItem(const FKValue& item, const FKDictionary& query) {
    bool data = wants(query, kGvdReturnData), attributes = wants(query, kGvdReturnAttributes),
         ref = wants(query, kGvdReturnRef), persistent = wants(query, kGvdReturnPersistentRef);
    int asked = int(data) + int(attributes) + int(ref) + int(persistent);
    if (asked == 0) return {};
    // Asking for data alone gives the bare bytes, and asking for data and reference gives a
    // dictionary of two entries. Attributes are a dictionary by nature, so they take the longer
    // path even when asked for alone.
    if (asked == 1 && !attributes) {
        if (data) return item.objectForKey(kGvdValueData);
        if (ref) return refOfItem(item);
        return item.objectForKey(kGvdValuePersistentRef);
    }
    FKDictionary out;
    if (attributes) {
        // The filter keeps value data and the persistent reference out of the attributes, so they
        // appear only when their own return key asks for them.
        for (const auto& [key, value] : *item.asDictionary())
            if (key == kGvdClass || isAttributeKey(key)) out.emplace(key, value);
    }
    if (data) out[kGvdValueData] = item.objectForKey(kGvdValueData);
    if (ref) out[kGvdValueRef] = refOfItem(item);
    if (persistent) out[kGvdValuePersistentRef] = item.objectForKey(kGvdValuePersistentRef);
    return FKValue(std::move(out));
}

FKValue newPersistentRef() {
    // The magic array has no terminating zero, so its sizeof is 4; with the 16 bytes of a UUID the
    // reference is 20 bytes long.
    FKData ref(kPersistentRefMagic, kPersistentRefMagic + sizeof kPersistentRefMagic);
    const FKUUID::Bytes bytes = FKUUID::UUID().bytes();
    ref.insert(ref.end(), bytes.begin(), bytes.end());
    return FKValue(std::move(ref));
}

}  // namespace

OSStatus GvdItemCopyMatching(const FKDictionary& query, FKValue* result) {
    // Clearing the result first means a failed call cannot leave an older answer in it.
    if (result) *result = FKValue();
    if (!queryClass(query) || !validAttributes(query)) return errGvdParam;
    auto limit = query.find(kGvdMatchLimit);
    // Any other limit value, even an unknown one, counts as a limit of one.
    bool all = limit != query.end() && limit->second == FKValue(kGvdMatchLimitAll);
    FKArray found;
    OSStatus status = withKeychain(false, [&](FKArray& items, bool&) {
        for (const FKValue& item : items) {
            if (!matches(item, query)) continue;
            // An entry is added even when the query asks for nothing back and the entry is empty.
            // An empty array therefore means that no item matched.
            found.push_back(resultForItem(item, query));
            if (!all) break;
        }
        return found.empty() ? errGvdItemNotFound : errGvdSuccess;
    });
    // The callback reports success only after adding an entry, so found[0] exists here.
    if (status == errGvdSuccess && result) *result = all ? FKValue(std::move(found)) : found[0];
    return status;
}

OSStatus GvdItemAdd(const FKDictionary& attributes, FKValue* result) {
    if (result) *result = FKValue();
    const std::string* cls = queryClass(attributes);
    if (!cls || !validAttributes(attributes)) return errGvdParam;

    FKDictionary item{{kGvdClass, FKValue(*cls)}};
    // Only known attributes are carried over, which drops the return keys and any persistent
    // reference the caller supplied.
    for (const auto& [key, value] : attributes)
        if (isAttributeKey(key)) item.emplace(key, value);
    FKData data, privateKey;
    auto ref = attributes.find(kGvdValueRef);
    auto valueData = attributes.find(kGvdValueData);
    // A reference wins when value data is given too. Identities must come this way, because plain
    // data has no place for the private key.
    if (ref != attributes.end()) {
        if (!contentOfRef(*cls, ref->second, &data, &privateKey)) return errGvdParam;
    } else if (valueData != attributes.end() && valueData->second.isData() &&
               *cls != kGvdClassIdentity) {
        data = *valueData->second.asData();
    } else if (*cls != kGvdClassGenericPassword || valueData != attributes.end()) {
        // A generic password with no value at all does not come here; it is stored with empty
        // data.
        return errGvdParam;
    }
    if (data.size() > kMaxValueBytes || privateKey.size() > kMaxValueBytes) return errGvdParam;
    item[kGvdValueData] = FKValue(std::move(data));
    if (*cls == kGvdClassIdentity) item[kStoredKeyKey] = FKValue(std::move(privateKey));
    item[kGvdValuePersistentRef] = newPersistentRef();
    FKValue stored(std::move(item));

    return withKeychain(true, [&](FKArray& items, bool& changed) {
        // The duplicate check and the insertion share one callback, so no other process can add a
        // like item between them.
        for (const FKValue& existing : items)
            if (alike(existing, stored)) return errGvdDuplicateItem;
        items.push_back(stored);
        changed = true;
        // The same dictionary that described the item also carries the return keys.
        if (result) *result = resultForItem(stored, attributes);
        return errGvdSuccess;
    });
}

OSStatus GvdItemUpdate(const FKDictionary& query, const FKDictionary& attributesToUpdate) {
    if (!queryClass(query) || !validAttributes(query) || !validAttributes(attributesToUpdate))
        return errGvdParam;
    auto newData = attributesToUpdate.find(kGvdValueData);
    if (newData != attributesToUpdate.end() &&
        (!newData->second.isData() || newData->second.count() > kMaxValueBytes))
        return errGvdParam;
    return withKeychain(true, [&](FKArray& items, bool& changed) {
        // Changes go into a copy, so that a conflict found later leaves the real array as it was.
        FKArray updated = items;
        bool any = false;
        for (FKValue& item : updated) {
            if (!matches(item, query)) continue;
            FKDictionary fields = *item.asDictionary();
            // Attributes not named keep their values. The class and persistent reference cannot be
            // changed this way, since neither is an attribute key.
            for (const auto& [key, value] : attributesToUpdate)
                if (isAttributeKey(key)) fields[key] = value;
            if (newData != attributesToUpdate.end()) fields[kGvdValueData] = newData->second;
            item = FKValue(std::move(fields));
            any = true;
        }
        if (!any) return errGvdItemNotFound;
        // Pairs are compared only after all changes are in. If one service has accounts "a" and
        // "b" and an update by service sets the account to "c", both items become alike and the
        // whole update is refused.
        for (size_t i = 0; i < updated.size(); ++i)
            for (size_t j = i + 1; j < updated.size(); ++j)
                if (alike(updated[i], updated[j])) return errGvdDuplicateItem;
        items = std::move(updated);
        changed = true;
        return errGvdSuccess;
    });
}

OSStatus GvdItemDelete(const FKDictionary& query) {
    if (!queryClass(query) || !validAttributes(query)) return errGvdParam;
    return withKeychain(true, [&](FKArray& items, bool& changed) {
        // remove_if moves the kept items forward in their order and returns the new end; the
        // leftover tail must still be erased. An unmoved end means nothing matched.
        auto end = std::remove_if(items.begin(), items.end(),
                                  [&](const FKValue& item) { return matches(item, query); });
        if (end == items.end()) return errGvdItemNotFound;
        items.erase(end, items.end());
        changed = true;
        return errGvdSuccess;
    });
}
