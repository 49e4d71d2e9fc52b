#include "phrasio/XmlDocument.h"

#include <algorithm>
#include <cstring>

#include "phrasio/Files.h"

namespace vesk::phrasio {

bool XmlDocument::LoadFile(const std::string& path, std::string* error) {
    std::string text;
    if (!ReadFileToString(path, text, kMaxFileSize)) {
        if (error)
            *error = path + ": cannot read the file (missing, unreadable or larger than 32 MiB)";
        return false;
    }
    // The tree may point into the old buffer: it goes first.
    document_.reset();
    buffer_ = std::move(text);
    return Parse(buffer_.data(), buffer_.size(), true, path, error);
}

bool XmlDocument::LoadString(const std::string& text, const std::string& path, std::string* error) {
    document_.reset();
    buffer_.clear();
    return Parse(text.data(), text.size(), false, path, error);
}

bool XmlDocument::Parse(const char* data, size_t size, bool inPlace, const std::string& path,
                        std::string* error) {
    path_ = path;
    lineStarts_.assign(1, 0);
    lineCount_ = 0;
    if (size > kMaxFileSize) {
        if (error) *error = path + ": file larger than 32 MiB";
        return false;
    }
    for (const char *end = data + size, *at = data;;) {
        at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        if (!at) break;
        ++at;
        lineStarts_.push_back(static_cast<size_t>(at - data));
    }
    lineCount_ = static_cast<uint32_t>(lineStarts_.size() - (lineStarts_.back() == size ? 1 : 0));
    const unsigned flags = pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata;
    // LoadFile's text is the document's own and is parsed where it lies; LoadString's is copied.
    pugi::xml_parse_result result =
        inPlace ? document_.load_buffer_inplace(buffer_.data(), size, flags, pugi::encoding_utf8)
                : document_.load_buffer(data, size, flags, pugi::encoding_utf8);
    if (!result) {
        size_t offset = result.offset < 0 ? 0 : static_cast<size_t>(result.offset);
        auto line =
            std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) - lineStarts_.begin();
        if (error)
            *error = path + ":" + std::to_string(line) + ": malformed XML: " + result.description();
        return false;
    }
    for (pugi::xml_node child : document_.children()) {
        if (child.type() == pugi::node_doctype) {
            if (error) *error = Describe(child, "document type declarations are not allowed");
            return false;
        }
    }
    if (!document_.document_element()) {
        if (error) *error = path + ": the document has no root element";
        return false;
    }
    return true;
}

uint32_t XmlDocument::LineOf(const pugi::xml_node& node) const {
    ptrdiff_t offset = node.offset_debug();
    if (offset < 0) return 0;
    auto line =
        std::upper_bound(lineStarts_.begin(), lineStarts_.end(), static_cast<size_t>(offset)) -
        lineStarts_.begin();
    return static_cast<uint32_t>(line);
}

std::string XmlDocument::Describe(const pugi::xml_node& node, const std::string& message) const {
    return path_ + ":" + std::to_string(LineOf(node)) + ": " + message;
}

}  // namespace vesk::phrasio
