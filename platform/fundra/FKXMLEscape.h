// Text written into XML or HTML markup with the characters markup reserves written as
// references. `&`, `<` and `>` always are; the rest depends on where the text goes.
#pragma once

#include <string>
#include <string_view>

struct FKXMLEscaping {
    // Characters below U+0020 other than those `whitespace` covers (a carriage return included
    // when it does not: markup parsing would turn a bare one into a line feed).
    enum class Controls {
        Keep,       // written as they are
        Reference,  // as decimal character references ("&#1;")
        Replace,    // as U+FFFD
    };

    bool quotes = false;      // `"` and `'` as "&quot;" and "&apos;" (attribute values)
    bool whitespace = false;  // tab, line feed and carriage return as "&#9;", "&#10;", "&#13;"
    Controls controls = Controls::Keep;
};

// Appends `text` to `out`, escaped as `how` says. Bytes from U+0020 up, UTF-8 sequences
// included, are copied as they are.
void FKAppendXMLEscaped(std::string& out, std::string_view text, const FKXMLEscaping& how = {});
