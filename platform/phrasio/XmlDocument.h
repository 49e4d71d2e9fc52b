#pragma once

#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::phrasio {

inline constexpr const char* kCatNamespace = "urn:korvane:names:vesk:cat:2.0";
inline constexpr const char* kVisualCatNamespace = "urn:korvane:names:vesk:visualcat:2.0";
inline constexpr const char* kPatternNamespace = "urn:korvane:names:vesk:pattern:1.0";

// One template file in XML form, parsed with pugixml and kept with the line of every node.
// Entities other than the five predefined ones and character references are never expanded,
// and a document type declaration is refused, so nothing outside the file is ever read. What
// is not well-formed XML is refused too: an element with the same attribute twice, and a second
// element at the top level.
class XmlDocument {
  public:
    static constexpr uint64_t kMaxFileSize = 32 * 1024 * 1024;
    static constexpr int kMaxDepth = 128;

    // False and the reason ("<path>:<line>: <message>") in `error` on failure.
    bool LoadFile(const std::string& path, std::string* error);
    bool LoadString(const std::string& text, const std::string& path, std::string* error);

    pugi::xml_node Root() const { return document_.document_element(); }
    const std::string& GetPath() const { return path_; }
    // The 1-based line where the node starts; 0 when unknown.
    uint32_t LineOf(const pugi::xml_node& node) const;
    // The number of lines (a last line without a line feed counts).
    uint32_t GetLineCount() const { return lineCount_; }
    // The lines holding bytes that are not valid UTF-8, in order; at most kMaxReportedLines.
    static constexpr size_t kMaxReportedLines = 100;
    const std::vector<uint32_t>& GetInvalidUtf8Lines() const { return invalidUtf8Lines_; }
    // "<path>:<line>: <message>".
    std::string Describe(const pugi::xml_node& node, const std::string& message) const;

  private:
    // Indexes the lines of `data` and parses it: in place when `data` is `buffer_`, else from a
    // copy.
    bool Parse(const char* data, size_t size, bool inPlace, const std::string& path,
               std::string* error);
    uint32_t LineOfOffset(size_t offset) const;
    void FindInvalidUtf8Lines(std::string_view text);
    // The first element with an attribute twice, or a second top-level element.
    bool CheckWellFormed(std::string* error) const;

    pugi::xml_document document_;
    std::string buffer_;  // the text parsed in place by LoadFile
    std::string path_;
    std::vector<size_t> lineStarts_;
    uint32_t lineCount_ = 0;
    std::vector<uint32_t> invalidUtf8Lines_;
};

}  // namespace vesk::phrasio
