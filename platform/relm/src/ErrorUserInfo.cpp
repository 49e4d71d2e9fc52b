/*
 * Filters an error's user info down to entries that are plain and small enough to cross a
 * connection. Both directions go through the same filter: encoding applies it before building the
 * message dictionary, and decoding applies it again to what arrived, so the limits hold on receipt
 * whatever the sender did. An entry that fails is dropped whole, and the others still travel.
 */
#include "ErrorUserInfo.h"

#include "fundra/FKError.h"
#include "relm/FKRelmArgumentCodec.h"

namespace fkrelm_detail {

namespace {

// Whether v may travel, counting its bytes against budget.
bool travels(const FKValue& v, size_t depth, size_t& budget) {
    // Top-level values start at depth 1, so with a limit of 4 a fourth nested array is still
    // walked, but any element in it, at depth 5, is refused.
    if (depth > kMaxErrorUserInfoDepth) return false;
    auto spend = [&](size_t n) {
        if (n > budget) return false;
        budget -= n;
        return true;
    };
    switch (v.kind()) {
        case FKValueKind::Boolean:
        case FKValueKind::Integer:
        case FKValueKind::UnsignedInteger:
        case FKValueKind::Double:
        case FKValueKind::UUID:
            return spend(16);
        case FKValueKind::String:
            return spend(v.asString()->size());
        case FKValueKind::Data:
            return spend(v.asData()->size());
        case FKValueKind::Array:
            // A container spends no budget itself, so its entry count needs a separate limit at
            // each level.
            if (v.asArray()->size() > kMaxErrorUserInfoEntries) return false;
            for (const auto& e : *v.asArray())
                if (!travels(e, depth + 1, budget)) return false;
            return true;
        case FKValueKind::Dictionary:
            if (v.asDictionary()->size() > kMaxErrorUserInfoEntries) return false;
            for (const auto& [k, e] : *v.asDictionary())
                if (!spend(k.size()) || !travels(e, depth + 1, budget)) return false;
            return true;
        default:  // nothing, null, dates (no message kind), objects
            return false;
    }
}

FKDictionary bounded(const FKDictionary& in) {
    FKDictionary out;
    size_t budget = kMaxErrorUserInfoBytes;
    for (const auto& [key, value] : in) {
        if (out.size() >= kMaxErrorUserInfoEntries) break;
        if (key == FKLocalizedDescriptionKey || key == FKUnderlyingErrorKey) continue;
        if (key.size() > budget) continue;
        // The value spends from a copy that is committed only on success, so a refused entry costs
        // nothing and later ones may still fit.
        size_t left = budget - key.size();
        if (!travels(value, 1, left)) continue;
        out[key] = value;
        budget = left;
    }
    return out;
}

}  // namespace

relm_object_t encodeErrorUserInfo(const FKDictionary& userInfo) {
    FKDictionary entries = bounded(userInfo);
    if (entries.empty()) return nullptr;
    return FKRelmMessageValueFromValue(FKValue(std::move(entries)));
}

FKDictionary decodeErrorUserInfo(const relm_object_t& value) {
    if (relm_get_type(value) != RELM_TYPE_DICTIONARY) return {};
    FKValue v = FKRelmValueFromMessageValue(value);
    return v.asDictionary() ? bounded(*v.asDictionary()) : FKDictionary{};
}

}  // namespace fkrelm_detail
