/*
 * Prints semantic values as text, taking records from the reader one by one until it returns null:
 * a heading line for a value, then all phrases of the record on one line, each with its features
 * in brackets.
 */
#include "metadata/PrintSemanticValues.h"

#include <string>

using namespace vesk::phrasio;

namespace {

bool HasWhiteSpace(const std::string& text) {
    return text.find_first_of(" \t\n\v\f\r") != std::string::npos;
}

void WriteText(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

void PrintSemanticValues(DialogMetadataReader& reader, std::FILE* stream) {
    std::string previous;
    while (const DialogMetadataSemanticValue* value = reader.GetNextSemanticValue()) {
        // Consecutive records with the same value share one heading. As `previous` starts out
        // empty, a first record whose value is empty gets no heading.
        if (value->value != previous) {
            std::string line = "\n" + value->value + "\n";
            WriteText(stream, line);
        }
        std::string line;
        for (const DialogMetadataPhrase& phrase : value->phrases) {
            line += "    " + phrase.text;
            if (phrase.features.empty()) {
                line += " [d]";
                continue;
            }
            line += " [d; ";
            bool first = true;
            for (const auto& [name, featureValue] : phrase.features) {
                if (!first) line += ", ";
                first = false;
                line += name + "=";
                // Quotes keep a value with white space in one piece: `a b` becomes `name="a b"`,
                // while `ab` stays bare.
                line += HasWhiteSpace(featureValue) ? "\"" + featureValue + "\"" : featureValue;
            }
            line += "]";
        }
        line += "\n";
        WriteText(stream, line);
        previous = value->value;
    }
}
