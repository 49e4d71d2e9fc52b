/*
 * Runs template tests and judges their answers. For each test the suite holds, a JSON request is
 * built, sent as text through the pattern or the CAT entry point, and the answer text is parsed
 * and compared with the expectations. The resulting Outcome goes back to the suite loop, which
 * counts it, prints a line and adds an entry to the JSON report. Load errors gathered earlier by
 * the suite are reported beside the tests and also decide the final verdict.
 */
#include "phrasio/testrunner/TestRunner.h"

#include <cstdio>

#include "phrasio/CATExecute.h"
#include "phrasio/Files.h"
#include "phrasio/JsonValues.h"
#include "phrasio/Log.h"
#include "phrasio/RapidJson.h"
#include "phrasio/Strings.h"
#include "phrasio/pattern/CATPatternExecute.h"

namespace vesk::phrasio {

namespace {

struct Outcome {
    std::string status;  // "passed", "failed" or "skipped"
    std::string message;
};

// Key and value are both copied into the document's allocator, so the caller's strings may die
// before the document is written.
void AddString(JsonDocument& document, const char* key, const std::string& value) {
    document.AddMember(rapidjson::Value(key, document.GetAllocator()),
                       rapidjson::Value(value.c_str(), document.GetAllocator()),
                       document.GetAllocator());
}

std::string BuildRequest(const TestSuite& suite, const TestCase& test) {
    JsonDocument request;
    request.SetObject();
    AddString(request, "templateDir", suite.GetTemplateDir());
    AddString(request, test.pattern ? "patternId" : "catId", test.id);
    AddString(request, "locale", test.locale);
    // The parameters are parsed into a document of their own, whose memory ends with this block.
    // The deep copy into the request's allocator keeps them valid until the request is written.
    if (!test.parametersJson.empty()) {
        JsonDocument parameters;
        parameters.Parse(test.parametersJson.c_str());
        rapidjson::Value copy(parameters, request.GetAllocator());
        request.AddMember("parameters", copy, request.GetAllocator());
    }
    // Sent only when the test gave a seed, so that an explicit seed of 0 differs from no seed at
    // all.
    if (test.hasSeed) request.AddMember("randomSeed", test.randomSeed, request.GetAllocator());
    return WriteCompactJSON(request);
}

// The first check that fails decides the message: disabled, malformed answer, engine error, ids,
// then text. A test without expectations passes as soon as the engine reports success.
Outcome RunTest(const TestSuite& suite, const TestCase& test) {
    if (!test.IsEnabled()) return {"skipped", "disabled"};
    const std::string request = BuildRequest(suite, test);
    const std::string resultText =
        test.pattern ? PatternExecuteRequestText(request) : ExecuteRequestText(request);
    if (suite.IsVerbose()) {
        Log::Debug("Test request: " + request);
        Log::Debug("Test result: " + resultText);
    }
    JsonDocument parsed;
    parsed.Parse(resultText.c_str(), resultText.size());
    if (parsed.HasParseError() || !parsed.IsObject()) return {"failed", "malformed result"};
    const rapidjson::Value& result = parsed;
    auto status = result.FindMember("status");
    // A missing or non-string status counts as a failure too. The engine's own error text becomes
    // the message when there is one.
    if (status == result.MemberEnd() || !status->value.IsString() ||
        std::string(status->value.GetString()) != "success") {
        auto error = result.FindMember("error");
        return {"failed", error != result.MemberEnd() && error->value.IsString()
                              ? error->value.GetString()
                              : "execution failed"};
    }
    std::vector<std::string> ids;
    std::vector<std::string> texts;
    // Pattern answers list their items under "dialog", CAT answers under "response". If the list
    // is absent, both vectors stay empty and only the expectations can fail the test.
    auto items = result.FindMember(test.pattern ? "dialog" : "response");
    if (items != result.MemberEnd() && items->value.IsArray()) {
        for (const auto& item : items->value.GetArray()) {
            if (!item.IsObject()) continue;
            // Id and text are collected independently, so an item with only one of them makes the
            // two vectors differ in length.
            if (auto id = item.FindMember("id"); id != item.MemberEnd() && id->value.IsString())
                ids.emplace_back(id->value.GetString());
            if (auto data = item.FindMember("data");
                data != item.MemberEnd() && data->value.IsString())
                texts.emplace_back(data->value.GetString());
        }
    }
    // Order and count matter: ids [b, a] fail against expected [a, b]. An expected empty list
    // demands that no item carried an id.
    if (test.expectIds && ids != test.expectedIds) {
        return {"failed", "dialog ids [" + StringJoin(ids, ", ") + "], expected [" +
                              StringJoin(test.expectedIds, ", ") + "]"};
    }
    const std::string text = StringJoin(texts, " ");
    if (test.expectText && text != test.expectedText) {
        return {"failed", "text \"" + text + "\", expected \"" + test.expectedText + "\""};
    }
    return {"passed", {}};
}

}  // namespace

bool TestRunner::RunTestSuite(const TestSuite& suite, const std::string& outputJson) {
    JsonDocument report;
    report.SetObject();
    auto& allocator = report.GetAllocator();
    rapidjson::Value results(rapidjson::kArrayType);
    unsigned passed = 0;
    unsigned failed = 0;
    unsigned skipped = 0;
    // Load errors do not stop the run; the tests that did load are still executed below.
    for (const auto& error : suite.GetLoadErrors()) {
        std::printf("ERROR: %s\n", error.c_str());
    }
    for (const auto& test : suite.GetTests()) {
        Outcome outcome = RunTest(suite, test);
        const std::string label = test.ToString();
        if (outcome.status == "passed") {
            ++passed;
            std::printf("PASS: %s\n", label.c_str());
        } else if (outcome.status == "skipped") {
            ++skipped;
            std::printf("SKIP: %s [Disabled]\n", label.c_str());
        } else {
            ++failed;
            std::printf("FAIL: %s: %s\n", label.c_str(), outcome.message.c_str());
        }
        // Flushed after each test, so finished results are visible even if a later test brings the
        // process down.
        std::fflush(stdout);
        rapidjson::Value entry(rapidjson::kObjectType);
        // Copies are needed because the label and the outcome end with this iteration while the
        // report lives on.
        entry.AddMember("test", rapidjson::Value(label.c_str(), allocator), allocator);
        entry.AddMember("status", rapidjson::Value(outcome.status.c_str(), allocator), allocator);
        entry.AddMember("message", rapidjson::Value(outcome.message.c_str(), allocator), allocator);
        results.PushBack(entry, allocator);
    }
    report.AddMember("passed", passed, allocator);
    report.AddMember("failed", failed, allocator);
    report.AddMember("skipped", skipped, allocator);
    rapidjson::Value errors(rapidjson::kArrayType);
    for (const auto& error : suite.GetLoadErrors())
        errors.PushBack(rapidjson::Value(error.c_str(), allocator), allocator);
    report.AddMember("errors", errors, allocator);
    report.AddMember("results", results, allocator);
    // A suite without tests is not a success, but one whose tests were all skipped is: 0 failed, 3
    // skipped and no load errors gives true.
    bool ok = failed == 0 && suite.GetLoadErrors().empty() && !suite.GetTests().empty();
    // The report is written for failing runs as well, and a failed write turns an otherwise good
    // run into false.
    if (!outputJson.empty() && !WriteFileFromString(outputJson, WritePrettyJSON(report) + "\n")) {
        std::printf("ERROR: cannot write %s\n", outputJson.c_str());
        ok = false;
    }
    return ok;
}

}  // namespace vesk::phrasio
