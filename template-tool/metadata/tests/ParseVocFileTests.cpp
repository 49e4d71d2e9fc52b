/*
 * Runs ParseVocFile and ParseVocStream on small texts and compares the values collected in a
 * DialogMetadataWriter with expected ones, and tests FileIdentitySet on its own. Write puts a text
 * under a temporary directory, Parse reads it into a fresh writer, and Values copies the result
 * out for comparison. All parses within a test share mParsed, which remembers the files already
 * read, so a test that reuses a file name must clear it first. Tables of line cases go through
 * ExpectLines, which also checks the text a writer serializes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "metadata/ParseVocFile.h"
#include "phrasio/Paths.h"

namespace vesk::phrasio {
// Readable failure messages.
void PrintTo(const DialogMetadataSemanticValue& value, std::ostream* out) {
    *out << value.ToString();
}
}  // namespace vesk::phrasio

namespace fs = std::filesystem;
using namespace vesk::phrasio;

namespace {

using Features = DialogMetadataFeatures;

// Copies the values into a vector so that they can be compared with a list in one step, and so
// that Parse can return them after its local writer is gone.
std::vector<DialogMetadataSemanticValue> Values(const DialogMetadataWriter& writer) {
    const auto values = writer.GetSemanticValues();
    return {values.begin(), values.end()};
}

// Builds an expected value. One phrase line gives one value, with a phrase (text, features) for
// each of its d groups, so the phrases are listed in the order of the groups.
DialogMetadataSemanticValue Value(const std::string& semanticConcept, const std::string& value,
                                  std::vector<DialogMetadataPhrase> phrases) {
    return DialogMetadataSemanticValue{semanticConcept, value, std::move(phrases)};
}

// Gives each test its own directory. The process id and the test name are both in the path, so
// tests running at the same time in separate processes do not write over each other.
class ParseVocFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mRoot = fs::temp_directory_path() /
                ("voc-parser-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended before TearDown may have left under the same name; a path
        // that does not exist is no error here.
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
    }
    // remove_all deletes a symbolic link itself and does not follow it, which matters for the test
    // that links a directory back to mRoot.
    void TearDown() override { fs::remove_all(mRoot); }

    // Replaces the file if it exists and makes its parent directories. The stream is a temporary,
    // so the file is flushed and closed before the path is returned and can be parsed at once.
    std::string Write(const std::string& relative, const std::string& text) {
        fs::path path = mRoot / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // Ignores the parser's result and looks only at the values. The writer is new each time but
    // mParsed is not: parsing the same file twice gives an empty list the second time unless
    // mParsed is cleared between.
    std::vector<DialogMetadataSemanticValue> Parse(const std::string& path) {
        DialogMetadataWriter writer;
        ParseVocFile(path, writer, mParsed, "en", mOptions);
        return Values(writer);
    }

    // Each case's text, parsed as one file, gives its values; a writer that keeps only the
    // file's text makes the same text as one given the expected values.
    template <typename Cases>
    void ExpectLines(const Cases& cases) {
        for (const auto& c : cases) {
            // Each case overwrites the same size.voc, which would count as already parsed from the
            // second case on.
            mParsed.clear();
            const std::string path = Write("size.voc", c.text);
            EXPECT_EQ(Parse(path), c.expected) << c.name;
            // Filled from the expected values without the parser, so its serialized text is an
            // independent reference for the text-only writer below.
            DialogMetadataWriter kept;
            for (const auto& value : c.expected) kept.AddSemanticValue(value);
            DialogMetadataWriter textOnly;
            // Must be set before parsing, since it decides whether the writer holds on to the
            // values it is given.
            textOnly.SetKeepsValues(false);
            // Parse has just recorded this file; without a second clear the text-only writer would
            // get nothing.
            mParsed.clear();
            ParseVocFile(path, textOnly, mParsed, "en", mOptions);
            EXPECT_EQ(textOnly.Serialize(), kept.Serialize()) << c.name;
            EXPECT_TRUE(textOnly.GetSemanticValues().empty()) << c.name;
        }
    }

    fs::path mRoot;
    // Lives as long as the fixture object, and gtest makes a new one per test, so every test
    // starts with no file recorded.
    ParsedVocPaths mParsed;
    MetadataOptions mOptions;
};

// One file's whole text and the values it must give. ExpectLines writes it as size.voc, so the
// expected concept has to be "size"; the name only labels a failure.
struct LineCase {
    const char* name;
    std::string text;
    std::vector<DialogMetadataSemanticValue> expected;
};

// An unindented line sets the value for the lines below it; an indented line with a d group adds a
// value. Value text is cut and then trimmed, so "sizes ; all of them" gives "sizes", while phrase
// text is trimmed first and then cut, so "big ;note" gives "big " with its blank. A line whose
// only group is foreign adds nothing, but an unclosed d group still adds a value without phrases.
TEST_F(ParseVocFileTest, LineKinds) {
    // Lists form before tense although the lines write tense first: the order of features in a
    // line must not affect the result.
    const Features twoFeatures = {{"form", "two words"}, {"tense", "past"}};
    const std::vector<LineCase> cases = {
        {"value and phrase with two groups",
         "large\n    large [d; degree=2] [d; degree=3]\n",
         {Value("size", "large", {{"large", {{"degree", "2"}}}, {"large", {{"degree", "3"}}}})}},
        {"phrase before any value", "    small [d]\n", {Value("size", "", {{"small", {}}})}},
        {"value cut at comment",
         "sizes ; all of them\n  x [d]\n",
         {Value("size", "sizes", {{"x", {}}})}},
        {"value cut at group", "sizes [x]\n  x [d]\n", {Value("size", "sizes", {{"x", {}}})}},
        {"value starting with # is empty",
         "big\n#other\n  x [d]\n",
         {Value("size", "", {{"x", {}}})}},
        {"comments and blank lines", "; comment\n\n   \t\n   ; indented [d]\n", {}},
        {"indented line without a group", "v\n   just text\n", {}},
        {"backslash removed", "v\n  a\\b\\ [d]\n", {Value("size", "v", {{"ab", {}}})}},
        {"text cut at brace keeps the blank",
         "v\n  big {x} [d]\n",
         {Value("size", "v", {{"big ", {}}})}},
        {"text cut at semicolon", "v\n  big ;note [d]\n", {Value("size", "v", {{"big ", {}}})}},
        {"text trimmed before the cuts",
         "v\n   hello   [d]\n",
         {Value("size", "v", {{"hello", {}}})}},
        {"only a foreign group", "v\n  x [x]\n", {}},
        {"unclosed group", "v\n  x [d; a=b\n", {Value("size", "v", {})}},
        {"default group has no features", "v\n  x [default]\n", {Value("size", "v", {{"x", {}}})}},
        {"features with blanks and commas",
         "v\n  x [d; tense=past, form=two words]\n",
         {Value("size", "v", {{"x", twoFeatures}})}},
        {"features with semicolons",
         "v\n  x [d;tense=past;form=two words]\n",
         {Value("size", "v", {{"x", twoFeatures}})}},
        {"quoted feature value",
         "v\n  x [d; tense=past, form=\"two words\"]\n",
         {Value("size", "v", {{"x", twoFeatures}})}},
        {"items without one = are ignored",
         "v\n  x [d; a, b=c=d, e = f ]\n",
         {Value("size", "v", {{"x", {{"e", "f"}}}})}},
        {"later feature replaces earlier",
         "v\n  x [d; a=1, a=2]\n",
         {Value("size", "v", {{"x", {{"a", "2"}}}})}},
        {"foreign groups between phrase groups",
         "v\n  x [d] [q=1] [d; k=v]\n",
         {Value("size", "v", {{"x", {}}, {"x", {{"k", "v"}}}})}},
        {"carriage returns", "v\r\n  x [d]\r\n\r\n", {Value("size", "v", {{"x", {}}})}},
        {"value holds until the next value line",
         "a\n  x [d]\n  y [d]\nb\n  z [d]\n",
         {Value("size", "a", {{"x", {}}}), Value("size", "a", {{"y", {}}}),
          Value("size", "b", {{"z", {}}})}},
        {"a shorter line after a longer one keeps nothing of it",
         "a\n  x\\y [d; k=v, l=w] [d; m=n]\n  z [d]\nb\n  q [d; k=v]\n",
         {Value("size", "a", {{"xy", {{"k", "v"}, {"l", "w"}}}, {"xy", {{"m", "n"}}}}),
          Value("size", "a", {{"z", {}}}), Value("size", "b", {{"q", {{"k", "v"}}}})}},
        {"no final newline", "v\n  x [d]", {Value("size", "v", {{"x", {}}})}},
        {"bytes pass unchanged",
         "gr\xc3\xb6\xc3\x9f\n  \xe5\xa4\xa7 [d; k=\xff]\n",
         {Value("size", "gr\xc3\xb6\xc3\x9f", {{"\xe5\xa4\xa7", {{"k", "\xff"}}}})}},
    };
    ExpectLines(cases);
}

// A group runs from its "[" to the next "]", so in "x [a [d]" the d mark lies within a foreign
// group: the line counts as a phrase line but yields no phrase. After "[d" one byte is skipped
// whatever it is: "[d=k=v]" leaves "k=v", and "[dx=1]" leaves "=1", a feature with an empty name.
// Blanks outside quotes are dropped and those inside stay.
TEST_F(ParseVocFileTest, MarksAnywhereInTheLine) {
    // Marks at the ends of the text, in long lines, inside groups, and next to one another.
    const std::string longText(40, 'w');
    const std::vector<LineCase> cases = {
        {"[d only inside a foreign group", "v\n  x [a [d]\n", {Value("size", "v", {})}},
        {"[d after an unclosed foreign group", "v\n  x [a [d\n", {Value("size", "v", {})}},
        {"a group opening with [[d is foreign",
         "v\n  x [[d] [d]\n",
         {Value("size", "v", {{"x", {}}})}},
        {"the byte after d is skipped, even an =",
         "v\n  x [d=k=v] [dx=1]\n",
         {Value("size", "v", {{"x", {{"k", "v"}}}, {"x", {{"", "1"}}}})}},
        {"empty items and a trailing separator",
         "v\n  x [d;;k=v;,]\n",
         {Value("size", "v", {{"x", {{"k", "v"}}}})}},
        {"quotes and blanks around values",
         "v\n  x [d; a= \" in \" , b=\"\", c=\"]\n",
         {Value("size", "v", {{"x", {{"a", " in "}, {"b", ""}, {"c", ""}}}})}},
        {"first cut wins, backslashes after it stay out",
         "v\n  a\\b{c;d\\e [d]\n",
         {Value("size", "v", {{"ab", {}}})}},
        {"a ] before the first group is text",
         "v\n  a]b [d]\n",
         {Value("size", "v", {{"a]b", {}}})}},
        {"value cut at [ before ;", "a[b;c\n  x [d]\n", {Value("size", "a", {{"x", {}}})}},
        {"value keeps = , { ] and backslashes",
         "a=b,c{d]e\\f ; g\n  x [d]\n",
         {Value("size", "a=b,c{d]e\\f", {{"x", {}}})}},
        {"vertical tab and form feed indent without being trimmed",
         "v\n\vx [d]\n\fy [d]\n",
         {Value("size", "v", {{"\vx", {}}}), Value("size", "v", {{"\fy", {}}})}},
        {"carriage returns inside and before groups",
         "v\r\n\t a\r [d;k=v\r]\r\n",
         {Value("size", "v", {{"a", {{"k", "v"}}}})}},
        {"last line without newline, longer than a block",
         "value\n    " + longText + " [d; k=v]",
         {Value("size", "value", {{longText, {{"k", "v"}}}})}},
        {"last line without newline ends in an open group",
         "value\n    " + longText + " [d; k=v",
         {Value("size", "value", {})}},
        {"many groups across blocks",
         "v\n  " + longText + " [d; a=1] [x; b=2] [d; c=3, d=4] [y] [d] [d; e=\"5\"]\n",
         {Value("size", "v",
                {{longText, {{"a", "1"}}},
                 {longText, {{"c", "3"}, {"d", "4"}}},
                 {longText, {}},
                 {longText, {{"e", "5"}}}})}},
        {"short text", "v\n [d]", {Value("size", "v", {{"", {}}})}},
    };
    ExpectLines(cases);
}

TEST_F(ParseVocFileTest, ManyPhrasesOnOneLine) {
    // More features than the parser's kept room held before: the room grows under the phrases
    // already read.
    std::string line = "v\n  x";
    std::vector<DialogMetadataPhrase> phrases;
    // Each phrase carries its own number in both features, so one that pointed at stale or shifted
    // room would show a wrong value. The line comes to about 98,000 bytes and must stay within
    // kMaxVocLineLength, or it would be skipped as a whole.
    for (int index = 0; index < 5000; ++index) {
        const std::string number = std::to_string(index);
        line += " [d; a=" + number + ", b=" + number + "]";
        phrases.push_back({"x", {{"a", number}, {"b", number}}});
    }
    const std::vector<LineCase> cases = {
        {"many phrases", line + "\n", {Value("size", "v", phrases)}},
    };
    ExpectLines(cases);
}

// The limit counts the bytes before the newline: a line of exactly kMaxVocLineLength is read, one
// byte more is not, with or without a newline after it.
TEST_F(ParseVocFileTest, LinesUpToTheLongestAreRead) {
    struct LengthCase {
        const char* name;
        std::string line;
        std::string after;
        bool read;
    };
    // Pads with x so that head, padding and the three bytes of "[d]" add up to exactly the given
    // length. The length must be at least head.size() + 3, or the unsigned subtraction wraps.
    const auto ofLength = [](std::string head, size_t length) {
        return head + std::string(length - head.size() - 3, 'x') + "[d]";
    };
    const std::vector<LengthCase> cases = {
        {"phrase line at the limit", ofLength("  ", kMaxVocLineLength), "\n  y [d]\n", true},
        {"phrase line past the limit", ofLength("  ", kMaxVocLineLength + 1), "\n  y [d]\n", false},
        {"last line at the limit", ofLength("  ", kMaxVocLineLength), "", true},
        {"last line past the limit", ofLength("  ", kMaxVocLineLength + 1), "", false},
        {"blank line past the limit", std::string(kMaxVocLineLength + 1, ' '), "\n  y [d]\n",
         false},
    };
    for (const LengthCase& c : cases) {
        mParsed.clear();
        const auto values = Parse(Write("size.voc", "v\n" + c.line + c.after));
        const size_t lineValues = c.read && c.line.find("[d]") != std::string::npos ? 1 : 0;
        // Every non-empty tail holds one phrase line, which must be read even after a skipped
        // line.
        const size_t afterValues = c.after.empty() ? 0 : 1;
        EXPECT_EQ(values.size(), lineValues + afterValues) << c.name;
        // The y line still has the value v, so a skipped line leaves the current value alone. The
        // emptiness test guards back(), because the EXPECT above does not stop the test.
        if (!c.after.empty() && !values.empty()) {
            EXPECT_EQ(values.back(), Value("size", "v", {{"y", {}}})) << c.name;
        }
    }
}

// The name is looked up beside the including file, and what follows it, here "[why]", is ignored.
// Afterwards main's own value holds again, so b comes under v and not w. An include that cannot be
// found changes nothing either: d is still under v, though its include line is not indented.
TEST_F(ParseVocFileTest, IncludeIsReadInPlaceWithItsOwnConceptAndValue) {
    Write("other.voc", "w\n  c [d]\n");
    std::string main = Write("main.voc",
                             "v\n  a [d]\n  #INCLUDE other.voc [why]\n  b [d]\n"
                             "#INCLUDE missing.voc\n  d [d]\n");
    EXPECT_EQ(Parse(main), (std::vector<DialogMetadataSemanticValue>{
                               Value("main", "v", {{"a", {}}}), Value("other", "w", {{"c", {}}}),
                               Value("main", "v", {{"b", {}}}), Value("main", "v", {{"d", {}}})}));
}

TEST_F(ParseVocFileTest, IncludeCyclesEndWhateverTheSpelling) {
    // Self includes by plain name, through "./", through "sub/.." and through a link to the
    // directory; and two files including each other.
    fs::create_directories(mRoot / "sub");
    // The link leads back to the directory that holds it, so loop/loop/./self.voc is self.voc
    // again. Comparing path strings would not notice this.
    fs::create_directory_symlink(mRoot, mRoot / "loop");
    std::string self = Write("self.voc",
                             "v\n  a [d]\n#INCLUDE self.voc\n#INCLUDE ./self.voc\n"
                             "#INCLUDE sub/../self.voc\n#INCLUDE loop/self.voc\n"
                             "#INCLUDE loop/loop/./self.voc\n");
    EXPECT_EQ(Parse(self),
              (std::vector<DialogMetadataSemanticValue>{Value("self", "v", {{"a", {}}})}));

    mParsed.clear();
    Write("b.voc", "w\n  b [d]\n#INCLUDE ./a.voc\n");
    std::string a = Write("a.voc", "v\n  a [d]\n#INCLUDE loop/b.voc\n");
    // b's value follows a's because the include is read in place; b's include of a then adds
    // nothing, as a is recorded before its includes are followed.
    EXPECT_EQ(Parse(a), (std::vector<DialogMetadataSemanticValue>{Value("a", "v", {{"a", {}}}),
                                                                  Value("b", "w", {{"b", {}}})}));
}

// f0 is parsed directly and kMaxVocIncludeDepth levels of includes below it are read, hence the
// one extra value. With a depth of 3, f0 to f3 would give 4 values. The ten further files make
// sure that the bound ends the chain and not a missing file.
TEST_F(ParseVocFileTest, IncludeDepthIsBounded) {
    const int files = kMaxVocIncludeDepth + 10;
    for (int i = 0; i < files; ++i) {
        Write("f" + std::to_string(i) + ".voc",
              "v\n  x [d]\n#INCLUDE f" + std::to_string(i + 1) + ".voc\n");
    }
    EXPECT_EQ(Parse((mRoot / "f0.voc").string()).size(),
              static_cast<size_t>(kMaxVocIncludeDepth + 1));
}

// mParsed is deliberately not cleared here. The first call reads common.voc through its include;
// the second finds it recorded despite the "./", and the third finds first.voc itself recorded.
TEST_F(ParseVocFileTest, ParsedPathsAreSharedAcrossCalls) {
    Write("common.voc", "c\n  x [d]\n");
    std::string first = Write("first.voc", "#INCLUDE common.voc\n");
    std::string second = Write("second.voc", "#INCLUDE ./common.voc\n");
    EXPECT_EQ(Parse(first).size(), 1u);
    EXPECT_TRUE(Parse(second).empty());
    EXPECT_TRUE(Parse(first).empty());
}

// The unindented include is taken as a value line starting with #, which replaces v with an empty
// value, so a comes under "". The indented one has no d group and is dropped.
TEST_F(ParseVocFileTest, IgnoredIncludesBecomeValueLinesOrAreSkipped) {
    mOptions.mIgnoreIncludes = true;
    Write("other.voc", "w\n  c [d]\n");
    std::string main = Write("main.voc", "v\n#INCLUDE other.voc\n  a [d]\n  #INCLUDE other.voc\n");
    EXPECT_EQ(Parse(main),
              (std::vector<DialogMetadataSemanticValue>{Value("main", "", {{"a", {}}})}));
}

TEST_F(ParseVocFileTest, MissingFilesAndSpecialFilesAddNothing) {
    EXPECT_TRUE(Parse((mRoot / "none.voc").string()).empty());
    EXPECT_TRUE(Parse(mRoot.string()).empty());
    // A FIFO is not read (opening it for reading would wait for a writer).
    ASSERT_EQ(::mkfifo((mRoot / "fifo.voc").c_str(), 0600), 0);
    EXPECT_TRUE(Parse((mRoot / "fifo.voc").string()).empty());
    // An include of the FIFO is passed over in the same way, and the value v stays in force for
    // the line after it.
    std::string main = Write("main.voc", "v\n#INCLUDE fifo.voc\n  a [d]\n");
    EXPECT_EQ(Parse(main),
              (std::vector<DialogMetadataSemanticValue>{Value("main", "v", {{"a", {}}})}));

    DialogMetadataWriter writer;
    // The result tells failure from nothing new: none.voc fails again although it was tried above,
    // while main.voc, recorded by the Parse just before, succeeds without being read again.
    // Clearing mParsed in between would defeat the second check.
    EXPECT_FALSE(ParseVocFile((mRoot / "none.voc").string(), writer, mParsed, "en", mOptions));
    EXPECT_TRUE(ParseVocFile(main, writer, mParsed, "en", mOptions));  // parsed before
}

// The rest of the long line has to be dropped too. If reading resumed in the middle, the
// unindented remainder would pass for a value line and y would no longer be under v.
TEST_F(ParseVocFileTest, OverlongLineIsSkipped) {
    std::string text = "v\n  " + std::string(kMaxVocLineLength + 10, 'x') + " [d]\n  y [d]\n";
    EXPECT_EQ(Parse(Write("size.voc", text)),
              (std::vector<DialogMetadataSemanticValue>{Value("size", "v", {{"y", {}}})}));
}

TEST_F(ParseVocFileTest, AWriterServingFileAfterFileKeepsNothingOfTheEarlierOnes) {
    // One writer, cleared between files, as the write command uses it: the second file's lines
    // are made in the room of the first file's values.
    DialogMetadataWriter writer;
    ParseVocFile(Write("long.voc", "a\n  x [d; k=v, l=w] [d; m=n] [d]\n  y [d; k=v]\n"), writer,
                 mParsed, "en", mOptions);
    // The second file has another name, so only the writer needs clearing. Its first two lines
    // have one phrase and no features, where the first file had several, so any leftover would
    // show.
    writer.Clear();
    ParseVocFile(Write("short.voc", "c\n  z [d]\n  w [d]\n  v [d; q=r]\n"), writer, mParsed, "en",
                 mOptions);
    EXPECT_EQ(Values(writer),
              (std::vector<DialogMetadataSemanticValue>{
                  Value("short", "c", {{"z", {}}}), Value("short", "c", {{"w", {}}}),
                  Value("short", "c", {{"v", {{"q", "r"}}}})}));
}

// insert returns true only for a pair of device and inode not yet held. The second round repeats
// the same pairs, which are new again only if clear removed them all.
TEST(FileIdentitySetTest, HoldsEachIdentityOnceThroughGrowthAndClear) {
    // Identities that share an inode or a device, in numbers that make the table grow.
    FileIdentitySet set;
    for (int round = 0; round < 2; ++round) {
        for (unsigned long long inode = 0; inode < 1000; ++inode) {
            EXPECT_TRUE(set.insert(1, inode)) << inode;
            EXPECT_TRUE(set.insert(2, inode)) << inode;
        }
        for (unsigned long long inode = 0; inode < 1000; ++inode) {
            EXPECT_FALSE(set.insert(1, inode)) << inode;
            EXPECT_FALSE(set.insert(2, inode)) << inode;
        }
        // Shares its inode with two pairs already held and differs only in the device, so it must
        // count as new.
        EXPECT_TRUE(set.insert(3, 0));
        set.clear();
    }
}

TEST_F(ParseVocFileTest, TheConceptIsTheFileNameWithoutItsExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"size.voc", "size"},
        {"a.b.voc", "a.b"},
        {".voc", ".voc"},
        {"plain", "plain"},
        {"dir.d/name", "name"},
        {"dir/name.voc/", "name"},
        {"dir/name.voc//", "name"},
        {"/", "/"},
        {"", ""},
        {"dir/.hidden.voc", ".hidden"},
        {"dir/x.", "x"},
    };
    for (const auto& [relative, expected] : cases) {
        // The empty path is passed as it is, because joining it to mRoot would give the directory
        // with a trailing slash, and so the directory's name as the concept.
        const std::string path =
            relative.starts_with('/') || relative.empty() ? relative : (mRoot / relative).string();
        std::istringstream input("v\n  x [d]\n");
        DialogMetadataWriter writer;
        ParseVocStream(input, path, writer, mParsed, "en", mOptions);
        // Stops the test here, since front() on an empty result would be undefined.
        ASSERT_EQ(writer.GetSemanticValues().size(), 1u) << relative;
        EXPECT_EQ(writer.GetSemanticValues().front().semanticConcept, expected) << relative;
        EXPECT_EQ(expected, RemoveExtension(BaseName(path))) << relative;
    }
}

// size.voc is never written: the text comes from the stream and the path supplies the concept.
TEST_F(ParseVocFileTest, StreamParsesLikeAFile) {
    std::istringstream input("v\n  x [d]\n");
    DialogMetadataWriter writer;
    ParseVocStream(input, (mRoot / "size.voc").string(), writer, mParsed, "en", mOptions);
    EXPECT_EQ(Values(writer),
              (std::vector<DialogMetadataSemanticValue>{Value("size", "v", {{"x", {}}})}));
}

}  // namespace
