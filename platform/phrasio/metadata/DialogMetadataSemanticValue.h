#pragma once

#include <map>
#include <string>
#include <vector>

namespace vesk::phrasio {

// One way of saying a semantic value: the phrase text and its grammatical features.
struct DialogMetadataPhrase {
    std::string text;
    // Feature name to feature value, ordered by name.
    std::map<std::string, std::string> features;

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
