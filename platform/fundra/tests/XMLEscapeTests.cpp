#include <gtest/gtest.h>

#include <string>

#include "fundra/FKXMLEscape.h"

// Each way of escaping on the same texts: markup text (the defaults), property-list strings
// (control characters as references) and attribute values (quotes and whitespace as references,
// other control characters replaced).
TEST(XMLEscapeTest, EscapesAsEachPlaceNeeds) {
    using C = FKXMLEscaping::Controls;
    const FKXMLEscaping text{}, plist{.controls = C::Reference},
        attribute{.quotes = true, .whitespace = true, .controls = C::Replace};
    struct Case {
        std::string input, asText, asPlist, asAttribute;
    } cases[] = {
        {"", "", "", ""},
        {"plain", "plain", "plain", "plain"},
        {"a<b>&c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c"},
        {"&amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;"},
        {"\"q\" 'a'", "\"q\" 'a'", "\"q\" 'a'", "&quot;q&quot; &apos;a&apos;"},
        {"\t\n", "\t\n", "\t\n", "&#9;&#10;"},
        {"a\rb", "a\rb", "a&#13;b", "a&#13;b"},
        {std::string("\0\x01\x1f", 3), std::string("\0\x01\x1f", 3), "&#0;&#1;&#31;",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\x7f \xc3\xa9 \xff", "\x7f \xc3\xa9 \xff", "\x7f \xc3\xa9 \xff", "\x7f \xc3\xa9 \xff"},
    };
    for (const Case& c : cases) {
        for (const auto& [how, expected] : {std::pair{text, c.asText}, std::pair{plist, c.asPlist},
                                            std::pair{attribute, c.asAttribute}}) {
            std::string out = "kept:";
            FKAppendXMLEscaped(out, c.input, how);
            EXPECT_EQ(out, "kept:" + expected) << c.input;
        }
    }
}
