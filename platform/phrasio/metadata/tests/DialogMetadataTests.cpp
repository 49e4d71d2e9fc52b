/*
 * Checks the way from semantic values to a metadata file and back: values are added to a writer,
 * serialized or saved, and then read again with the reader or compared byte for byte with text
 * built apart from the writer. Tests that touch the disk work in a directory of their own, and
 * tell a rewritten file from an untouched one by its inode. Many tests reuse one writer or one
 * text buffer on purpose, since what an earlier file left in that room must not show in the next
 * one. The directory handle and the regular file helpers beneath saving are tested on their own at
 * the end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "phrasio/Files.h"
#include "phrasio/JsonValues.h"
#include "phrasio/Utf8.h"
#include "phrasio/metadata/DialogMetadataReader.h"
#include "phrasio/metadata/DialogMetadataWriter.h"
#include "phrasio/metadata/DirectoryHandle.h"
#include "phrasio/metadata/RegularFile.h"

namespace fs = std::filesystem;
using namespace vesk::phrasio;

namespace {

// Gives each test an empty directory and removes it afterwards. The process id and the test's name
// are both in the directory's name, so that test processes running side by side do not share
// files.
class DialogMetadataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mRoot = fs::temp_directory_path() /
                ("dialog-metadata-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a run that ended before TearDown may have left a
        // directory of this name; its files would upset the tests that count entries or expect a
        // missing file.
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
    }
    void TearDown() override { fs::remove_all(mRoot); }

    std::string Path(const std::string& relative) const { return (mRoot / relative).string(); }

    // Overwrites a file in place, making the directories above it first. The stream is a temporary
    // that closes at the end of its statement, so the text is on its way to the file before the
    // caller goes on to read it.
    void WriteFile(const std::string& relative, const std::string& text) {
        fs::create_directories(fs::path(Path(relative)).parent_path());
        std::ofstream(Path(relative), std::ios::binary) << text;
    }

    // The inode of the file at `path`: a save that rewrites the file (a new file renamed over
    // it) changes it, one that leaves the file alone does not.
    static ino_t InodeOf(const std::string& path) {
        struct stat status {};
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns one. After a failure the zeroed struct gives inode 0.
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return status.st_ino;
    }

    fs::path mRoot;
};

// Builds a value in one expression. The phrases are taken by value and moved in, so a braced list
// at the call is not copied a second time here.
DialogMetadataSemanticValue MakeValue(const std::string& semanticConcept, const std::string& value,
                                      std::vector<DialogMetadataPhrase> phrases) {
    DialogMetadataSemanticValue result;
    result.semanticConcept = semanticConcept;
    result.value = value;
    result.phrases = std::move(phrases);
    return result;
}

// The category names the directory and the locale names the file, so the locales of one category
// lie side by side.
TEST(DialogMetadataFilenameTest, FilesOfOneCategoryShareADtagDirectory) {
    EXPECT_EQ(GetDialogMetadataFilename("size", "en_US"), "metadata/size.dtag/en_US.json");
    EXPECT_EQ(GetDialogMetadataFilename("size", "fr"), "metadata/size.dtag/fr.json");
}

TEST_F(DialogMetadataTest, SavedFileReadsBackValueForValue) {
    DialogMetadataWriter writer;
    writer.SetAllowUnbounded(true);
    // Quotes, backslashes, control characters, text outside ASCII and an embedded NUL must
    // all come back unchanged.
    writer.AddSemanticValue(
        MakeValue("size", "large", {{"large", {{"degree", "2"}}}, {"big \"one\"", {}}}));
    // The length is given because the text holds a NUL: built from the literal alone, the string
    // would stop after 7 bytes and lose the NUL and the "z" behind it.
    writer.AddSemanticValue(MakeValue("size", std::string("a\\b\t\x01\xc3\xa9\0z", 9),
                                      {{"gr\xc3\xb6\xc3\x9f", {{"form", "two words"}}}}));
    // A concept other than the first value's, with an empty value and no phrases. The file names
    // the first concept once for the whole file, so this value has to carry its own to come back
    // as "other".
    writer.AddSemanticValue(MakeValue("other", "", {}));
    std::string path = Path(GetDialogMetadataFilename("size", "en"));
    ASSERT_TRUE(writer.Save(path));

    DialogMetadataReader reader;
    ASSERT_TRUE(reader.Load("size", path));
    EXPECT_TRUE(reader.GetAllowUnbounded());
    EXPECT_EQ(reader.GetSemanticConcept(), "size");
    // The span points into the writer's own room, so the writer must not be changed while this
    // loop runs.
    for (const auto& expected : writer.GetSemanticValues()) {
        const DialogMetadataSemanticValue* value = reader.GetNextSemanticValue();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, expected);
    }
    EXPECT_EQ(reader.GetNextSemanticValue(), nullptr);
    // Asked once more past the end, the reader must still answer null and not start over.
    EXPECT_EQ(reader.GetNextSemanticValue(), nullptr);
}

TEST_F(DialogMetadataTest, TextThatIsNotUtf8IsSavedAsValidUtf8) {
    DialogMetadataWriter writer;
    writer.AddSemanticValue(MakeValue("size", "a\xff\xc3z", {{"\xe2\x82", {}}}));
    std::string path = Path(GetDialogMetadataFilename("size", "en"));
    ASSERT_TRUE(writer.Save(path));
    const std::string text = ReadFileToString(path);
    EXPECT_TRUE(IsValidUtf8(text)) << text;

    DialogMetadataReader reader;
    ASSERT_TRUE(reader.Load("size", path));
    const DialogMetadataSemanticValue* value = reader.GetNextSemanticValue();
    ASSERT_NE(value, nullptr);
    // Each ill-formed piece becomes one U+FFFD (bytes EF BF BD): the stray FF gives one, the C3
    // with no continuation byte gives another, and the cut sequence E2 82 gives one for both its
    // bytes.
    EXPECT_EQ(*value, MakeValue("size", "a\xef\xbf\xbd\xef\xbf\xbdz", {{"\xef\xbf\xbd", {}}}));
}

TEST_F(DialogMetadataTest, SaveReplacesTheFileAndLeavesNoTemporaryFiles) {
    std::string path = Path("metadata/size.dtag/en.json");
    DialogMetadataWriter first;
    first.AddSemanticValue(MakeValue("size", "small", {{"small", {}}}));
    ASSERT_TRUE(first.Save(path));
    DialogMetadataWriter second;
    second.AddSemanticValue(MakeValue("size", "large", {{"large", {}}}));
    ASSERT_TRUE(second.Save(path));

    DialogMetadataReader reader;
    ASSERT_TRUE(reader.Load("size", path));
    const DialogMetadataSemanticValue* value = reader.GetNextSemanticValue();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->value, "large");
    EXPECT_EQ(reader.GetNextSemanticValue(), nullptr);
    // Counts what lies in the category directory. A temporary file that was not renamed or removed
    // would make it 2.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Path("metadata/size.dtag"))) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(DialogMetadataTest, SaveLeavesAFileWithTheSameTextAlone) {
    std::string path = Path("metadata/size.dtag/en.json");
    DialogMetadataWriter writer;
    writer.AddSemanticValue(MakeValue("size", "small", {{"small", {}}}));
    ASSERT_TRUE(writer.Save(path));
    const auto permissions = fs::status(path).permissions();
    const ino_t before = InodeOf(path);
    ASSERT_TRUE(writer.Save(path));
    // Saving the same text must not go through the rename, so the inode stays.
    EXPECT_EQ(InodeOf(path), before);

    // A longer file that starts with the same text is replaced.
    { std::ofstream(path, std::ios::app) << "tail"; }
    ASSERT_TRUE(writer.Save(path));
    // The replacement is written while the old file still exists, so the two cannot share an
    // inode, and the change of inode shows that the file was replaced.
    EXPECT_NE(InodeOf(path), before);
    // The replacement is a new file with a mode of its own; it must come out with the same
    // permissions as the file of the first save.
    EXPECT_EQ(fs::status(path).permissions(), permissions);
    DialogMetadataReader reader;
    EXPECT_TRUE(reader.Load("size", path));
}

// An existing file is compared with the text as it would be written: texts that are escaped or
// mended in the file match their escaped form, and a file that differs in one byte of such a
// text (its size the same) is replaced.
TEST_F(DialogMetadataTest, SaveComparesEscapedTextsAsTheyAreWritten) {
    // The control character and the word after it are separate literals because a hex escape takes
    // every hex digit that follows: written as one, "\x01c" would swallow the "c".
    const std::string texts[] = {"small",
                                 "say \"hi\"",
                                 "back\\slash",
                                 "tab\tand\nline",
                                 "\x01"
                                 "control",
                                 "caf\xc3\xa9",
                                 "not utf-8 \xff",
                                 "cut \xe2\x82"};
    const std::string path = Path("metadata/size.dtag/en.json");
    for (const std::string& text : texts) {
        SCOPED_TRACE(QuoteJSONString(text));
        DialogMetadataWriter writer;
        writer.AddSemanticValue(MakeValue("size", text, {{text, {{"form", text}}}}));
        // The text before any save, kept as the reference for what the file must hold after the
        // altered copy is replaced.
        const std::string written = writer.Serialize();
        ASSERT_TRUE(writer.Save(path));
        const ino_t before = InodeOf(path);
        ASSERT_TRUE(writer.Save(path));
        EXPECT_EQ(InodeOf(path), before);

        // The last byte of the file's last text before its closing quote, changed.
        std::string altered = written;
        // The last quote in the file closes the feature's value, as only brackets and newlines
        // follow it. The byte before it is the last one of that text as written.
        const size_t quote = altered.rfind('"');
        ASSERT_NE(quote, std::string::npos);
        // Flipping the lowest bit keeps the size, so the size alone cannot reveal the change and
        // the bytes have to be compared. For "small" the final "l" becomes "m"; for the text
        // ending in an escaped quote, that quote becomes "#". The result need not be valid JSON.
        altered[quote - 1] = static_cast<char>(altered[quote - 1] ^ 0x01);
        WriteFile("metadata/size.dtag/en.json", altered);
        // Taken after the altered text is in place, so that the comparison below sees the effect
        // of the save alone.
        const ino_t alteredInode = InodeOf(path);
        ASSERT_TRUE(writer.Save(path));
        EXPECT_NE(InodeOf(path), alteredInode);
        EXPECT_EQ(ReadFileToString(path), written);
    }
}

TEST_F(DialogMetadataTest, FailedSaveReportsFalseAndKeepsTheOldFile) {
    // A plain file where the category directory should be.
    WriteFile("metadata/blocked.dtag", "not a directory");
    DialogMetadataWriter writer;
    // The directory above the file cannot be created, because a plain file already has its name.
    EXPECT_FALSE(writer.Save(Path("metadata/blocked.dtag/en.json")));
    EXPECT_FALSE(writer.Save(""));

    // The target is a directory: the rename fails and the directory stays.
    fs::create_directories(Path("metadata/size.dtag/en.json"));
    EXPECT_FALSE(writer.Save(Path("metadata/size.dtag/en.json")));
    EXPECT_TRUE(fs::is_directory(Path("metadata/size.dtag/en.json")));
    // The single entry expected is the directory en.json itself, so a temporary file left behind
    // by the failed rename would be counted as a second one.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Path("metadata/size.dtag"))) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(DialogMetadataTest, ReaderRejectsFilesThatAreNotMetadata) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"not json", "size: large"},
        {"trailing text", "{\"semanticValues\": []} x"},
        {"array root", "[]"},
        {"flag as text", "{\"allowUnbounded\": \"yes\"}"},
        {"values as object", "{\"semanticValues\": {}}"},
        {"value without text", "{\"semanticValues\": [{\"concept\": \"size\"}]}"},
        {"phrase as text",
         "{\"semanticValues\": [{\"concept\": \"c\", \"value\": \"v\", "
         "\"phrases\": [\"x\"]}]}"},
        {"feature as number",
         "{\"semanticValues\": [{\"concept\": \"c\", \"value\": \"v\", "
         "\"phrases\": [{\"text\": \"t\", \"features\": {\"a\": 1}}]}]}"},
    };
    // A new reader for each text, so that what it reports after the failure comes from this load.
    // A failed load must show the flag off and hand out no value, however much of the text was
    // well formed.
    for (const auto& [name, text] : cases) {
        WriteFile("bad.json", text);
        DialogMetadataReader reader;
        EXPECT_FALSE(reader.Load("size", Path("bad.json"))) << name;
        EXPECT_FALSE(reader.GetAllowUnbounded()) << name;
        EXPECT_EQ(reader.GetNextSemanticValue(), nullptr) << name;
    }
    DialogMetadataReader reader;
    EXPECT_FALSE(reader.Load("size", Path("missing.json")));
    EXPECT_FALSE(reader.Load("size", mRoot.string()));
    // Nobody opens this FIFO for writing, so an ordinary blocking open for reading would hang the
    // test here instead of failing it.
    ASSERT_EQ(::mkfifo(Path("fifo.json").c_str(), 0600), 0);
    EXPECT_FALSE(reader.Load("size", Path("fifo.json")));
}

// The version, the concept of the whole file and the phrases are left out. The value names its own
// concept, and its missing phrases read as an empty list.
TEST_F(DialogMetadataTest, ReaderAcceptsAMinimalFile) {
    WriteFile("min.json",
              "{\"allowUnbounded\": true, \"semanticValues\": "
              "[{\"concept\": \"c\", \"value\": \"v\"}]}");
    DialogMetadataReader reader;
    ASSERT_TRUE(reader.Load("c", Path("min.json")));
    EXPECT_TRUE(reader.GetAllowUnbounded());
    const DialogMetadataSemanticValue* value = reader.GetNextSemanticValue();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->value, "v");
    EXPECT_TRUE(value->phrases.empty());
}

// The features are given as degree, a and come out as a, degree, since they are kept in name
// order. Phrase texts are quoted, while the concept and the value are shown bare.
TEST(DialogMetadataSemanticValueTest, ToStringShowsConceptValueAndPhrases) {
    DialogMetadataSemanticValue value =
        MakeValue("size", "large", {{"large", {{"degree", "2"}, {"a", "b"}}}, {"big", {}}});
    EXPECT_EQ(value.ToString(),
              "{concept: size, value: large, phrases: [\"large\" {a=b, degree=2}, \"big\" {}]}");
}

TEST(DialogMetadataFeaturesTest, KeepsNamesInByteOrderAndTheLastValueOfEach) {
    DialogMetadataFeatures features;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"tense", "past"}, {"Form", "x"}, {"form", "one"}, {"tense", "future"}, {"a", "1"}}) {
        features.Set(name, value);
    }
    // "Form" comes before "a" because capitals have smaller byte values than small letters. The
    // second "tense" replaces "past" in its place and adds no entry.
    const std::vector<DialogMetadataFeatures::Entry> expected = {
        {"Form", "x"}, {"a", "1"}, {"form", "one"}, {"tense", "future"}};
    EXPECT_EQ(std::vector<DialogMetadataFeatures::Entry>(features.begin(), features.end()),
              expected);
}

TEST(DialogMetadataFeaturesTest, ClearedFeaturesKeepNothingOfTheEarlierOnes) {
    DialogMetadataFeatures features;
    features.Set("degree", "2");
    features.Set("form", "two words");
    features.Set("tense", "past");
    // Three entries are forgotten and only two are set afterwards, so a third, stale entry would
    // turn up in the comparisons below if the old length were used anywhere.
    features.Clear();
    EXPECT_TRUE(features.empty());
    EXPECT_EQ(features, DialogMetadataFeatures());
    // Set again in the room left, out of order: placed by name, holding only the new texts.
    features.Set("tense", "future");
    features.Set("a", "1");
    features.Set("tense", "now");
    const DialogMetadataFeatures fresh = {{"a", "1"}, {"tense", "now"}};
    EXPECT_EQ(features, fresh);
    // A copy made while the source still has spare room must hold just the two live entries.
    EXPECT_EQ(DialogMetadataFeatures(features), fresh);
    EXPECT_EQ(std::vector<DialogMetadataFeatures::Entry>(features.begin(), features.end()),
              (std::vector<DialogMetadataFeatures::Entry>{{"a", "1"}, {"tense", "now"}}));
    // Equality also depends on how many entries there are: a matching first entry is not enough.
    EXPECT_NE(features, (DialogMetadataFeatures{{"a", "1"}}));
}

// Texts of every length up to a few words, with a byte that must be escaped or mended at each
// place (or none), come out quoted exactly as the JSON quoting of the engine quotes them.
TEST(DialogMetadataWriterTest, TextsOfEveryLengthAreQuotedAsTheEngineQuotesThem) {
    // The empty text stands for no special byte. The others are the two characters JSON escapes
    // with a backslash, the first and last control characters tried, DEL (which JSON lets stand as
    // it is), a valid two-byte character and a byte that is not UTF-8.
    const std::string specials[] = {"", "\"", "\\", "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xff"};
    std::string room = std::string(4096, '#');  // left over from a longer text
    for (size_t length = 0; length <= 20; ++length) {
        for (const std::string& special : specials) {
            for (size_t at = 0; at <= length; ++at) {
                // With nothing to insert, every position gives the same text, so one round is
                // enough.
                if (special.empty() && at) break;
                std::string text(length, 'x');
                // Letters from "a" to at most "t", each different, so that bytes written to the
                // wrong place or in the wrong order show up.
                for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i);
                text.insert(at, special);
                SCOPED_TRACE(QuoteJSONString(text));
                DialogMetadataWriter writer;
                writer.AddSemanticValue(MakeValue("size", text, {{text, {{text, text}}}}));
                const std::string quoted = QuoteJSONString(text);
                // The same text is used as value, phrase text, feature name and feature value, so
                // each of these places is checked for every length and position.
                const std::string expected =
                    "{\"version\":1,\"allowUnbounded\":false,\"concept\":\"size\","
                    "\"semanticValues\":[\n{\"value\":" +
                    quoted + ",\"phrases\":[{\"text\":" + quoted + ",\"features\":{" + quoted +
                    ":" + quoted + "}}]}\n]}\n";
                EXPECT_EQ(writer.Serialize(), expected);
                // The buffer goes from round to round without being cleared and starts longer than
                // any text made here, so bytes of earlier contents would show if it were not cut
                // to the new length.
                writer.SerializeTo(room);
                EXPECT_EQ(room, expected);
            }
        }
    }
}

// Values given as views, or as values, to a writer that keeps them or one that keeps only the
// file's text: every way makes the same text, file after file.
TEST(DialogMetadataWriterTest, ViewsAndValuesMakeTheSameTextKeptOrNot) {
    using Features = std::vector<DialogMetadataFeatureView>;
    struct Phrase {
        std::string text;
        Features features;  // in the order given, names possibly twice
    };
    struct Value {
        std::string semanticConcept;
        std::string value;
        std::vector<Phrase> phrases;
    };
    // The first file gives names twice (degree keeps "3", a keeps "2") and has a different concept
    // between two values of "size". The second file has no values, which shows whether a reused
    // writer still holds the first one's. The feature views point to string literals, so they stay
    // valid throughout.
    const std::vector<std::vector<Value>> files = {
        {{"size",
          "large",
          {{"big", {{"tense", "past"}, {"degree", "2"}, {"form", "x"}, {"degree", "3"}}},
           {"huge \"one\"", {}}}},
         {"units", "m\xc3\xa9ter\x01", {}},
         {"size", "small", {{"wee", {{"a", "1"}, {"a", "2"}, {"b", "\xff"}}}}}},
        {},
        {{"other", "", {{"", {{"", ""}}}}}},
    };
    DialogMetadataWriter keptFromViews;
    DialogMetadataWriter textFromViews;
    textFromViews.SetKeepsValues(false);
    DialogMetadataWriter textFromValues;
    textFromValues.SetKeepsValues(false);
    DialogMetadataWriter textFromRoom;
    textFromRoom.SetKeepsValues(false);
    for (size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE(f);
        // The reference is a new writer for each file, while the other four are cleared and used
        // again; any difference may thus also come from what the earlier file left in them.
        DialogMetadataWriter keptFromValues;
        keptFromValues.SetAllowUnbounded(f == 0);
        for (DialogMetadataWriter* writer :
             {&keptFromViews, &textFromViews, &textFromValues, &textFromRoom}) {
            writer->Clear();
            // The flag follows Clear() because Clear() turns it off. It is on for the first file
            // only, so a flag that survived would show in the second.
            writer->SetAllowUnbounded(f == 0);
        }
        for (const Value& value : files[f]) {
            DialogMetadataSemanticValue made{value.semanticConcept, value.value, {}};
            std::vector<DialogMetadataPhraseView> views;
            for (const Phrase& phrase : value.phrases) {
                DialogMetadataPhrase madePhrase{phrase.text, {}};
                for (const auto& [name, featureValue] : phrase.features) {
                    madePhrase.features.Set(name, featureValue);
                }
                made.phrases.push_back(madePhrase);
                // The view borrows the text and features of the table entry, which outlives the
                // call. The features stay in the given order, so this writer must do the ordering
                // that Set() does for the made phrase.
                views.push_back({phrase.text, phrase.features});
            }
            keptFromValues.AddSemanticValue(made);
            keptFromViews.AddSemanticValue(value.semanticConcept, value.value, views);
            textFromViews.AddSemanticValue(value.semanticConcept, value.value, views);
            // Passed as an lvalue, so the const reference overload is chosen and the value stays
            // whole for the next line. A moved value could be swapped for old contents by a writer
            // that keeps values.
            textFromValues.AddSemanticValue(made);
            // A writer that does not keep values leaves its count at 0, so this is the same room
            // for each value: it is filled, turned into text, and filled again.
            textFromRoom.NextSemanticValueRoom() = made;
            textFromRoom.AddFilledSemanticValue();
        }
        const std::string expected = keptFromValues.Serialize();
        EXPECT_EQ(keptFromViews.Serialize(), expected);
        EXPECT_EQ(textFromViews.Serialize(), expected);
        EXPECT_EQ(textFromValues.Serialize(), expected);
        EXPECT_EQ(textFromRoom.Serialize(), expected);
        const auto kept = keptFromViews.GetSemanticValues();
        EXPECT_EQ(
            std::vector<DialogMetadataSemanticValue>(kept.begin(), kept.end()),
            std::vector<DialogMetadataSemanticValue>(keptFromValues.GetSemanticValues().begin(),
                                                     keptFromValues.GetSemanticValues().end()));
        EXPECT_TRUE(textFromViews.GetSemanticValues().empty());
        // The room itself still holds the last value filled in, but the count stays at 0, so the
        // span shows nothing.
        EXPECT_TRUE(textFromRoom.GetSemanticValues().empty());
    }
}

// The file's text made independently of the writer: texts quoted by the engine's JSON quoting,
// each phrase's features in byte order with the last value of a name given twice.
struct ExpectedPhrase {
    std::string text;
    std::vector<DialogMetadataFeatureView> features;  // in the order given
};
struct ExpectedValue {
    std::string semanticConcept;
    std::string value;
    std::vector<ExpectedPhrase> phrases;
};
// Builds the text piece by piece as the plain reference for the writer's faster ways. With no
// values it names no concept and gives an empty list, "[" and "]" with a newline between them.
std::string ExpectedText(bool allowUnbounded, const std::vector<ExpectedValue>& values) {
    std::string text = "{\"version\":1,\"allowUnbounded\":";
    text += allowUnbounded ? "true" : "false";
    if (!values.empty()) text += ",\"concept\":" + QuoteJSONString(values[0].semanticConcept);
    text += ",\"semanticValues\":[";
    for (size_t v = 0; v < values.size(); ++v) {
        text += v ? ",\n{" : "\n{";
        // Compared with the first value's concept, not with that of the value before. For the
        // concepts A, B, A only the second value names its own.
        if (values[v].semanticConcept != values[0].semanticConcept)
            text += "\"concept\":" + QuoteJSONString(values[v].semanticConcept) + ",";
        text += "\"value\":" + QuoteJSONString(values[v].value) + ",\"phrases\":[";
        for (size_t p = 0; p < values[v].phrases.size(); ++p) {
            const ExpectedPhrase& phrase = values[v].phrases[p];
            text += p ? ",{\"text\":" : "{\"text\":";
            text += QuoteJSONString(phrase.text);
            // The map does both jobs: assigning to a name again keeps the last value, and its keys
            // are ordered as unsigned bytes, so a name starting with C3 comes after "z".
            std::map<std::string, std::string> features;
            for (const auto& [name, value] : phrase.features) {
                features[std::string(name)] = std::string(value);
            }
            // The first feature opens the "features" object and later ones only add a comma. A
            // phrase without features thus never gets the key, and needs one closing brace instead
            // of two.
            const char* separator = ",\"features\":{";
            for (const auto& [name, value] : features) {
                text += separator + QuoteJSONString(name) + ":" + QuoteJSONString(value);
                separator = ",";
            }
            text += features.empty() ? "}" : "}}";
        }
        text += "]}";
    }
    return text + "\n]}\n";
}

// Files whose texts are given as views, their features in any order, made by writers that keep
// values or only the text, one of them reused from file to file: each text is the expected one,
// also where the features are out of order only in a later phrase, texts are empty, escapes
// fall where the room runs out, one value outgrows all the room there was, and the unbounded
// flag is set after the values.
TEST(DialogMetadataWriterTest, TextFromViewsIsTheExpectedTextInEveryCase) {
    const std::string controls(3000, '\x01');
    const std::string big(70000, 'b');
    const std::string longConcept = "a concept longer than a word";
    std::string longConceptOther = longConcept;
    // Same length and same bytes up to the last, where "d" becomes "e", so a comparison that stops
    // at the length or the first word would take the two concepts for one.
    longConceptOther.back() = 'e';
    struct File {
        const char* name;
        bool allowUnbounded;
        bool flagAfterValues;  // set once the values are added (and its opposite before)
        std::vector<ExpectedValue> values;
    };
    // The order of the files matters to the reused writer, which meets the small last file after
    // the large ones. Among the names, "form", "format" and "formats" differ only after their
    // common start, and the shorter sorts first; the empty name sorts before all others. A name
    // given twice in a row, as "x" is, is not in strict order either, and must take the sorting
    // way so that its last value wins.
    const std::vector<File> files = {
        {"in order, names sharing first bytes",
         false,
         false,
         {{"size",
           "large",
           {{"big", {{"Form", "x"}, {"form", "1"}, {"format", "2"}, {"formats", "3"}}},
            {"huge", {{"", "empty name"}, {"a", ""}, {"z", "last"}, {"\xc3\xa9", "after z"}}}}}}},
        {"out of order in the first phrase",
         true,
         false,
         {{"size", "v", {{"t", {{"tense", "past"}, {"degree", "2"}, {"form", "x"}}}}}}},
        {"out of order only in a later phrase of a later value",
         false,
         false,
         {{"size", "one", {{"a", {{"degree", "1"}}}}},
          {"size",
           "two",
           {{"b", {{"degree", "1"}, {"form", "x"}}},
            {"c", {{"form", "x"}, {"degree", "2"}}},
            {"d", {{"degree", "3"}}}}}}},
        {"a name given twice, last value wins",
         false,
         false,
         {{"size",
           "v",
           {{"t", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
            {"u", {{"x", "1"}, {"x", "2"}}},
            {"w", {{"\xc3\xa9", "1"}, {"z", "2"}}}}}}},
        {"a byte above ASCII before an ASCII one, out of order",
         false,
         false,
         {{"size", "v", {{"t", {{"\xc3\xa9", "1"}, {"z", "2"}}}}}}},
        {"empty texts", false, false, {{"", "", {{"", {{"", ""}}}, {"", {}}}}, {"c", "", {}}}},
        {"no values", true, false, {}},
        {"escapes where the room runs out",
         false,
         false,
         {{"size", controls, {{controls, {{controls, controls}}}}},
          {"size", "tab\t" + controls + "\"", {{"\\" + controls, {}}}}}},
        {"a value that outgrows the room",
         false,
         false,
         {{"size", big, {{big, {{"form", big}}}, {controls + big, {}}}}}},
        {"concepts of a word and more, differing in one byte",
         false,
         false,
         {{longConcept, "a", {}},
          {longConceptOther, "b", {}},
          {longConcept, "c", {}},
          {"size", "d", {}},
          {"sizf", "e", {}}}},
        {"unbounded set after the values", true, true, {{"size", "v", {{"t", {{"a", "1"}}}}}}},
        {"bounded set after the values", false, true, {{"size", "\x01", {{"t", {}}}}}},
        {"after large files, a small one", false, false, {{"s", "v", {{"t", {}}}}}},
    };
    DialogMetadataWriter reused;
    reused.SetKeepsValues(false);
    for (const File& file : files) {
        SCOPED_TRACE(file.name);
        DialogMetadataWriter textOnly;
        textOnly.SetKeepsValues(false);
        DialogMetadataWriter kept;
        // Must come before the flag is set, as Clear() would turn it off again. The other two
        // writers are new for each file, so a failure of this one alone points to leftovers.
        reused.Clear();
        for (DialogMetadataWriter* writer : {&reused, &textOnly, &kept}) {
            // When the flag is to be set late, its opposite goes in first, so that the right text
            // can only come from the second call.
            writer->SetAllowUnbounded(file.flagAfterValues ? !file.allowUnbounded
                                                           : file.allowUnbounded);
        }
        for (const ExpectedValue& value : file.values) {
            std::vector<DialogMetadataPhraseView> views;
            for (const ExpectedPhrase& phrase : value.phrases) {
                views.push_back({phrase.text, phrase.features});
            }
            for (DialogMetadataWriter* writer : {&reused, &textOnly, &kept}) {
                writer->AddSemanticValue(value.semanticConcept, value.value, views);
            }
        }
        // The values are already in the text by now, so for a writer that keeps only text the
        // start has to follow the new flag without the values being added again.
        if (file.flagAfterValues) {
            for (DialogMetadataWriter* writer : {&reused, &textOnly, &kept}) {
                writer->SetAllowUnbounded(file.allowUnbounded);
            }
        }
        const std::string expected = ExpectedText(file.allowUnbounded, file.values);
        EXPECT_EQ(reused.Serialize(), expected);
        EXPECT_EQ(textOnly.Serialize(), expected);
        EXPECT_EQ(kept.Serialize(), expected);
    }
}

TEST(DialogMetadataWriterTest, AClearedWriterWritesOnlyWhatWasAddedSince) {
    DialogMetadataWriter reused;
    reused.SetAllowUnbounded(true);
    reused.AddSemanticValue(MakeValue("size", "large", {{"big", {{"degree", "2"}}}, {"huge", {}}}));
    reused.AddSemanticValue(MakeValue("size", "small", {{"small", {}}}));
    reused.Clear();
    const DialogMetadataSemanticValue only = MakeValue("other", "tiny", {{"wee", {}}});
    reused.AddSemanticValue(only);

    DialogMetadataWriter fresh;
    fresh.AddSemanticValue(only);
    // The new writer never had the unbounded flag set, so this also shows that Clear() turned it
    // off.
    EXPECT_EQ(reused.Serialize(), fresh.Serialize());
    // Two values were forgotten and one was added in the room of the first. The second one's room
    // is still there but is not counted.
    ASSERT_EQ(reused.GetSemanticValues().size(), 1u);
    EXPECT_EQ(reused.GetSemanticValues().front(), only);

    // A value made in the room of a forgotten one holds only what was put there.
    reused.Clear();
    // The reference points into the writer's list, and adding a value that makes the list grow
    // would leave it dangling. It is used up before anything else is added.
    DialogMetadataSemanticValue& room = reused.NextSemanticValueRoom();
    EXPECT_EQ(room, only);  // what the forgotten value left
    // The whole value is assigned, which replaces the old phrases too. Setting just the concept
    // and the value would have left the phrase "wee" in it.
    room = MakeValue("size", "s", {});
    reused.AddFilledSemanticValue();
    DialogMetadataWriter made;
    made.AddSemanticValue(MakeValue("size", "s", {}));
    EXPECT_EQ(reused.Serialize(), made.Serialize());
    EXPECT_EQ(reused.GetSemanticValues().size(), 1u);
}

TEST_F(DialogMetadataTest, SaveThroughTheDirectoryHandleLeavesTheSameTextAlone) {
    const std::string path = Path("metadata/size.dtag/en.json");
    DialogMetadataWriter writer;
    writer.AddSemanticValue(MakeValue("size", "small", {{"small", {}}}));
    // The directory does not exist yet: the handle locates nothing and the file is created.
    const DirectoryHandle missing(Path("metadata"));
    std::string text = "left over";
    ASSERT_TRUE(writer.Save(path, missing, text));
    // A writer that keeps values makes its text in the caller's buffer, replacing what was there.
    EXPECT_EQ(text, writer.Serialize());
    const ino_t before = InodeOf(path);
    // A second handle is needed: a handle opens its directory when it is constructed, so the first
    // one goes on locating nothing although the save has created the directory.
    const DirectoryHandle metadata(Path("metadata"));
    ASSERT_TRUE(writer.Save(path, metadata, text));
    EXPECT_EQ(InodeOf(path), before);

    writer.Clear();
    writer.AddSemanticValue(MakeValue("size", "large", {}));
    // Now a file with other text is found through the handle and has to be replaced, and the
    // buffer still holds the text of the previous save.
    ASSERT_TRUE(writer.Save(path, metadata, text));
    DialogMetadataReader reader;
    ASSERT_TRUE(reader.Load("size", path));
    const DialogMetadataSemanticValue* value = reader.GetNextSemanticValue();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->value, "large");
    EXPECT_FALSE(reader.GetAllowUnbounded());

    // Below the handle, a category directory that is missing is made, and only the file is left.
    const std::string other = Path("metadata/colour.dtag/en.json");
    ASSERT_TRUE(writer.Save(other, metadata, text));
    EXPECT_EQ(ReadFileToString(other), writer.Serialize());
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry :
         fs::directory_iterator(Path("metadata/colour.dtag"))) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

// A writer that keeps only the text saves it as it serializes it, leaves a file holding it alone,
// and replaces one that differs only in the unbounded flag or holds no values.
TEST_F(DialogMetadataTest, TextOnlyWriterSavesAndComparesItsText) {
    const std::string path = Path("metadata/size.dtag/en.json");
    const DirectoryHandle metadata(Path("metadata"));
    DialogMetadataWriter writer;
    writer.SetKeepsValues(false);
    std::string room = "left over";
    // Out of name order on purpose, so that this writer has to sort the features before it makes
    // the text.
    const std::vector<DialogMetadataFeatureView> features = {{"form", "x"}, {"degree", "2"}};
    // These views point into the vector above, which must stay unchanged as long as they are used.
    const std::vector<DialogMetadataPhraseView> phrases = {{"big", features}, {"huge", {}}};
    bool previous = false;
    // The first round creates the file, the second changes the flag, the third repeats it and the
    // fourth changes it back. Just the third should find the file already as wanted.
    for (const bool allowUnbounded : {false, true, true, false}) {
        SCOPED_TRACE(allowUnbounded);
        writer.Clear();
        writer.AddSemanticValue("size", "large", phrases);
        writer.AddSemanticValue("size", "small \"s\"", {});
        writer.SetAllowUnbounded(allowUnbounded);
        const std::string text = writer.Serialize();
        EXPECT_EQ(text, ExpectedText(allowUnbounded,
                                     {{"size", "large", {{"big", features}, {"huge", {}}}},
                                      {"size", "small \"s\"", {}}}));
        const bool existed = fs::exists(path);
        // The 0 is not compared with anything: the check below is skipped when there was no file.
        const ino_t before = existed ? InodeOf(path) : 0;
        ASSERT_TRUE(writer.Save(path, metadata, room));
        EXPECT_EQ(ReadFileToString(path), text);
        // Rewritten only when the flag changed from the last file's.
        const ino_t after = InodeOf(path);
        ASSERT_TRUE(writer.Save(path, metadata, room));
        EXPECT_EQ(InodeOf(path), after);
        if (existed) {
            // With the values the same in every round, the inode may stay only if the flag did. In
            // the third round both sides are true, in the second and fourth both are false.
            EXPECT_EQ(after == before, allowUnbounded == previous);
        }
        previous = allowUnbounded;
    }
    // Clear() leaves the writer keeping only text. With no value added there is no text made yet,
    // so this save has to produce the file without one, and it replaces the file that held two
    // values.
    writer.Clear();
    ASSERT_TRUE(writer.Save(path, metadata, room));
    EXPECT_EQ(ReadFileToString(path), ExpectedText(false, {}));
}

TEST_F(DialogMetadataTest, DirectoryHandleLocatesOnlyPathsBelowItsDirectory) {
    WriteFile("dir/sub/file.txt", "text");
    WriteFile("dirx/file.txt", "other");
    // The slash at the end is dropped by the constructor. If it were kept, the check for a "/"
    // right after the directory's path would fail for ordinary paths below it.
    const DirectoryHandle handle(Path("dir") + "/");
    struct Case {
        std::string path;
        bool below;
    };
    // "dir/" is refused because something must follow the slash, and "dirx/file.txt" because the
    // byte after the common start is "x" and not "/".
    const Case cases[] = {
        {Path("dir/sub/file.txt"), true},
        {Path("dir//sub/file.txt"), true},  // the rest is absolute: the whole path is used
        {Path("dir"), false},
        {Path("dir/"), false},
        {Path("dirx/file.txt"), false},
        {"sub/file.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(handle.Contains(c.path), c.below);
        const auto [fd, located] = handle.Locate(c.path);
        if (!c.below) {
            EXPECT_EQ(fd, AT_FDCWD);
            // Both sides are char pointers, so this compares addresses: the path must be handed
            // back itself, not as an equal copy.
            EXPECT_EQ(located, c.path.c_str());
        }
    }
    std::string text;
    // Held in a variable because the located text points into it; with a temporary, the pointer
    // would dangle after the statement.
    const std::string file = Path("dir/sub/file.txt");
    const auto [fd, located] = handle.Locate(file);
    EXPECT_STREQ(located, "sub/file.txt");
    EXPECT_EQ(ReadRegularFileAt(fd, located, 100, text), RegularFileStatus::kRead);
    EXPECT_EQ(text, "text");
    // The path is spelled as one below the directory, but the directory could not be opened, so
    // there is no descriptor to look it up through.
    EXPECT_FALSE(DirectoryHandle(Path("nothing")).Contains(Path("nothing/file.txt")));
    // The root is never opened, as a handle for it would shorten nothing, so even a path below it
    // is looked up whole.
    EXPECT_FALSE(DirectoryHandle("/").Contains("/etc/hostname"));
}

TEST_F(DialogMetadataTest, RegularFileHoldsOnlyExactlyTheText) {
    // The comparison reads pieces of 16384 bytes, so this text takes three: two full ones and one
    // of 7232 bytes. The case with a different last byte is decided in the third.
    const std::string big(40000, 'x');  // more than one piece of the comparison
    WriteFile("big.txt", big);
    WriteFile("short.txt", "abc");
    struct Case {
        const char* name;
        std::string file;
        std::string text;
        bool holds;
    };
    // The shorter text matches the start of its file and is refused by the size. For the last two
    // cases the text is empty, so neither a missing file nor a directory may pass for an empty
    // file; the empty name gives the test's own directory.
    const Case cases[] = {
        {"same", "short.txt", "abc", true},
        {"longer text", "short.txt", "abcd", false},
        {"shorter text", "short.txt", "ab", false},
        {"same size, other bytes", "short.txt", "abd", false},
        {"big", "big.txt", big, true},
        {"big, last byte differs", "big.txt", big.substr(0, big.size() - 1) + "y", false},
        {"missing", "missing.txt", "", false},
        {"directory", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RegularFileHolds(AT_FDCWD, Path(c.file).c_str(), c.text), c.holds);
    }
}

}  // namespace
