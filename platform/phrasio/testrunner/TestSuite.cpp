/*
 * Finds the JSON test files of a template tree and turns them into TestCase values. LoadTests
 * picks either the one file that belongs to an id or every JSON file of the two test directories,
 * and hands each to LoadFile. LoadFile parses it, checks each entry and keeps those that match the
 * filters. Problems are never thrown: they are appended to loadErrors_ and loading goes on with
 * the next entry or file.
 */
#include "phrasio/testrunner/TestSuite.h"

#include <set>

#include "phrasio/Files.h"
#include "phrasio/JsonValues.h"
#include "phrasio/Paths.h"
#include "phrasio/RapidJson.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"

namespace vesk::phrasio {

namespace {

// A missing member and one of another type both give an empty string, which lets the caller test
// for both at once. The explicit length keeps embedded NUL characters.
std::string Text(const rapidjson::Value& object, const char* key) {
    auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsString()) return {};
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace

std::string TestCase::ToString() const {
    return id + " [" + locale + "] " + name;
}

// Repeated calls add to the tests and errors but replace templateDir_, so calls on one suite need
// the same directory.
void TestSuite::LoadTests(const std::string& templateDir, const std::string& id, bool pattern,
                          const std::string& locale, const std::string& testName) {
    templateDir_ = templateDir;
    const std::string testDir = JoinPath(templateDir, "test");
    if (!id.empty()) {
        // Checked before the path is built, because the id becomes part of a file name.
        if (!IsValidTemplateId(id)) {
            loadErrors_.push_back("invalid id \"" + id + "\"");
            return;
        }
        const std::string path =
            JoinPath(JoinPath(testDir, pattern ? "pattern" : "dialog"), id + ".json");
        if (!FileExists(path)) {
            loadErrors_.push_back(path + ": no tests for " + id);
            return;
        }
        LoadFile(path, id, pattern, locale, testName);
        return;
    }
    // Dialog tests come first, then pattern tests; the file name without its extension serves as
    // the id.
    for (bool kind : {false, true}) {
        const std::string dir = JoinPath(testDir, kind ? "pattern" : "dialog");
        for (const auto& name : ListDir(dir)) {
            if (!HasExtension(name, "json")) continue;
            LoadFile(JoinPath(dir, name), RemoveExtension(name), kind, locale, testName);
        }
    }
}

void TestSuite::LoadFile(const std::string& path, const std::string& id, bool pattern,
                         const std::string& locale, const std::string& testName) {
    std::string text;
    if (!ReadFileToString(path, text, kMaxTestFileSize)) {
        loadErrors_.push_back(path + ": cannot read the file");
        return;
    }
    JsonDocument parsed;
    parsed.Parse(text.c_str(), text.size());
    if (parsed.HasParseError()) {
        loadErrors_.push_back(path + ": " + JSONParseErrorText(parsed.GetParseError()));
        return;
    }
    const rapidjson::Value& document = parsed;
    auto tests = document.IsObject() ? document.FindMember("tests") : document.MemberEnd();
    if (!document.IsObject() || tests == document.MemberEnd() || !tests->value.IsArray()) {
        loadErrors_.push_back(path + ": expected an object with a \"tests\" array");
        return;
    }
    // Names seen in this file, whatever their locale: "sunny" for en and again for fr is a
    // duplicate, and the first one stays.
    std::set<std::string> names;
    for (const auto& item : tests->value.GetArray()) {
        TestCase test;
        test.id = id;
        test.pattern = pattern;
        test.sourcePath = path;
        if (!item.IsObject()) {
            loadErrors_.push_back(path + ": a test must be an object");
            continue;
        }
        test.name = Text(item, "name");
        test.locale = Text(item, "locale");
        if (test.name.empty() || !IsValidLocale(test.locale)) {
            loadErrors_.push_back(path + ": a test needs a \"name\" and a valid \"locale\"");
            continue;
        }
        if (!names.insert(test.name).second) {
            loadErrors_.push_back(path + ": test \"" + test.name + "\" defined twice");
            continue;
        }
        // Kept as text because the parsed document ends with this function. Parameters that are
        // not an object are ignored without an error.
        if (auto it = item.FindMember("parameters"); it != item.MemberEnd() && it->value.IsObject())
            test.parametersJson = WriteCompactJSON(it->value);
        // Only values from 0 to 4294967295 count as a seed; with -1 or 1.5 the test runs as if it
        // had none.
        if (auto it = item.FindMember("randomSeed"); it != item.MemberEnd() && it->value.IsUint()) {
            test.hasSeed = true;
            test.randomSeed = it->value.GetUint();
        }
        if (auto it = item.FindMember("enabled"); it != item.MemberEnd() && it->value.IsBool())
            test.enabled = it->value.GetBool();
        if (auto it = item.FindMember("expect"); it != item.MemberEnd() && it->value.IsObject()) {
            const auto& expect = it->value;
            if (auto ids = expect.FindMember("dialogIds");
                ids != expect.MemberEnd() && ids->value.IsArray()) {
                // Set even for an empty array, which then means that no dialog may be chosen.
                test.expectIds = true;
                for (const auto& value : ids->value.GetArray()) {
                    if (value.IsString()) test.expectedIds.emplace_back(value.GetString());
                }
            }
            if (auto text = expect.FindMember("text");
                text != expect.MemberEnd() && text->value.IsString()) {
                test.expectText = true;
                test.expectedText = text->value.GetString();
            }
        }
        // The filters come last, so a bad or duplicate entry is reported even when the caller
        // asked for another locale or name. A filter that matches nothing adds no error and simply
        // leaves no tests.
        if (!locale.empty() && test.locale != locale) continue;
        if (!testName.empty() && test.name != testName) continue;
        tests_.push_back(std::move(test));
    }
}

}  // namespace vesk::phrasio
