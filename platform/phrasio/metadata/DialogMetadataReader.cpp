/*
 * Turns one JSON metadata file into a list of semantic values and hands them out one by one. Load
 * parses the text, and the helpers above it fill each value and its phrases; a member of the wrong
 * type at any level fails the whole load. Results gather in locals and reach the reader only at
 * the end, so a failed load leaves no partial list.
 */
#include "phrasio/metadata/DialogMetadataReader.h"

#include "phrasio/RapidJson.h"
#include "phrasio/metadata/RegularFile.h"

namespace vesk::phrasio {

namespace {

// False both for a missing member and for one that is not a string; callers with an optional
// member check its presence first. Copying by length keeps embedded zero characters.
bool GetText(const rapidjson::Value& object, const char* key, std::string& out) {
    auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsString()) return false;
    out.assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}

bool ReadPhrase(const rapidjson::Value& node, DialogMetadataPhrase& phrase) {
    if (!node.IsObject() || !GetText(node, "text", phrase.text)) return false;
    auto features = node.FindMember("features");
    if (features == node.MemberEnd()) return true;
    if (!features->value.IsObject()) return false;
    for (const auto& feature : features->value.GetObject()) {
        if (!feature.value.IsString()) return false;
        // Set replaces, so a feature name repeated in the file ends with its last value.
        phrase.features.Set({feature.name.GetString(), feature.name.GetStringLength()},
                            {feature.value.GetString(), feature.value.GetStringLength()});
    }
    return true;
}

bool ReadSemanticValue(const rapidjson::Value& node, const std::string& fileConcept,
                       DialogMetadataSemanticValue& value) {
    if (!node.IsObject() || !GetText(node, "value", value.value)) return false;
    if (node.HasMember("concept")) {
        if (!GetText(node, "concept", value.semanticConcept)) return false;
    } else {
        // A value without its own concept takes the file's, which is the category unless the root
        // names another.
        value.semanticConcept = fileConcept;
    }
    auto phrases = node.FindMember("phrases");
    if (phrases == node.MemberEnd()) return true;
    if (!phrases->value.IsArray()) return false;
    for (const auto& item : phrases->value.GetArray()) {
        DialogMetadataPhrase phrase;
        if (!ReadPhrase(item, phrase)) return false;
        value.phrases.push_back(std::move(phrase));
    }
    return true;
}

}  // namespace

bool DialogMetadataReader::Load(const std::string& category, const std::string& path) {
    // Reset before anything can fail, so a failed reload does not leave the previous file's values
    // to be read.
    mConcept = category;
    mAllowUnbounded = false;
    mValues.clear();
    mNext = 0;

    std::string text;
    if (ReadRegularFile(path, kMaxFileSize, text) != RegularFileStatus::kRead) return false;
    JsonDocument document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError() || !document.IsObject()) return false;
    const rapidjson::Value& root = document;

    bool unbounded = false;
    auto allowUnbounded = root.FindMember("allowUnbounded");
    if (allowUnbounded != root.MemberEnd()) {
        if (!allowUnbounded->value.IsBool()) return false;
        unbounded = allowUnbounded->value.GetBool();
    }
    std::string fileConcept = category;
    if (root.HasMember("concept") && !GetText(root, "concept", fileConcept)) return false;
    std::vector<DialogMetadataSemanticValue> values;
    auto semanticValues = root.FindMember("semanticValues");
    if (semanticValues != root.MemberEnd()) {
        if (!semanticValues->value.IsArray()) return false;
        values.reserve(semanticValues->value.Size());
        for (const auto& item : semanticValues->value.GetArray()) {
            DialogMetadataSemanticValue value;
            if (!ReadSemanticValue(item, fileConcept, value)) return false;
            values.push_back(std::move(value));
        }
    }
    // Nothing can fail from here on.
    mAllowUnbounded = unbounded;
    mValues = std::move(values);
    return true;
}

const DialogMetadataSemanticValue* DialogMetadataReader::GetNextSemanticValue() {
    // mNext stays at the end once there, so further calls keep returning nullptr until the next
    // Load.
    if (mNext >= mValues.size()) return nullptr;
    return &mValues[mNext++];
}

}  // namespace vesk::phrasio
