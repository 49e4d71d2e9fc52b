/*
 * Runs the template tool as a separate process on a small template tree and compares its exit
 * status, standard output and standard error with expected texts. Each test builds its own tree,
 * passes the root through --templateDir and picks a dialog CAT with --catId or a visual CAT with
 * --visualCatId. The expected listings follow from the parameters declared in that tree, so a
 * change there alters the results of several tests at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ToolProcess.h"
#include "fundra/RapidJson.h"

namespace {

// A tree with one dialog CAT and one visual CAT that the dialog CAT feeds.
class ParamsTree {
  public:
    ParamsTree() {
        // The names are declared as gamma, beta, Alpha, device, so a sorted listing has to reorder
        // them. The description holds the characters the output forms treat differently: double
        // quotes, an ampersand, a backslash, angle brackets and a line feed. The line feed is a
        // character reference because an XML reader turns a literal one inside an attribute into a
        // space.
        dir_.Write("dialog/w.cat/_params.cat.xml",
                   "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" id=\"w\">\n"
                   "  <parameters>\n"
                   "    <parameter name=\"gamma\" type=\"string\"/>\n"
                   "    <parameter name=\"beta\" type=\"number\"\n"
                   "      description='Say \"hi\" &amp; a \\ back&#10;slash &lt;b&gt;, ok'\n"
                   "      semanticConcept=\"count.value\" deprecated=\"Use gamma\"/>\n"
                   "    <parameter name=\"Alpha\" type=\"dialog.Location\"/>\n"
                   "    <parameter name=\"device\" type=\"string\"/>\n"
                   "  </parameters>\n</cat>\n");
        // This dialog shows the visual "card" and fills its title from gamma, which is the link
        // that --includeValueFromCat follows.
        dir_.Write("dialog/w.cat/en.cat.xml",
                   "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" locale=\"en\">\n"
                   "  <all><dialog id=\"a\"><content>x</content>\n"
                   "    <visual id=\"card\"><param name=\"title\" from=\"gamma\"/></visual>\n"
                   "  </dialog></all>\n</cat>\n");
        // Declares no parameters and serves the tests of empty results.
        dir_.Write("dialog/none.cat/_params.cat.xml",
                   "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\"/>\n");
        // Declares title alone, so a further name listed for "card" must come from the CAT that
        // feeds it.
        dir_.Write("visual/card.vcatxml",
                   "<cat xmlns=\"urn:korvane:names:vesk:visualcat:2.0\">\n"
                   "  <parameters><parameter name=\"title\" type=\"string\"/></parameters>\n"
                   "  <response><t><var name=\"title\"/></t></response>\n</cat>\n");
    }
    std::string Root() const { return dir_.path().string(); }

  private:
    TempDir dir_;
};

TEST(ParamsCommand, TextFormSortsWithoutRegardToCase) {
    ParamsTree tree;
    ProcessResult r = RunTool({"params", "--templateDir", tree.Root(), "--catId", "w"});
    EXPECT_EQ(r.status, 0);
    // Text fields are not escaped: the line feed in the description is printed as it is, and the
    // entry of beta runs over two lines. Attributes that are not declared leave no empty brackets
    // behind.
    EXPECT_EQ(r.out,
              "Alpha: dialog.Location\n"
              "beta: number (description: [Say \"hi\" & a \\ back\nslash <b>, ok]) "
              "(semanticConcept: [count.value]) (deprecated: [Use gamma])\n"
              "device: string\n"
              "gamma: string\n");
    EXPECT_EQ(r.err, "");

    // The tree declares device like the other names, yet with this option it must drop out of the
    // listing.
    ProcessResult computed =
        RunTool({"params", "--templateDir", tree.Root(), "--catId", "w", "--excludeComputed"});
    EXPECT_EQ(computed.out.find("device"), std::string::npos);
}

// A CAT shipped in the binary form lists the same parameters as its XML form.
TEST(ParamsCommand, BinaryFormListsTheSameParameters) {
    ParamsTree tree;
    // The reference listing has to be taken before the conversion below changes the CAT.
    ProcessResult xml = RunTool({"params", "--templateDir", tree.Root(), "--catId", "w"});
    ASSERT_EQ(xml.status, 0);
    ASSERT_EQ(RunTool({"tobinary", tree.Root() + "/dialog/w.cat"}).status, 0);
    ProcessResult binary = RunTool({"params", "--templateDir", tree.Root(), "--catId", "w"});
    EXPECT_EQ(binary.status, 0);
    EXPECT_EQ(binary.out, xml.out);
    EXPECT_EQ(binary.err, "");
}

// The JSON form parses back with a standard reader to the same texts, whatever they hold.
TEST(ParamsCommand, JsonFormIsValidJsonWithTheSameTexts) {
    ParamsTree tree;
    ProcessResult r = RunTool({"params", "--templateDir", tree.Root(), "--catId", "w", "--json"});
    EXPECT_EQ(r.status, 0);
    FKJsonDocument document;
    document.Parse(r.out.c_str());
    // Stops on a parse error, since the lookup of "parameters" needs a parsed object, and shows
    // the raw output with the failure.
    ASSERT_FALSE(document.HasParseError()) << r.out;
    const auto& list = document["parameters"];
    // Stops unless there are four entries, because the code below reads fixed indexes up to 3.
    ASSERT_EQ(list.Size(), 4u);
    const char* names[] = {"Alpha", "beta", "device", "gamma"};
    for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
        EXPECT_STREQ(list[i]["name"].GetString(), names[i]);
    }
    // Entry 1 is beta after sorting. The reader must give back a real line feed and single
    // backslash, not their escapes.
    EXPECT_STREQ(list[1]["description"].GetString(), "Say \"hi\" & a \\ back\nslash <b>, ok");
    EXPECT_STREQ(list[1]["deprecated"].GetString(), "Use gamma");
    // A field without a value is left out rather than written as an empty text.
    EXPECT_FALSE(list[0].HasMember("description"));
    // The parser ignores white space, so the layout is checked on the raw text: no comma after the
    // last member, one between entries.
    EXPECT_NE(r.out.find("    {\n      \"name\": \"Alpha\",\n      \"type\": \"dialog.Location\"\n"
                         "    },\n"),
              std::string::npos);

    ProcessResult empty =
        RunTool({"params", "--templateDir", tree.Root(), "--catId", "none", "--json"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "{}\n");
}

TEST(ParamsCommand, XmlFormEncodesAttributes) {
    ParamsTree tree;
    ProcessResult r = RunTool({"params", "--templateDir", tree.Root(), "--catId", "w", "--xml"});
    EXPECT_EQ(r.status, 0);
    // The line feed must come out as a character reference, or a reader would give back a space.
    // The backslash needs no escape in XML.
    EXPECT_EQ(r.out,
              "<parameters>\n"
              "  <parameter name=\"Alpha\" type=\"dialog.Location\"/>\n"
              "  <parameter name=\"beta\" type=\"number\" description=\"Say &quot;hi&quot; &amp; "
              "a \\ back&#10;slash &lt;b&gt;, ok\" semanticConcept=\"count.value\" "
              "deprecated=\"Use gamma\"/>\n"
              "  <parameter name=\"device\" type=\"string\"/>\n"
              "  <parameter name=\"gamma\" type=\"string\"/>\n"
              "</parameters>\n");
    // Without parameters the XML form prints nothing, not even the root element, whereas the JSON
    // form prints an empty object.
    ProcessResult empty =
        RunTool({"params", "--templateDir", tree.Root(), "--catId", "none", "--xml"});
    EXPECT_EQ(empty.out, "");
}

TEST(ParamsCommand, VisualCatWithAndWithoutTheFeedingCatParameters) {
    ParamsTree tree;
    ProcessResult own = RunTool({"params", "--templateDir", tree.Root(), "--visualCatId", "card"});
    EXPECT_EQ(own.out, "title: string\n");
    // The title of "card" is filled from gamma in CAT "w", so gamma joins the listing, sorted
    // before title.
    ProcessResult fed = RunTool(
        {"params", "--templateDir", tree.Root(), "--visualCatId", "card", "--includeValueFromCat"});
    EXPECT_EQ(fed.out, "gamma: string\ntitle: string\n");
    EXPECT_EQ(fed.err, "");
}

TEST(ParamsCommand, OptionMessagesGoToStandardError) {
    ParamsTree tree;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    // The first case shows that both missing options are reported in one run. The second shows
    // that conflicting options only warn: --catId wins and gives the empty CAT, and --json wins,
    // hence "{}" and status 0. With --help the status is 1 although the other options are valid.
    const Case cases[] = {
        {{"params", "--json"},
         1,
         "",
         "Error: The option \"--templateDir\" is required\n"
         "Error: One of \"--catId\" or \"--visualCatId\" is required\n"},
        {{"params", "--templateDir", tree.Root(), "--catId", "none", "--visualCatId", "card",
          "--includeValueFromCat", "--json", "--xml"},
         0,
         "{}\n",
         "Warning: Both \"--catId\" and \"--visualCatId\" are specified; The option "
         "\"--visualCatId\" will be ignored\n"
         "Warning: The option \"--includeValueFromCat\" should only be used with "
         "\"--visualCatId\"\n"
         "Warning: Both \"--json\" and \"--xml\" are specified; The option \"--xml\" will be "
         "ignored\n"},
        {{"params", "--templateDir", tree.Root(), "--catId", "missing"},
         1,
         "",
         "Error: CAT not found: missing\n"},
        {{"params", "--templateDir", tree.Root(), "--catId", "w", "--help"}, 1, "", ""},
        {{"params", "x"},
         1,
         "",
         "Error: The option \"--templateDir\" is required\n"
         "Error: One of \"--catId\" or \"--visualCatId\" is required\n"},
    };
    // The checks in the loop do not stop the test, so every case runs and the trace tells which
    // arguments failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ProcessResult r = RunTool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
