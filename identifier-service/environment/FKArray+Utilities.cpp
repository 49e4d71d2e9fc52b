/*
 * These helpers build new lists or check one, and leave the list they are given unchanged.
 * lg_verifyEventData accepts what lg_condensedArray can later merge or pass through: dictionaries,
 * null objects and promises.
 */
#include "FKArray+Utilities.h"
#include "LGConstants.h"
#include "LGError.h"
#include "LGLog.h"

FKArray lg_map(const FKArray& array, const std::function<FKValue(const FKValue&)>& block) {
    FKArray out;
    out.reserve(array.size());
    for (const auto& v : array) {
        FKValue r = block(v);
        // The null stands in for an absent result so that output index i still belongs to input
        // index i.
        out.push_back(r.isNone() ? FKValue::null() : r);
    }
    return out;
}

FKArray lg_deepCopy(const FKArray& array) {
    FKArray out;
    out.reserve(array.size());
    // Recursion goes through lists only; a list inside a dictionary is not descended into.
    for (const auto& v : array) out.push_back(v.isArray() ? FKValue(lg_deepCopy(*v.asArray())) : v);
    return out;
}

FKArray lg_condensedArray(const FKArray& array) {
    FKArray out;
    // No increment here: each pass moves i past the element or the whole run it handled.
    for (size_t i = 0; i < array.size();) {
        if (!array[i].isDictionary()) {
            out.push_back(array[i++]);
            continue;
        }
        size_t end = i + 1;
        while (end < array.size() && array[end].isDictionary()) ++end;
        if (end == i + 1) {
            out.push_back(array[i]);
        } else {
            // For example, [{a:1}, {a:2, b:3}, 7] gives [{a:2, b:3}, 7]: later dictionaries
            // overwrite earlier keys.
            FKDictionary merged;
            for (size_t j = i; j < end; ++j)
                for (const auto& [k, v] : *array[j].asDictionary()) merged[k] = v;
            out.push_back(FKValue(std::move(merged)));
        }
        i = end;
    }
    return out;
}

FKErrorPtr lg_verifyEventData(const FKArray& array) {
    for (size_t i = 0; i < array.size(); ++i) {
        const FKValue& v = array[i];
        if (v.isNull() || v.isDictionary()) continue;
        if (auto o = v.asObject(); o && o->className() == "LGPromise") continue;
        std::string cls = v.isObject() ? v.asObject()->className() : FKValueKindName(v.kind());
        return LGConfigurationError(
            LGErrorInvalidEventData,
            LGFormat("Event data item at index %ld is of invalid type %@. Event data items must be "
                     "of FKDictionary or LGPromise type.",
                     long(i), cls));
    }
    return nullptr;
}
