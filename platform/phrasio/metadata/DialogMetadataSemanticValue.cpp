#include "phrasio/metadata/DialogMetadataSemanticValue.h"

namespace vesk::phrasio {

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
