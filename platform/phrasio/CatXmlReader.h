#pragma once

#include <memory>
#include <string>

#include "phrasio/Context.h"
#include "phrasio/File.h"
#include "phrasio/XmlDocument.h"

namespace vesk::phrasio {

// Readers of the XML forms of CAT files (docs/templates.md describes the vocabulary). Each
// fills `file` from a parsed document and returns false with the first problem in `error`
// ("<path>:<line>: <message>") when the document breaks the vocabulary; `file` is then not to
// be used.

// "_params.cat.xml": <cat xmlns="urn:korvane:names:vesk:cat:2.0" id="..."> with <parameters>
// and <metadata>.
bool ReadCatParamsXml(const XmlDocument& document, File& file, std::string* error);
// "<locale>.cat.xml": <cat xmlns="urn:korvane:names:vesk:cat:2.0" locale="..." id="..."> with
// variables, one root group, <fallback> and <phrases>.
bool ReadCatLocaleXml(const XmlDocument& document, File& file, std::string* error);
// ".vcatxml": <cat xmlns="urn:korvane:names:vesk:visualcat:2.0" id="..."> with <parameters>
// and <response>.
bool ReadVisualCatXml(const XmlDocument& document, File& file, std::string* error);

// Reads one CAT file of any of the three kinds (told apart by namespace and content) into a new
// file, which also becomes the context's file. Null (and the context's error set) on failure.
std::shared_ptr<File> ParseXmlFile(Context& context, const std::string& path);

}  // namespace vesk::phrasio
