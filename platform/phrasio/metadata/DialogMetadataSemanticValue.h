#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::phrasio {

// The grammatical features of a phrase: feature name to feature value, ordered by name in byte
// order, each name once. A phrase has a handful of features at most, so they lie in one sorted
// array rather than in a tree of separately allocated nodes. Clear() keeps the entries' room, so
// that features set again after it are written into the texts already there.
class DialogMetadataFeatures {
  public:
    using Entry = std::pair<std::string, std::string>;
    using const_iterator = std::vector<Entry>::const_iterator;

    DialogMetadataFeatures() = default;
    DialogMetadataFeatures(std::initializer_list<Entry> entries) {
        for (const Entry& entry : entries) Set(entry.first, entry.second);
    }

    // Gives `name` the value `value`, replacing the value it had.
    void Set(std::string_view name, std::string_view value);

    void Reserve(size_t count) { mEntries.reserve(count); }
    // Forgets every feature, keeping the room taken.
    void Clear() { mCount = 0; }
    bool empty() const { return mCount == 0; }
    size_t size() const { return mCount; }
    const_iterator begin() const { return mEntries.begin(); }
    const_iterator end() const { return mEntries.begin() + static_cast<std::ptrdiff_t>(mCount); }

    bool operator==(const DialogMetadataFeatures& other) const {
        return mCount == other.mCount && std::equal(begin(), end(), other.begin());
    }

  private:
    // The features are the first mCount entries; the rest is room.
    std::vector<Entry> mEntries;
    size_t mCount = 0;
};

// One way of saying a semantic value: the phrase text and its grammatical features.
struct DialogMetadataPhrase {
    std::string text;
    DialogMetadataFeatures features;

    bool operator==(const DialogMetadataPhrase&) const = default;
};

// One semantic value of a category: its concept, the value and the phrases that express it.
struct DialogMetadataSemanticValue {
    std::string semanticConcept;
    std::string value;
    std::vector<DialogMetadataPhrase> phrases;

    bool operator==(const DialogMetadataSemanticValue&) const = default;

    // One line of text: concept, value and every phrase with its features, for diagnostics.
    std::string ToString() const;
};

}  // namespace vesk::phrasio
