#include "phrasio/metadata/DialogMetadataSemanticValue.h"

#include <algorithm>

namespace vesk::phrasio {

void DialogMetadataFeatures::Set(std::string_view name, std::string_view value) {
    const auto first = mEntries.begin();
    const auto last = first + static_cast<std::ptrdiff_t>(mCount);
    // Features are mostly written in name order: the end is the place to try first.
    auto at = last;
    if (mCount && !(mEntries[mCount - 1].first < name)) {
        at = std::lower_bound(first, last, name, [](const Entry& entry, std::string_view key) {
            return entry.first < key;
        });
        if (at->first == name) {
            at->second.assign(value);
            return;
        }
    }
    // The new entry is written into the room after the last one and moved to its place.
    const auto place = at - first;
    if (mCount == mEntries.size()) mEntries.emplace_back();
    Entry& entry = mEntries[mCount];
    entry.first.assign(name);
    entry.second.assign(value);
    ++mCount;
    std::rotate(mEntries.begin() + place,
                mEntries.begin() + static_cast<std::ptrdiff_t>(mCount - 1),
                mEntries.begin() + static_cast<std::ptrdiff_t>(mCount));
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
