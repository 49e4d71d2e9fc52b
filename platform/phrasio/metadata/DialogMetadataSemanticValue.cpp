#include "phrasio/metadata/DialogMetadataSemanticValue.h"

#include <algorithm>

namespace vesk::phrasio {

void DialogMetadataFeatures::Set(std::string_view name, std::string_view value) {
    // Features are mostly written in name order: the end is the place to try first.
    auto at = mEntries.end();
    if (!mEntries.empty() && !(mEntries.back().first < name)) {
        at = std::lower_bound(
            mEntries.begin(), mEntries.end(), name,
            [](const Entry& entry, std::string_view key) { return entry.first < key; });
    }
    if (at != mEntries.end() && at->first == name) {
        at->second.assign(value);
    } else {
        mEntries.emplace(at, std::string(name), std::string(value));
    }
}

std::string DialogMetadataSemanticValue::ToString() const {
    std::string out = "{concept: " + semanticConcept + ", value: " + value + ", phrases: [";
    for (size_t i = 0; i < phrases.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + phrases[i].text + "\" {";
        bool first = true;
        for (const auto& [name, featureValue] : phrases[i].features) {
            if (!first) out += ", ";
            first = false;
            out += name + "=" + featureValue;
        }
        out += "}";
    }
    out += "]}";
    return out;
}

}  // namespace vesk::phrasio
