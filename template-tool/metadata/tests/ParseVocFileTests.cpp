#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "metadata/ParseVocFile.h"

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

std::vector<DialogMetadataSemanticValue> Values(const DialogMetadataWriter& writer) {
    const auto values = writer.GetSemanticValues();
    return {values.begin(), values.end()};
}

DialogMetadataSemanticValue Value(const std::string& semanticConcept, const std::string& value,
                                  std::vector<DialogMetadataPhrase> phrases) {
    return DialogMetadataSemanticValue{semanticConcept, value, std::move(phrases)};
}

class ParseVocFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mRoot = fs::temp_directory_path() /
                ("voc-parser-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
    }
    void TearDown() override { fs::remove_all(mRoot); }

    std::string Write(const std::string& relative, const std::string& text) {
        fs::path path = mRoot / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    std::vector<DialogMetadataSemanticValue> Parse(const std::string& path) {
        DialogMetadataWriter writer;
        ParseVocFile(path, writer, mParsed, "en", mOptions);
        return Values(writer);
    }

    fs::path mRoot;
    ParsedVocPaths mParsed;
    MetadataOptions mOptions;
};

struct LineCase {
    const char* name;
    std::string text;
    std::vector<DialogMetadataSemanticValue> expected;
};

TEST_F(ParseVocFileTest, LineKinds) {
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
    for (const LineCase& c : cases) {
        mParsed.clear();
        const std::string path = Write("size.voc", c.text);
        EXPECT_EQ(Parse(path), c.expected) << c.name;
        // A writer that keeps only the file's text makes the same text.
        DialogMetadataWriter kept;
        for (const auto& value : c.expected) kept.AddSemanticValue(value);
        DialogMetadataWriter textOnly;
        textOnly.SetKeepsValues(false);
        mParsed.clear();
        ParseVocFile(path, textOnly, mParsed, "en", mOptions);
        EXPECT_EQ(textOnly.Serialize(), kept.Serialize()) << c.name;
        EXPECT_TRUE(textOnly.GetSemanticValues().empty()) << c.name;
    }
}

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
    EXPECT_EQ(Parse(a), (std::vector<DialogMetadataSemanticValue>{Value("a", "v", {{"a", {}}}),
                                                                  Value("b", "w", {{"b", {}}})}));
}

TEST_F(ParseVocFileTest, IncludeDepthIsBounded) {
    const int files = kMaxVocIncludeDepth + 10;
    for (int i = 0; i < files; ++i) {
        Write("f" + std::to_string(i) + ".voc",
              "v\n  x [d]\n#INCLUDE f" + std::to_string(i + 1) + ".voc\n");
    }
    EXPECT_EQ(Parse((mRoot / "f0.voc").string()).size(),
              static_cast<size_t>(kMaxVocIncludeDepth + 1));
}

TEST_F(ParseVocFileTest, ParsedPathsAreSharedAcrossCalls) {
    Write("common.voc", "c\n  x [d]\n");
    std::string first = Write("first.voc", "#INCLUDE common.voc\n");
    std::string second = Write("second.voc", "#INCLUDE ./common.voc\n");
    EXPECT_EQ(Parse(first).size(), 1u);
    EXPECT_TRUE(Parse(second).empty());
    EXPECT_TRUE(Parse(first).empty());
}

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
    std::string main = Write("main.voc", "v\n#INCLUDE fifo.voc\n  a [d]\n");
    EXPECT_EQ(Parse(main),
              (std::vector<DialogMetadataSemanticValue>{Value("main", "v", {{"a", {}}})}));

    DialogMetadataWriter writer;
    EXPECT_FALSE(ParseVocFile((mRoot / "none.voc").string(), writer, mParsed, "en", mOptions));
    EXPECT_TRUE(ParseVocFile(main, writer, mParsed, "en", mOptions));  // parsed before
}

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
    writer.Clear();
    ParseVocFile(Write("short.voc", "c\n  z [d]\n  w [d]\n  v [d; q=r]\n"), writer, mParsed, "en",
                 mOptions);
    EXPECT_EQ(Values(writer),
              (std::vector<DialogMetadataSemanticValue>{
                  Value("short", "c", {{"z", {}}}), Value("short", "c", {{"w", {}}}),
                  Value("short", "c", {{"v", {{"q", "r"}}}})}));
}

TEST_F(ParseVocFileTest, StreamParsesLikeAFile) {
    std::istringstream input("v\n  x [d]\n");
    DialogMetadataWriter writer;
    ParseVocStream(input, (mRoot / "size.voc").string(), writer, mParsed, "en", mOptions);
    EXPECT_EQ(Values(writer),
              (std::vector<DialogMetadataSemanticValue>{Value("size", "v", {{"x", {}}})}));
}

}  // namespace
