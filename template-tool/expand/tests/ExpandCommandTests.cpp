/*
 * Runs the tool as a process on small template trees and compares its exit status and exact output
 * with what the expand command promises. The trees are written into temporary directories, and CSV
 * files are read back through an independent reader, so quoting is judged by the texts it gives
 * back and not by its form. One further test calls CsvTable directly for the exact bytes. The
 * expected texts fix the wording of messages, the order of keys and the JSON indentation, so a
 * change to any of these in the command has to be made here too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ToolProcess.h"
#include "expand/CsvTable.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// A strict RFC 4180 reader: what any standard CSV reader makes of the file.
Rows ReadCsv(const std::string& text) {
    Rows rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    // Tells a quote that opens a cell from one that turns up after unquoted text. It is reset at
    // each comma and newline.
    bool cellStarted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // Looks one character ahead: two quotes in a row inside a quoted cell stand for one,
            // and the extra step of i skips the second. A quote followed by anything else, or by
            // the end of the text, closes the cell.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                // Commas and line breaks are plain text here, which is why this branch runs before
                // the separators are looked at.
                cell += c;
            }
            continue;
        }
        if (c == '"' && !cellStarted) {
            quoted = true;
            cellStarted = true;
        } else if (c == ',') {
            row.push_back(cell);
            cell.clear();
            cellStarted = false;
        } else if (c == '\n') {
            // A newline ends the cell and the row together, so the line "k" becomes a row of one
            // cell and ",a" a row of two, the first one empty.
            row.push_back(cell);
            rows.push_back(row);
            row.clear();
            cell.clear();
            cellStarted = false;
        } else {
            EXPECT_NE(c, '"') << "a bare quote inside an unquoted cell";
            cell += c;
            cellStarted = true;
        }
    }
    EXPECT_FALSE(quoted) << "unterminated quoted cell";
    // Each newline clears both, so anything left over is text after the last newline.
    EXPECT_TRUE(row.empty() && cell.empty()) << "the last line has no newline";
    return rows;
}

// Leaves the cat element open; whoever uses it has to append the body and "</cat>".
const char* kHeader = "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" locale=\"en\">\n";

// A template tree with one CAT, "w#x", whose id holds the same "#" that joins id and locale in the
// CSV name. Its root has two slots, a <one> group with two alternatives and a <first> group with
// two nodes, so a full expansion gives 2 x 2 = 4 variants, plus one under "fallback".
class ExpandTree {
  public:
    ExpandTree() {
        // Declares the two parameters the dialogs use: city fills a text, rain decides whether
        // dialog "r" applies.
        dir_.Write("dialog/w#x.cat/_params.cat.xml",
                   "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\"><parameters>"
                   "<parameter name=\"city\" type=\"string\"/>"
                   "<parameter name=\"rain\" type=\"boolean\"/></parameters></cat>\n");
        dir_.Write("dialog/w#x.cat/en.cat.xml",
                   std::string(kHeader) +
                       "  <all>\n"
                       "    <one>\n"
                       "      <dialog id=\"a\"><content>Hello, <var name=\"city\"/></content>"
                       "</dialog>\n"
                       "      <dialog id=\"b\"><content>Hi <print>\"there\"</print>"
                       "<speak>dear</speak></content></dialog>\n"
                       "    </one>\n"
                       "    <first>\n"
                       "      <dialog id=\"r\" condition=\"rain\"><content>Rain.</content>"
                       "</dialog>\n"
                       "      <dialog id=\"s\"><content>Sun.</content></dialog>\n"
                       "    </first>\n"
                       "  </all>\n"
                       "  <fallback><dialog id=\"f\"><content>Sorry, no.</content></dialog>"
                       "</fallback>\n</cat>\n");
    }
    std::string Root() const { return dir_.path().string(); }
    const TempDir& Dir() const { return dir_; }

  private:
    TempDir dir_;
};

// Without evaluated conditions every node of <first> may answer; without expanded options a
// <one> group gives only its first alternative.
TEST(ExpandCommand, JsonListsEveryVariantByKey) {
    ExpandTree tree;
    ProcessResult r = RunTool(
        {"expand", "--templateDir", tree.Root(), "--catId", "w#x", "--locale", "en", "--json"});
    EXPECT_EQ(r.status, 0);
    // One alternative of <one> times two nodes of <first> makes two root variants. No parameters
    // are given, so the variable shows as "{city}", and "fallback" is expected ahead of "root".
    EXPECT_EQ(r.out,
              "{\n"
              "    \"fallback\": [\n"
              "        {\n"
              "            \"print\": \"Sorry, no.\",\n"
              "            \"speak\": \"Sorry, no.\"\n"
              "        }\n"
              "    ],\n"
              "    \"root\": [\n"
              "        {\n"
              "            \"print\": \"Hello, {city} Rain.\",\n"
              "            \"speak\": \"Hello, {city} Rain.\"\n"
              "        },\n"
              "        {\n"
              "            \"print\": \"Hello, {city} Sun.\",\n"
              "            \"speak\": \"Hello, {city} Sun.\"\n"
              "        }\n"
              "    ]\n"
              "}\n");

    // With conditions evaluated and no value for rain, dialog "r" drops out and "s" is what
    // <first> gives. Both alternatives of <one> are now expanded, which leaves two root variants.
    ProcessResult all = RunTool({"expand", "--templateDir", tree.Root(), "--catId", "w#x",
                                 "--locale", "en", "--json", "--expandOpts", "--richResult",
                                 "--evaluateConditions", "--params", "{\"city\": \"Oslo\"}"});
    EXPECT_EQ(all.status, 0);
    // The ids follow the order of the slots. The missing comma after "s" shows that it ends the
    // list.
    EXPECT_NE(all.out.find("\"print\": \"Hello, Oslo Sun.\",\n"
                           "            \"speak\": \"Hello, Oslo Sun.\",\n"
                           "            \"dialogIds\": [\n"
                           "                \"a\",\n"
                           "                \"s\"\n"),
              std::string::npos)
        << all.out;
    // The <print> text goes to "print" alone, and its quotes are escaped in the JSON.
    EXPECT_NE(all.out.find("\"print\": \"Hi \\\"there\\\" Sun.\""), std::string::npos);
    EXPECT_EQ(all.out.find("Rain."), std::string::npos);
}

TEST(ExpandCommand, CsvReadsBackToTheSameTexts) {
    ExpandTree tree;
    TempDir out;
    // The city holds a comma and double quotes, the characters that force quoting. Conditions are
    // not evaluated here, so "Rain." stays in and all four root combinations are expected.
    ProcessResult r = RunTool({"expand", "--templateDir", tree.Root(), "--catId", "w#x", "--locale",
                               "en", "--outputDir", out.path().string(), "--expandOpts", "--params",
                               "{\"city\": \"Paris, \\\"TX\\\"\"}"});
    const std::string path = (out.path() / "w#x#en.csv").string();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "CSV written to: " + path + "\n");
    // A key row has a single cell, while variant rows start with an empty one. The last slot
    // changes fastest: both endings of "Hello" come before those of "Hi".
    const Rows expected = {
        {"", "print", "speak"},
        {"fallback"},
        {"", "Sorry, no.", "Sorry, no."},
        {"root"},
        {"", "Hello, Paris, \"TX\" Rain.", "Hello, Paris, \"TX\" Rain."},
        {"", "Hello, Paris, \"TX\" Sun.", "Hello, Paris, \"TX\" Sun."},
        {"", "Hi \"there\" Rain.", "Hi dear Rain."},
        {"", "Hi \"there\" Sun.", "Hi dear Sun."},
    };
    const std::string text = ReadFile(path);
    EXPECT_EQ(ReadCsv(text), expected);
    EXPECT_EQ(text.find("\xE2\x80\x8E"), std::string::npos);
}

TEST(ExpandCommand, OptionAndInputErrors) {
    ExpandTree tree;
    // This CAT loads but has no variant. Its case below expects status 1 and no output, since
    // JsonSink prints nothing before the first key.
    tree.Dir().Write("dialog/empty.cat/en.cat.xml", std::string(kHeader) + "  <all/>\n</cat>\n");
    const std::string root = tree.Root();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // The first cases add one option at a time, so each stops at the next check of ExpandCommand.
    // The later ones pass the option checks and fail on a CAT that is not found, one without
    // variants, and an output directory that does not exist, where the sink and the command each
    // print a line.
    const Case cases[] = {
        {{"expand"}, 1, ""},
        {{"expand", "--json"}, 1, "Error: no --locale option specified\n"},
        {{"expand", "--locale", "en"}, 1, "Error: no --templateDir option specified\n"},
        {{"expand", "--locale", "en", "--templateDir", root},
         1,
         "Error: no --catId option specified\n"},
        {{"expand", "--locale", "en", "--templateDir", root, "--catId", "w#x"},
         1,
         "Error: no --outputDir option specified\n"},
        {{"expand", "--locale", "en", "--templateDir", root, "--catId", "w#x", "--json",
          "--evaluateConditions"},
         1,
         "Error: --evaluateConditions specified, but --params option unspecified\n"},
        {{"expand", "--locale", "en", "--templateDir", root, "--catId", "nope", "--json"},
         1,
         "Could not locate CAT file: nope in template dir: " + root + "\n"},
        {{"expand", "--locale", "en", "--templateDir", root, "--catId", "empty", "--json"}, 1, ""},
        {{"expand", "--locale", "en", "--templateDir", root, "--catId", "w#x", "--outputDir",
          root + "/no/such/dir"},
         1,
         "Could not open file!\nError writing to CSV!\n"},
    };
    for (const auto& c : cases) {
        // Names the arguments of the case in the failure message, since all cases share the same
        // two expectations.
        SCOPED_TRACE(testing::PrintToString(c.args));
        ProcessResult r = RunTool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }

    ProcessResult bad = RunTool({"expand", "--locale", "en", "--templateDir", root, "--catId",
                                 "w#x", "--json", "--params", "{not json"});
    // Broken parameters are reported but not fatal: the status stays 0 and the variable is left as
    // "{city}".
    EXPECT_EQ(bad.status, 0);
    // Searching backwards from position 0 can match at the very start only, so this checks that
    // the message comes first and the JSON right after it.
    EXPECT_EQ(bad.out.rfind("Could not parse params string!\n{\n", 0), 0u);
    EXPECT_NE(bad.out.find("Hello, {city} Rain."), std::string::npos);
}

TEST(ExpandCommand, ExplodingCatIsRefusedWithoutWritingAnything) {
    TempDir tree;
    std::string body = std::string(kHeader) + "  <all>\n";
    // Seven slots of eight alternatives make 8^7 = 2097152 variants, above the limit of 1000000.
    for (int slot = 0; slot < 7; ++slot) {
        body += "    <one>";
        for (int alternative = 0; alternative < 8; ++alternative) {
            body += "<dialog><content>s" + std::to_string(slot) + "a" +
                    std::to_string(alternative) + "</content></dialog>";
        }
        body += "</one>\n";
    }
    tree.Write("dialog/big.cat/en.cat.xml", body + "  </all>\n</cat>\n");
    TempDir out;
    ProcessResult r =
        RunTool({"expand", "--templateDir", tree.path().string(), "--catId", "big", "--locale",
                 "en", "--outputDir", out.path().string(), "--expandOpts"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Error: The expansion of big (en) has 2097152 variants, more than the limit of "
              "1000000\n");
    // The CSV file is created with the first key, so an expansion refused before that leaves the
    // directory empty.
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));

    // The same CAT is accepted without --expandOpts: each <one> gives its first alternative, which
    // leaves a single variant.
    ProcessResult first = RunTool({"expand", "--templateDir", tree.path().string(), "--catId",
                                   "big", "--locale", "en", "--json"});
    EXPECT_EQ(first.status, 0);
    EXPECT_NE(first.out.find("\"print\": \"s0a0 s1a0 s2a0 s3a0 s4a0 s5a0 s6a0\""),
              std::string::npos);
}

TEST(CsvTable, QuotesOnlyWhatNeedsIt) {
    // The empty first cell shows as the leading comma; "plain" stays bare, and the other three are
    // quoted for a comma, a quote and a newline.
    EXPECT_EQ(CsvTable::FormatRow({"", "plain", "a,b", "say \"x\"", "two\nlines"}),
              ",plain,\"a,b\",\"say \"\"x\"\"\",\"two\nlines\"\n");
    TempDir dir;
    CsvTable table;
    table.AddRow({"k"});
    table.AddRow({"", "p, q", "s"});
    EXPECT_TRUE(table.WriteToFile((dir / "t.csv").string()));
    EXPECT_EQ(ReadFile(dir / "t.csv"), "k\n,\"p, q\",s\n");
    // Missing directories are not created, so opening the file fails.
    EXPECT_FALSE(table.WriteToFile((dir / "missing/t.csv").string()));
}

}  // namespace
