#pragma once

#include <string>

#include "phrasio/ParameterCollection.h"

// The three forms in which parameter lists are printed.
enum class ParameterListFormat {
    Text = 0,
    Json = 1,
    Xml = 2,
};

// Prints the parameters on standard output, sorted by name without regard to letter case, in
// the given form.
void WriteParameterList(const vesk::phrasio::ParameterMap& parameters, ParameterListFormat format);

// One member line ("      \"key\": \"value\"" with a comma when asked), attribute (' key="value"')
// or text field (" (key: [value])"); nothing when the value is empty. JSON values are escaped
// in full and XML values encoded, so that standard readers give back the same texts.
void AppendJsonMember(const std::string& key, const std::string& value, bool comma);
void AppendXmlAttribute(const std::string& key, const std::string& value);
void AppendTextField(const std::string& key, const std::string& value);

// Byte order of the lower-cased texts; a text sorts before a longer one that it begins.
bool LessCaseInsensitive(const std::string& a, const std::string& b);
