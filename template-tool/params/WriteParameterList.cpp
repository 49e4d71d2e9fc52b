/*
 * Prints a parameter map to standard output as plain text, JSON or XML, sorted by name without
 * regard to case. WriteParameterList sorts pointers to the entries and then writes them piece by
 * piece through one small helper per format. Those helpers leave out a field whose value is empty,
 * and the JSON branch has to allow for that when it places commas.
 */
#include "params/WriteParameterList.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

#include "phrasio/EncodeXmlString.h"
#include "phrasio/JsonValues.h"
#include "phrasio/Strings.h"

using namespace vesk::phrasio;

namespace {

// Writes by length and adds no newline, so callers supply their own line ends.
void Write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

// Names that differ only in case compare as equal, so neither is less than the other.
bool LessCaseInsensitive(const std::string& a, const std::string& b) {
    return StringToLower(a) < StringToLower(b);
}

// An empty value writes nothing, not even the comma, so the caller must work out which member is
// last. Only the value is quoted and escaped; the key goes out as given and must need no escaping.
void AppendJsonMember(const std::string& key, const std::string& value, bool comma) {
    if (value.empty()) return;
    Write("      \"" + key + "\": " + QuoteJSONString(value) + (comma ? ",\n" : "\n"));
}

// The leading space separates the attribute from the element name or the attribute before it. Only
// the value is encoded.
void AppendXmlAttribute(const std::string& key, const std::string& value) {
    if (value.empty()) return;
    Write(" " + key + "=\"" + EncodeXmlString(value) + "\"");
}

void AppendTextField(const std::string& key, const std::string& value) {
    if (value.empty()) return;
    Write(" (" + key + ": [" + value + "])");
}

void WriteParameterList(const ParameterMap& parameters, ParameterListFormat format) {
    // The pointers refer to entries of the map, which must stay unchanged until the printing is
    // done.
    std::vector<const ObjectProperty*> sorted;
    for (const auto& entry : parameters) sorted.push_back(&entry.second);
    // A stable sort keeps names such as "City" and "city" in the order of the map, so the output
    // does not vary between runs over the same map.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ObjectProperty* a, const ObjectProperty* b) {
                         return LessCaseInsensitive(a->GetName(), b->GetName());
                     });

    switch (format) {
        case ParameterListFormat::Text:
            for (const ObjectProperty* p : sorted) {
                Write(p->GetName() + ": " + p->GetType());
                AppendTextField("description", p->GetDescription());
                AppendTextField("semanticConcept", p->GetSemanticConcept());
                AppendTextField("deprecated", p->GetDeprecated());
                Write("\n");
            }
            break;
        case ParameterListFormat::Json:
            // An empty list is written as a bare object without a "parameters" member, so readers
            // must accept both shapes.
            if (sorted.empty()) {
                Write("{}\n");
                break;
            }
            Write("{\n  \"parameters\": [\n");
            for (size_t i = 0; i < sorted.size(); ++i) {
                const ObjectProperty* p = sorted[i];
                Write("    {\n");
                // A comma follows every member that another member follows, so that a
                // parameter without a type still reads as JSON.
                const std::pair<const char*, const std::string*> members[] = {
                    {"name", &p->GetName()},
                    {"description", &p->GetDescription()},
                    {"semanticConcept", &p->GetSemanticConcept()},
                    {"deprecated", &p->GetDeprecated()},
                    {"type", &p->GetType()},
                };
                // Finds the last member that has a value, and only members before it get a comma.
                // With a name and a type, last is 4 and the name gets one. With a name and a
                // description but no type, last is 1, so the description ends the object without a
                // comma.
                size_t last = 0;
                for (size_t m = 0; m < std::size(members); ++m) {
                    if (!members[m].second->empty()) last = m;
                }
                for (size_t m = 0; m < std::size(members); ++m) {
                    AppendJsonMember(members[m].first, *members[m].second, m < last);
                }
                Write(i + 1 < sorted.size() ? "    },\n" : "    }\n");
            }
            Write("  ]\n}\n");
            break;
        case ParameterListFormat::Xml:
            // An empty list prints nothing at all in XML, unlike JSON, which prints "{}".
            if (sorted.empty()) break;
            Write("<parameters>\n");
            for (const ObjectProperty* p : sorted) {
                Write("  <parameter");
                AppendXmlAttribute("name", p->GetName());
                AppendXmlAttribute("type", p->GetType());
                AppendXmlAttribute("description", p->GetDescription());
                AppendXmlAttribute("semanticConcept", p->GetSemanticConcept());
                AppendXmlAttribute("deprecated", p->GetDeprecated());
                Write("/>\n");
            }
            Write("</parameters>\n");
            break;
    }
    // Pushes out whatever the separate writes have left in the buffer, for every format.
    std::fflush(stdout);
}
