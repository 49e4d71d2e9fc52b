/*
 * Loads CAT files and checks either the File that comes out or the error text. Paths go into a
 * Context, through a RequestInfo and Load for the example templates, or straight into LoadFiles,
 * LoadVisualFiles and ParseXmlFile; the result is then read from GetFile and a refusal from
 * GetError. The first tests pin values of the example templates, so a change to those templates
 * has to be matched here. The MalformedFiles tests write their own small files under the fixture's
 * root and look for a telling part of the message, so rewording an error in the reader can fail
 * them.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "EngineTestFixture.h"
#include "phrasio/CatXmlReader.h"
#include "phrasio/ChunkVariable.h"
#include "phrasio/ConstNodeVisitor.h"
#include "phrasio/Context.h"
#include "phrasio/TemplateTree.h"

using namespace vesk::phrasio;

namespace {

// Only an unset variable selects the default; one set to an empty string is used as it stands. The
// default is a relative path, so it depends on the directory the tests are run from.
std::string Examples() {
    const char* dir = std::getenv("PHRASIO_EXAMPLES");
    return dir ? dir : "examples/templates";
}

// Finds the parameters file and the locale file of one CAT in the example directories and loads
// both. The check on Load is an EXPECT because an ASSERT cannot be used in a function that returns
// a value. After a failed load the function therefore still returns, and callers assert the
// pointer before they use it. The shared pointer keeps the File alive after the local Context is
// gone.
std::shared_ptr<File> LoadExample(const std::string& catId, const std::string& locale) {
    auto dirs = GetTemplateDirs(Examples(), false);
    Context context(dirs);
    RequestInfo info;
    info.SetTemplateDirs(dirs);
    info.SetParamsPath(FindParamsFile(dirs, catId));
    info.SetLocalePath(FindLocaleFile(dirs, catId, {locale}));
    // Load takes no arguments: the two paths found above reach the context through this request,
    // which has to be filled and set first.
    context.SetRequestInfo(info);
    EXPECT_TRUE(context.Load()) << context.GetError();
    return context.GetFile();
}

// Collects the local id of each dialog in the order the visitor meets them, so that a test can
// compare content and order in one step.
class DialogIds : public ConstNodeVisitor {
  public:
    void VisitDialog(const File& file, const Dialog& dialog) override {
        // IgnoreDefinedId::No lets an id written in the file win over one made up from the
        // dialog's position.
        ids.push_back(file.GetOrCreateId(dialog, IdScope::Local, IgnoreDefinedId::No));
    }
    std::vector<std::string> ids;
};

}  // namespace

TEST(Loading, ReadsTheExampleCatWithParametersMetadataAndLines) {
    auto file = LoadExample("weather#forecast", "en");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetCatId(), "weather#forecast");
    EXPECT_EQ(file->GetLocale(), "en");
    EXPECT_EQ(file->GetFormatVersion(), "2.0");
    ASSERT_EQ(file->GetParameters().size(), 4u);
    const ObjectProperty* city = file->FindParameter("city");
    ASSERT_NE(city, nullptr);
    EXPECT_EQ(city->GetType(), "string");
    EXPECT_EQ(city->GetSemanticConcept(), "place");
    // Line numbers are those of the example's text, so inserting a line above this parameter in
    // the example moves the 5, even if nothing else changes.
    EXPECT_EQ(city->GetLineNumber(), 5u);
    EXPECT_EQ(file->GetMetadata("excludeIfSet"), (std::set<std::string>{"NERITH_EXCLUDE_WEATHER"}));

    DialogIds visitor;
    file->Accept(visitor);
    // Comparing whole vectors fixes the order as well as the names. The six ids also have to agree
    // with the size of GetDialogs checked next.
    EXPECT_EQ(visitor.ids, (std::vector<std::string>{"missingCity", "sunnyBright", "sunnyClear",
                                                     "rainy", "general", "stayCool"}));
    EXPECT_EQ(file->GetDialogs().size(), 6u);
    EXPECT_EQ(file->GetConditions().size(), 3u);
    EXPECT_EQ(file->GetPhrases()->GetPhrases().size(), 1u);
    EXPECT_EQ(file->GetMaxLineNumber(), 46u);
    EXPECT_EQ(file->GetDialogs()[0]->GetLineNumber(), 6u);

    // Variables keep the author's attributes; print and speak forms differ where marked.
    const Variable& degrees = file->GetVariables().at(0);
    // An ASSERT, since index 2 is read below and exists only if there are at least three chunks.
    ASSERT_EQ(degrees.GetValue().GetSpeakChunks().GetChunks().size(), 3u);
    EXPECT_EQ(degrees.GetValue().GetPrintChunks().GetChunks().size(), 2u);
    // The cast is not checked at run time, so the third spoken chunk of the example has to be a
    // variable.
    auto unit = std::static_pointer_cast<const ChunkVariable>(
        degrees.GetValue().GetSpeakChunks().GetChunks()[2]);
    EXPECT_EQ(unit->GetName(), "unit");
    EXPECT_EQ(unit->GetText(), "Celsius");
}

// Each call of LoadExample builds its own File, so a and b are different objects read from the
// same template. The pointers are dereferenced to compare the files themselves; comparing the
// pointers would find a and b unequal.
TEST(Loading, FilesCompareByContentNotByLocation) {
    auto a = LoadExample("weather#forecast", "en");
    auto b = LoadExample("weather#forecast", "en");
    auto fr = LoadExample("weather#forecast", "fr");
    ASSERT_TRUE(a && b && fr);
    EXPECT_FALSE(*a != *b);
    EXPECT_TRUE(*a != *fr);
    EXPECT_TRUE(*a->GetDialogs()[0] == *b->GetDialogs()[0]);
    EXPECT_TRUE(*a->GetDialogs()[0] != *a->GetDialogs()[1]);
}

// A text whose two forms are kept once gives each its own list as soon as either is changed.
TEST(Loading, TextFormsKeptOnceSeparateWhenEitherChanges) {
    // Makes a new chunk on every call, so the strings compared below share no chunk unless one was
    // copied from the other. Their equality has to come from the text, not from the chunk's
    // address.
    const auto chunk = [](const char* text) { return std::make_shared<ChunkText>(text); };
    SpeakableString shared;
    shared.MutablePrintChunks().Append(chunk("both"));
    // From here the print list stands for both forms, while the string called separate is given
    // two lists of its own with the same text.
    shared.SetSpeakSameAsPrint();
    SpeakableString separate;
    separate.MutablePrintChunks().Append(chunk("both"));
    separate.MutableSpeakChunks().Append(chunk("both"));
    // Equality must not depend on how the forms are kept: one list serving twice equals two lists
    // with equal chunks.
    EXPECT_EQ(shared, separate);
    EXPECT_EQ(shared.GetSpeakChunks(), shared.GetPrintChunks());
    EXPECT_FALSE(shared.IsEmpty());

    // The copy starts with one chunk serving both forms. Appending to print has to give 2 print
    // chunks and leave speak at the single "both", which is what separate still holds.
    SpeakableString printChanged = shared;
    printChanged.MutablePrintChunks().Append(chunk(" shown"));
    EXPECT_EQ(printChanged.GetPrintChunks().GetChunks().size(), 2u);
    EXPECT_EQ(printChanged.GetSpeakChunks(), separate.GetSpeakChunks());
    // The same the other way round, again from the untouched original: speak grows to 2 chunks and
    // print keeps 1.
    SpeakableString speakChanged = shared;
    speakChanged.MutableSpeakChunks().Append(chunk(" spoken"));
    EXPECT_EQ(speakChanged.GetPrintChunks(), separate.GetPrintChunks());
    EXPECT_EQ(speakChanged.GetSpeakChunks().GetChunks().size(), 2u);
    // Both changes were made on copies, so the original must still be equal to separate. A list
    // shared between copies and changed in place would show here.
    EXPECT_EQ(shared, separate);
}

TEST(Loading, MadeUpIdsNameThePosition) {
    auto file = LoadExample("greeting", "en");
    ASSERT_TRUE(file);
    auto dialogs = file->GetDialogs();
    // The same dialog is asked for twice. Ignoring its defined id gives the made-up id from its
    // position; respecting it gives "hello", which the qualified scope puts after the CAT id and a
    // "#".
    EXPECT_EQ(file->GetOrCreateId(*dialogs[2], IdScope::Local, IgnoreDefinedId::Yes), "root.0.2.0");
    EXPECT_EQ(file->GetOrCreateId(*dialogs[2], IdScope::Qualified, IgnoreDefinedId::No),
              "greeting#hello");
    // A dialog that was never added to the file has no position in it and no id of its own, and
    // the answer is an empty string.
    Dialog stranger;
    EXPECT_EQ(file->GetOrCreateId(stranger, IdScope::Local, IgnoreDefinedId::No), "");
}

TEST(Loading, ReadsAVisualCatAndAnyFileThroughParseXmlFile) {
    Context context;
    auto file = ParseXmlFile(context, Examples() + "/visual/WeatherCard.vcatxml");
    ASSERT_TRUE(file) << context.GetError();
    // ParseXmlFile hands the file back and also leaves it in the context; shared pointers compare
    // by address, so this asks for the very same object.
    EXPECT_EQ(context.GetFile(), file);
    EXPECT_EQ(file->GetKind(), FileKind::VisualCat);
    ASSERT_TRUE(file->GetVisualResponse());
    EXPECT_EQ(file->GetVisualResponse()->GetChildren().size(), 2u);
    EXPECT_EQ(file->GetConditions().size(), 1u);

    // The context is used a second time, now for a parameters file on its own. It loads without a
    // locale file and gives parameters but no dialogs.
    auto params = ParseXmlFile(context, Examples() + "/dialog/greeting.cat/_params.cat.xml");
    ASSERT_TRUE(params);
    EXPECT_EQ(params->GetParameters().size(), 2u);
    EXPECT_TRUE(params->GetDialogs().empty());
}

// Adds nothing to the fixture, which supplies root_, Write and WriteLocale; it gives these tests a
// suite name of their own.
class MalformedFiles : public TemplateRootTest {};

// The bodies have no cat element around them: WriteLocale supplies it, so each case holds just the
// faulty part. Faults in the root element itself need whole files and are in the next test.
TEST_F(MalformedFiles, EveryBrokenLocaleFileGivesAnErrorWithItsLine) {
    struct Case {
        const char* body;
        const char* expected;  // part of the error
    } cases[] = {
        {"<all><dialog><content>x</content></all>", "malformed XML"},
        {"<all/><all/>", "one root group"},
        {"<any/>", "unexpected <any>"},
        {"<all><dialog condition=\"a &gt;\"/></all>", "invalid condition"},
        {"<all><dialog><content>a</content><content>b</content></dialog></all>",
         "more than one <content>"},
        {"<all><dialog><content><b>x</b></content></dialog></all>", "unexpected <b>"},
        {"<all><dialog><content><var/></content></dialog></all>", "non-empty \"name\""},
        {"<all><dialog><content><var name=\"a..b\"/></content></dialog></all>",
         "invalid variable name"},
        {"<all><dialog><content><var name=\"a\"><b/></var></content></dialog></all>",
         "<var> holds only text"},
        {"<all><dialog><content><print><speak/></print></content></dialog></all>",
         "unexpected <speak>"},
        {"<all><dialog id=\"a/b\"/></all>", "invalid dialog id"},
        {"<all><dialog colour=\"red\"/></all>", "unknown attribute"},
        {"<all>text</all>", "unexpected text"},
        {"<all><dialog><visual/></dialog></all>", "<visual> needs"},
        {"<all><dialog><visual id=\"V\"><param name=\"a\" "
         "from=\"b\">x</param></visual></dialog></all>",
         "must be empty"},
        {"<all><dialog><visual id=\"V\"><param name=\"a\"/><param "
         "name=\"a\"/></visual></dialog></all>",
         "given twice"},
        {"<variable name=\"v\"/><variable name=\"v\"/>", "defined twice"},
        {"<phrases><dialog><content>x</content></dialog></phrases>", "needs an id"},
        {"<fallback mode=\"some\"/>", "mode of <fallback>"},
        {"<parameters/>", "belongs in the parameters file"},
    };
    for (const auto& c : cases) {
        std::string path = WriteLocale("bad", "en", c.body);
        // A new context for each case, so that neither a file nor an error left by the case before
        // can satisfy the checks.
        Context context;
        EXPECT_FALSE(context.LoadFiles("", path)) << c.body;
        // A refused file leaves nothing half read behind: GetFile stays null.
        EXPECT_EQ(context.GetFile(), nullptr);
        EXPECT_NE(context.GetError().find(c.expected), std::string::npos) << c.body << "\n"
                                                                          << context.GetError();
        // The colon is part of the search, so the path has to be followed by one and not merely be
        // mentioned somewhere in the message.
        EXPECT_NE(context.GetError().find(path + ":"), std::string::npos) << context.GetError();
    }
}

// The texts are whole files, since many of the faults lie in the root element, its namespace or
// its attributes. An id must also agree with where the file lies: "b" inside a.cat is refused as
// differing.
TEST_F(MalformedFiles, BrokenRootsParametersAndVisualCatsAreRefused) {
    struct Case {
        // Path below the fixture's root. It also decides which loader the loop calls, so a new row
        // needs a path that begins with "visual" or contains "_params" where that loader is meant.
        const char* relative;
        const char* text;
        const char* expected;
    } cases[] = {
        {"dialog/a.cat/en.cat.xml", "", "malformed XML"},
        {"dialog/a.cat/en.cat.xml", "<dialog/>", "root element must be <cat>"},
        {"dialog/a.cat/en.cat.xml", "<cat xmlns=\"urn:other\"/>", "xmlns="},
        {"dialog/a.cat/en.cat.xml", "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" id=\"../x\"/>",
         "invalid CAT id"},
        {"dialog/a.cat/en.cat.xml", "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" id=\"b\"/>",
         "differs"},
        {"dialog/a.cat/en.cat.xml",
         "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" locale=\"e n\"/>", "invalid locale"},
        {"dialog/a.cat/en.cat.xml",
         "<!DOCTYPE cat [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><cat "
         "xmlns=\"urn:korvane:names:vesk:cat:2.0\">"
         "<all><dialog><content>&x;</content></dialog></all></cat>",
         "document type declarations are not allowed"},
        {"visual/V.vcatxml", "<cat xmlns=\"urn:korvane:names:vesk:visualcat:2.0\"/>",
         "needs a <response>"},
        {"visual/V.vcatxml",
         "<cat "
         "xmlns=\"urn:korvane:names:vesk:visualcat:2.0\"><response><a>t<b/></a></response></cat>",
         "mixes text and elements"},
        {"visual/V.vcatxml",
         "<cat xmlns=\"urn:korvane:names:vesk:visualcat:2.0\"><response/><response/></cat>",
         "one <response>"},
        {"visual/V.vcatxml", "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\"><response/></cat>",
         "xmlns="},
        {"dialog/a.cat/_params.cat.xml",
         "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\"><parameters><parameter name=\"p\"/>"
         "<parameter name=\"p\"/></parameters></cat>",
         "declared twice"},
        {"dialog/a.cat/_params.cat.xml",
         "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\"><parameters><parameter "
         "type=\"t\"/></parameters></cat>",
         "non-empty \"name\""},
        {"dialog/a.cat/_params.cat.xml",
         "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\"><metadata><entry "
         "key=\"k\"/></metadata></cat>",
         "non-empty \"value\""},
        {"dialog/a.cat/_params.cat.xml",
         "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\"><all/></cat>",
         "unexpected <all> in a parameters file"},
    };
    for (const auto& c : cases) {
        // Several rows use the same path, so each file is written just before it is loaded;
        // writing them all first would leave only the last text.
        std::string path = Write(c.relative, c.text);
        Context context;
        // A parameters file is loaded together with a locale file known to be good, so the error
        // can come only from the parameters. Any other dialog file is loaded alone, with an empty
        // parameters path.
        bool loaded = std::string(c.relative).starts_with("visual")
                          ? context.LoadVisualFiles(path)
                          : (std::string(c.relative).find("_params") != std::string::npos
                                 ? context.LoadFiles(path, WriteLocale("a", "en", "<all/>"))
                                 : context.LoadFiles("", path));
        EXPECT_FALSE(loaded) << c.text;
        EXPECT_NE(context.GetError().find(c.expected), std::string::npos) << c.text << "\n"
                                                                          << context.GetError();
    }
}

// The form of a file is told by its name alone: a name that is only the extension, or another
// extension, is no CAT file; a binary name is read as binary (here: found missing).
TEST_F(MalformedFiles, FileNamesTellTheirForm) {
    // A good locale file for the rows that try a parameters name, so that only that name can be at
    // fault.
    const std::string locale = WriteLocale("a", "en", "<all/>");
    const std::string dir = (root_ / "dialog" / "a.cat").string();
    const struct {
        // Empty means that no parameters file is given, which is allowed; the load after the loop
        // succeeds that way.
        std::string params;
        std::string locale;
        std::string expected;
    } cases[] = {
        {"", dir + "/en.cat.txt", dir + "/en.cat.txt: not a CAT file"},
        {"", dir + "/.xml", dir + "/.xml: not a CAT file"},
        {dir + "/_params.cat", locale, dir + "/_params.cat: not a CAT file"},
        {dir + "/.cat.bin", locale, dir + "/.cat.bin: not a CAT file"},
        {"", dir + "/fr.cat.bin", dir + "/fr.cat.bin: cannot read"},
        {dir + "/_params.cat.bin", locale, dir + "/_params.cat.bin: cannot read"},
        {"", dir + "/fr.cat.xml/", dir + "/fr.cat.xml/"},  // the slash ends no name
    };
    for (const auto& c : cases) {
        Context context;
        EXPECT_FALSE(context.LoadFiles(c.params, c.locale)) << c.locale;
        // The message has to begin with the offending path. In the last row the path is all that
        // is expected, and the reason after it is left open.
        EXPECT_TRUE(context.GetError().starts_with(c.expected)) << context.GetError();
    }
    // Shows that the locale file used in the rows above loads by itself, so their refusals came
    // from the parameters name.
    Context context;
    EXPECT_TRUE(context.LoadFiles("", locale)) << context.GetError();
    EXPECT_FALSE(context.LoadVisualFiles(dir + "/V.vcat"));
    EXPECT_EQ(context.GetError(),
              dir + "/V.vcat: not a visual CAT file (neither XML nor binary form)");
}

TEST_F(MalformedFiles, MissingOversizedAndDeeplyNestedFilesAreRefused) {
    // One context serves all the loads here, so each failure has to put its own message in place
    // of the one before.
    Context context;
    EXPECT_FALSE(context.LoadFiles("", (root_ / "nothing.cat.xml").string()));
    EXPECT_NE(context.GetError().find("cannot read"), std::string::npos);
    // With no path at all there is nothing to load, and that counts as a failure rather than as an
    // empty file.
    EXPECT_FALSE(context.LoadFiles("", ""));
    EXPECT_FALSE(context.LoadFiles("", WriteLocale("a", "en", "<all/>") + ".bin"));

    std::string deep;
    // Every group is closed again, so the XML is well formed and the depth of 200 is the only
    // thing to refuse.
    for (int i = 0; i < 200; ++i) deep += "<all>";
    for (int i = 0; i < 200; ++i) deep += "</all>";
    EXPECT_FALSE(context.LoadFiles("", WriteLocale("deep", "en", deep)));
    EXPECT_NE(context.GetError().find("nested too deeply"), std::string::npos);

    // The visual loader is tried separately with plain elements inside a response, and has to stop
    // with the same message as the dialog loader.
    std::string visual = "<cat xmlns=\"urn:korvane:names:vesk:visualcat:2.0\"><response>";
    for (int i = 0; i < 200; ++i) visual += "<a>";
    for (int i = 0; i < 200; ++i) visual += "</a>";
    EXPECT_FALSE(
        context.LoadVisualFiles(Write("visual/deep.vcatxml", visual + "</response></cat>")));
    EXPECT_NE(context.GetError().find("nested too deeply"), std::string::npos);
}

// The starting files that "pattern create" writes must load as they stand.
TEST_F(MalformedFiles, PatternSkeletonFilesLoad) {
    // The empty type has to be accepted, because the skeleton leaves it for the user to fill in,
    // and the XML comment has to be passed over.
    std::string params =
        Write("dialog/p#x_Dialog.cat/_params.cat.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
              "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" id=\"p#x_Dialog\">\n\n"
              "  <parameters>\n"
              "    <!-- You must declare the type of your items array in the line below -->\n"
              "    <parameter name=\"items\" type=\"\"/>\n"
              "    <parameter name=\"count\" type=\"number\"/>\n"
              "  </parameters>\n\n"
              "</cat>\n");
    std::string locale =
        Write("dialog/p#x_Dialog.cat/en.cat.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
              "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" locale=\"en\" id=\"p#x_Dialog\">\n"
              "  <all>\n"
              "    <dialog id=\"main\">\n"
              "      <content>Here it is</content>\n"
              "      <caption>Here it is</caption>\n"
              "    </dialog>\n"
              "  </all>\n"
              "</cat>\n");
    Context context;
    // An ASSERT, because the file is dereferenced on the next lines.
    ASSERT_TRUE(context.LoadFiles(params, locale)) << context.GetError();
    EXPECT_EQ(context.GetFile()->GetCatId(), "p#x_Dialog");
    // The empty type is kept as an empty string. Parameters keep the order of the file, so index 0
    // is "items".
    EXPECT_EQ(context.GetFile()->GetParameters().at(0).GetType(), "");

    // The line breaks and indentation between these elements must not count as text, or the rule
    // against mixing text and elements would refuse the skeleton.
    std::string visual = Write(
        "visual/p#x_Visual.vcatxml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
        "<cat xmlns=\"urn:korvane:names:vesk:visualcat:2.0\" id=\"p#x_Visual\">\n"
        "  <parameters>\n"
        "    <!-- Replace the following empty type=\"\" with the type of your array -->\n"
        "    <parameter name=\"items\" type=\"\"/>\n"
        "  </parameters>\n\n"
        "  <response>\n"
        "    <hide-redacted-elements>false</hide-redacted-elements>\n"
        "    <groups>\n"
        "      <id>main_group</id>\n"
        "      <components>\n"
        "        <value>\n"
        "          <button>\n"
        "            <action>\n"
        "              <actions>\n"
        "                <command>\n"
        "                  <value>\n"
        "                    <!-- Replace with ace-command, sf-command, direct-invocation, etc. "
        "-->\n"
        "                    <no-op>true</no-op>\n"
        "                  </value>\n"
        "                </command>\n"
        "              </actions>\n"
        "            </action>\n"
        "            <columns><cell><content><size><auto/></size></content></cell></columns>\n"
        "            <thumbnails><!-- Add required elements for thumbnails here --></thumbnails>\n"
        "          </button>\n"
        "        </value>\n"
        "      </components>\n"
        "    </groups>\n"
        "    <sections id=\"main_full\">\n"
        "      <level-of-detail>FULL</level-of-detail>\n"
        "      <idioms>tv</idioms>\n"
        "      <is-hidden-on-idioms>false</is-hidden-on-idioms>\n"
        "      <component-list>\n"
        "        <value>\n"
        "          <group-id>main_group</group-id>\n"
        "        </value>\n"
        "      </component-list>\n"
        "    </sections>\n"
        "  </response>\n"
        "</cat>\n");
    // Uses the context that already holds the dialog file; after this load GetFile has to give the
    // visual CAT instead.
    ASSERT_TRUE(context.LoadVisualFiles(visual)) << context.GetError();
    EXPECT_EQ(context.GetFile()->GetCatId(), "p#x_Visual");
}
