/*
 * Loads an XML template from a file or a string and ties its nodes to line numbers. Both loaders
 * end in Parse, which indexes the line starts, notes the lines with invalid UTF-8, runs pugixml
 * and then makes the checks that pugixml leaves out. LineOf and Describe later search the same
 * index, so it must belong to the text the current tree was parsed from. A new parse replaces the
 * earlier tree, and nodes taken from that one must not be used any more.
 */
#include "phrasio/XmlDocument.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "phrasio/Files.h"
#include "phrasio/Utf8.h"

namespace vesk::phrasio {

bool XmlDocument::LoadFile(const std::string& path, std::string* error) {
    // Read into room kept per thread, then copied into a buffer of its own size, which the tree
    // points into.
    static thread_local std::string room;
    std::string_view text;
    // Nothing of the object has changed yet, so after a failed read the document loaded before is
    // still there.
    if (!ReadFileIntoRoom(AT_FDCWD, path.c_str(), kMaxFileSize, room, text)) {
        TrimReadRoom(room);
        if (error)
            *error = path + ": cannot read the file (missing, unreadable or larger than 32 MiB)";
        return false;
    }
    // The tree may point into the old buffer: it goes first.
    document_.reset();
    // The text may lie in the shared room, so it is copied before the room is trimmed.
    buffer_.assign(text);
    TrimReadRoom(room);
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
    // The first line starts at 0 even in an empty text, so the index is never empty and back()
    // below is valid.
    lineStarts_.assign(1, 0);
    lineCount_ = 0;
    invalidUtf8Lines_.clear();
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
    // A start equal to the size follows a final line feed and is no line: "a\nb\n" has starts 0,
    // 2, 4 and two lines, "a\nb" has 0, 2 and also two, an empty text has none.
    lineCount_ = static_cast<uint32_t>(lineStarts_.size() - (lineStarts_.back() == size ? 1 : 0));
    // Before parsing: in place, the parser rewrites the text.
    FindInvalidUtf8Lines(std::string_view(data, size));
    // By default pugixml skips a document type declaration; keeping it as a node is what lets the
    // loop below refuse it. Text made only of white space is kept as well. Naming the encoding
    // stops pugixml from guessing it.
    const unsigned flags = pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata;
    // LoadFile's text is the document's own and is parsed where it lies; LoadString's is copied.
    pugi::xml_parse_result result =
        inPlace ? document_.load_buffer_inplace(buffer_.data(), size, flags, pugi::encoding_utf8)
                : document_.load_buffer(data, size, flags, pugi::encoding_utf8);
    if (!result) {
        size_t offset = result.offset < 0 ? 0 : static_cast<size_t>(result.offset);
        if (error)
            *error = path + ":" + std::to_string(LineOfOffset(offset)) +
                     ": malformed XML: " + result.description();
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
    return CheckWellFormed(error);
}

uint32_t XmlDocument::LineOfOffset(size_t offset) const {
    return static_cast<uint32_t>(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) -
                                 lineStarts_.begin());
}

void XmlDocument::FindInvalidUtf8Lines(std::string_view text) {
    invalidUtf8Lines_.clear();
    for (size_t at = 0; at < text.size() && invalidUtf8Lines_.size() < kMaxReportedLines;) {
        const size_t bad = FindInvalidUtf8(text.substr(at));
        if (bad == std::string_view::npos) break;
        // The search counts from `at`, so the sum is the offset in the whole text. As lines count
        // from 1, the number found here is also the index of the following line's start.
        const uint32_t line = LineOfOffset(at + bad);
        invalidUtf8Lines_.push_back(line);
        // On with the next line: one finding per line.
        at = line < lineStarts_.size() ? lineStarts_[line] : text.size();
    }
}

bool XmlDocument::CheckWellFormed(std::string* error) const {
    int elements = 0;
    for (pugi::xml_node child : document_.children()) {
        if (child.type() == pugi::node_element && ++elements == 2) {
            if (error)
                *error = Describe(child, std::string("a second root element <") + child.name() +
                                             ">; a document has only one");
            return false;
        }
    }
    // Every element, without recursion: the readers bound the depth, this walk need not.
    std::vector<std::string_view> names;
    for (pugi::xml_node node = document_.document_element(); node;) {
        names.clear();
        for (pugi::xml_attribute attribute : node.attributes())
            names.emplace_back(attribute.name());
        std::sort(names.begin(), names.end());
        // Sorting has put equal names side by side. Names are compared as written, prefix
        // included, without resolving namespaces.
        auto twice = std::adjacent_find(names.begin(), names.end());
        if (twice != names.end()) {
            if (error)
                *error = Describe(node, "the attribute \"" + std::string(*twice) +
                                            "\" appears more than once in <" + node.name() + ">");
            return false;
        }
        // Document order: first child element, else the next element sibling, else that of the
        // nearest ancestor that has one.
        pugi::xml_node next = node.first_child();
        while (next && next.type() != pugi::node_element) next = next.next_sibling();
        if (!next) {
            // Up until a following element sibling is found.
            for (pugi::xml_node up = node; up && !next; up = up.parent()) {
                for (next = up.next_sibling(); next && next.type() != pugi::node_element;)
                    next = next.next_sibling();
                // At the root the climb ends with no next node, which also ends the walk.
                if (up.parent() == document_) break;
            }
        }
        node = next;
    }
    return true;
}

uint32_t XmlDocument::LineOf(const pugi::xml_node& node) const {
    ptrdiff_t offset = node.offset_debug();
    return offset < 0 ? 0 : LineOfOffset(static_cast<size_t>(offset));
}

std::string XmlDocument::Describe(const pugi::xml_node& node, const std::string& message) const {
    return path_ + ":" + std::to_string(LineOf(node)) + ": " + message;
}

}  // namespace vesk::phrasio
