/*
 * Gives each engine test its own template directory on disk and the helpers to fill and query it.
 * A test writes CAT files through WriteParams and WriteLocale, builds a request with Request,
 * passes it to Execute, and reads the parsed answer with Prints or ErrorOf. Everything written
 * lies below root_, which SetUp creates and TearDown deletes.
 */
#include "EngineTestFixture.h"

#include <fstream>
#include <random>

#include "phrasio/CATExecute.h"

void TemplateRootTest::SetUp() {
    std::random_device random;
    // The random suffix keeps test processes that run at the same time out of each other's
    // directories.
    root_ = std::filesystem::temp_directory_path() / ("phrasio-test-" + std::to_string(random()));
    std::filesystem::create_directories(root_);
}

void TemplateRootTest::TearDown() {
    std::filesystem::remove_all(root_);
}

std::string TemplateRootTest::Write(const std::string& relative, const std::string& text) const {
    std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps line ends as given. The temporary stream closes at the end of the
    // statement, so the file is complete before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

std::string TemplateRootTest::WriteLocale(const std::string& catId, const std::string& locale,
                                          const std::string& body) const {
    // The body goes in unescaped, which lets a test write broken XML on purpose.
    return Write("dialog/" + catId + ".cat/" + locale + ".cat.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cat "
                 "xmlns=\"urn:korvane:names:vesk:cat:2.0\" locale=\"" +
                     locale + "\" id=\"" + catId + "\">\n" + body + "\n</cat>\n");
}

std::string TemplateRootTest::WriteParams(const std::string& catId, const std::string& body) const {
    return Write("dialog/" + catId + ".cat/_params.cat.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cat "
                 "xmlns=\"urn:korvane:names:vesk:cat:2.0\" id=\"" +
                     catId + "\">\n" + body + "\n</cat>\n");
}

std::string TemplateRootTest::Request(const std::string& catId, const std::string& locale,
                                      const std::string& members) const {
    // Values are pasted without JSON escaping. An empty locale leaves the member out, whereas an
    // empty id is still sent as "".
    std::string request =
        "{\"templateDir\": \"" + root_.string() + "\", \"catId\": \"" + catId + "\"";
    if (!locale.empty()) request += ", \"locale\": \"" + locale + "\"";
    if (!members.empty()) request += ", " + members;
    return request + "}";
}

vesk::phrasio::JsonDocument TemplateRootTest::Execute(const std::string& request) const {
    char* text = vesk::phrasio::CATExecute(request.c_str());
    vesk::phrasio::JsonDocument result;
    // Parsing copies the strings, so the engine's buffer can be released right after.
    result.Parse(text);
    vesk::phrasio::CATFree(text);
    EXPECT_FALSE(result.HasParseError());
    return result;
}

std::string Prints(const vesk::phrasio::JsonDocument& result) {
    std::string joined;
    // A readable marker instead of a crash, so a failed comparison shows what came back.
    if (!result.IsObject() || !result.HasMember("response")) return "<no response>";
    for (const auto& item : result["response"].GetArray()) {
        if (!joined.empty()) joined += " | ";
        joined += item["data"].GetString();
    }
    return joined;
}

std::string ErrorOf(const vesk::phrasio::JsonDocument& result) {
    if (!result.IsObject() || !result.HasMember("status")) return "<not a result>";
    if (std::string(result["status"].GetString()) != "error") return "<success>";
    return result["error"].GetString();
}
