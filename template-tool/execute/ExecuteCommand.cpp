/*
 * Turns the arguments of the execute command into a JSON request, passes it to CATExecute and
 * prints the result. ExecuteCommand checks the arguments and sets the log target, then
 * RunExecuteRequest builds, runs and prints; BuildExecuteRequest chooses between a request file
 * and the options. An empty request string is the signal to stop before the engine is called.
 * After printing, RenderExecuteResult may render visual items, and RunVisualFollowUp may send a
 * second, visual request through RunExecuteRequest.
 */
#include "execute/ExecuteCommand.h"

#include <cstdio>

#include "phrasio/CATExecute.h"
#include "phrasio/Files.h"
#include "phrasio/Json.h"
#include "phrasio/JsonValues.h"
#include "phrasio/Log.h"
#include "phrasio/Numbers.h"
#include "phrasio/Options.h"
#include "phrasio/Paths.h"
#include "phrasio/RapidJson.h"
#include "phrasio/Strings.h"
#include "render/RenderVisualSnippet.h"
#include "shell/CommandHandlers.h"
#include "shell/Prologue.h"
#include "shell/WriteLine.h"

using namespace vesk::phrasio;

namespace {

constexpr const char* kParamsPlaceholder = "<PARAMS>";
constexpr const char* kGlobalParamsPlaceholder = "<GLOBALPARAMS>";

// An absent option stays empty and is not expanded, because callers use empty() to see that no
// directory was given.
std::string ExpandedOption(const ArgumentVector& args, const char* option) {
    std::string value = GetOption(args, option);
    return value.empty() ? value : ExpandPath(value);
}

std::string RequestFromFile(const ArgumentVector& args, const std::string& path) {
    std::string text = ReadFileToString(path);
    const bool seedGiven = OptionExists(args, "--randomSeed");
    uint32_t seed = 0;
    // A bad seed drops the whole request instead of running it with whatever seed the file holds.
    if (seedGiven && !ParseRandomSeedOption(args, seed)) return {};
    const std::string templateDir = ExpandedOption(args, "--templateDir");
    // With nothing to override, the text goes out unparsed, so it is the engine that reports any
    // syntax fault in it.
    if (!seedGiven && templateDir.empty()) return text;

    JsonDocument document;
    document.Parse(text.c_str(), text.size());
    if (document.HasParseError()) {
        WriteLine("Error: Invalid JSON request - ignoring request: " +
                  JSONParseErrorText(document.GetParseError()));
        return {};
    }
    // The test is on the option, not the value, so a seed of 0 is written here. RequestFromOptions
    // leaves a zero seed out.
    if (seedGiven) SetJSONUintVal(document, "randomSeed", seed);
    if (!templateDir.empty()) SetJSONString(document, "templateDir", templateDir);
    return WritePrettyJSON(document);
}

using Writer = JsonPrettyWriter<JsonStringBuffer>;

void WriteString(Writer& writer, const char* key, const std::string& value) {
    writer.Key(key);
    writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

// An absent option leaves the member out; false is not written.
void WriteFlag(Writer& writer, const ArgumentVector& args, const char* option, const char* key) {
    if (!OptionExists(args, option)) return;
    writer.Key(key);
    writer.Bool(true);
}

void WriteIfNotEmpty(Writer& writer, const ArgumentVector& args, const char* option,
                     const char* key) {
    std::string value = GetOption(args, option);
    if (!value.empty()) WriteString(writer, key, value);
}

std::string RequestFromOptions(const ArgumentVector& args) {
    const bool renderGiven = OptionExists(args, "--renderVisualCat");
    const std::string renderPath = GetOption(args, "--renderVisualCat");
    // GetOption gives an empty string both for an absent option and for one without a value, so
    // OptionExists is needed to tell them apart.
    if (renderGiven && renderPath.empty()) {
        WriteLine("Error: No path given for rendered output");
        return {};
    }
    const std::string templateDir = ExpandedOption(args, "--templateDir");
    std::string catId = GetOption(args, "--catId");
    std::string visualCatId = GetOption(args, "--visualCatId");
    const std::string locale = GetOption(args, "--locale");
    // Repeated options are joined with a space, so JSON may be spread over several of them:
    // {"name": and "Ada"} become {"name": "Ada"}.
    const std::string params = StringJoin(GetMultipleOptions(args, "--params"), " ");
    const std::string globalParams = StringJoin(GetMultipleOptions(args, "--globalParams"), " ");
    if (templateDir.empty()) {
        WriteLine("Error: no --templateDir option specified");
        return {};
    }
    bool visual = false;
    if (catId.empty()) {
        if (visualCatId.empty()) {
            WriteLine("Error: no --catId or --visualCatId option specified");
            return {};
        }
        // A visual id travels in the same catId member as a dialog id; the requestType member
        // written further down marks it as visual.
        catId = visualCatId;
        visual = true;
    } else if (!visualCatId.empty()) {
        WriteLine(
            "Warning: Both --catId and --visualCatId options specified; Ignoring --visualCatId");
        visualCatId.clear();
    }
    if (locale.empty()) {
        WriteLine("Error: no --locale option specified");
        return {};
    }
    // Stays 0 when the option is absent. As 0 also means that no member is written, --randomSeed 0
    // builds the same request as no seed at all.
    uint32_t seed = 0;
    if (OptionExists(args, "--randomSeed") && !ParseRandomSeedOption(args, seed)) return {};

    JsonStringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    WriteString(writer, "templateDir", templateDir);
    WriteString(writer, "catId", catId);
    WriteString(writer, "locale", locale);
    if (!params.empty()) WriteString(writer, "parameters", kParamsPlaceholder);
    if (!globalParams.empty()) WriteString(writer, "globalParameters", kGlobalParamsPlaceholder);
    if (seed != 0) {
        writer.Key("randomSeed");
        writer.Uint(seed);
    }
    WriteFlag(writer, args, "--resetState", "resetState");
    WriteFlag(writer, args, "--test", "test");
    WriteFlag(writer, args, "--debug", "debug");
    WriteFlag(writer, args, "--createTrace", "createTrace");
    WriteFlag(writer, args, "--labelMode", "labelMode");
    if (visual) WriteString(writer, "requestType", "visual");
    if (!renderPath.empty()) {
        // Checked while the object is half written. Returning discards the buffer, so no partial
        // request gets out.
        const std::string train = GetOption(args, "--renderDeviceTrain");
        if (train.empty()) {
            WriteLine("Error: no --renderDeviceTrain option specified");
            return {};
        }
        WriteString(writer, "renderVisualCat", renderPath);
        WriteFlag(writer, args, "--renderDarkMode", "renderDarkMode");
        WriteIfNotEmpty(writer, args, "--renderDeviceClass", "renderDeviceClass");
        WriteString(writer, "renderDeviceTrain", train);
        WriteIfNotEmpty(writer, args, "--renderOrientation", "renderOrientation");
        WriteIfNotEmpty(writer, args, "--renderContext", "renderContext");
        WriteIfNotEmpty(writer, args, "--renderScreenSize", "renderScreenSize");
    }
    writer.EndObject();

    std::string request(buffer.GetString(), buffer.GetSize());
    // The quotes are replaced along with the placeholder, so "parameters": "<PARAMS>" becomes
    // "parameters": {"name": "Ada"}. The text is not parsed here, so whether it is valid JSON
    // shows only in the engine.
    request = StringReplace(request, std::string("\"") + kParamsPlaceholder + "\"", params);
    request =
        StringReplace(request, std::string("\"") + kGlobalParamsPlaceholder + "\"", globalParams);
    return request;
}

// The "response" member of the result: the last "type" and "data" strings of each object.
struct VisualItem {
    std::string type;
    std::string data;
};

// A result of another shape gives an empty list without a message. An object lacking a string
// "type" still yields an item, with an empty type that the caller filters out.
std::vector<VisualItem> ResponseItems(const rapidjson::Value& result) {
    std::vector<VisualItem> items;
    if (!result.IsObject()) return items;
    auto response = result.FindMember("response");
    if (response == result.MemberEnd() || !response->value.IsArray()) return items;
    for (const auto& element : response->value.GetArray()) {
        if (!element.IsObject()) continue;
        VisualItem item;
        for (const auto& member : element.GetObject()) {
            if (!member.value.IsString()) continue;
            std::string value(member.value.GetString(), member.value.GetStringLength());
            if (std::string(member.name.GetString()) == "type") item.type = value;
            if (std::string(member.name.GetString()) == "data") item.data = value;
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Runs the first visual CAT the dialog result refers to, with the same root and locale.
void RunVisualFollowUp(const ArgumentVector& args, const std::string& resultText) {
    JsonDocument result;
    result.Parse(resultText.c_str(), resultText.size());
    if (result.HasParseError()) {
        WriteLine("Error: Invalid JSON response: " + JSONParseErrorText(result.GetParseError()));
        return;
    }
    if (!result.IsObject()) return;
    auto refs = result.FindMember("visual_refs");
    if (refs == result.MemberEnd() || !refs->value.IsArray()) return;
    for (const auto& ref : refs->value.GetArray()) {
        if (!ref.IsObject() || !ref.HasMember("parameters")) continue;
        const std::string id = ParseJSONString(ref, "id");
        JsonDocument wrapper(rapidjson::kObjectType);
        // The copy uses the wrapper's allocator, since a RapidJSON value must live in memory of
        // the document that holds it.
        wrapper.AddMember("parameters", rapidjson::Value(ref["parameters"], wrapper.GetAllocator()),
                          wrapper.GetAllocator());
        // Cuts the parameters object out of the printed wrapper. Trimming removes the outer braces
        // but stops at the newline before the last one, so the inner closing brace survives; for
        // {"n": 4} the text from the first brace on is that object, still indented by its nesting.
        // Parameters without a brace are skipped.
        std::string text = StringTrim(StringTrim(WritePrettyJSON(wrapper), "{}"), " \t\n\r");
        size_t brace = text.find('{');
        if (brace == std::string::npos) continue;
        // A fresh argument list: seed, render and debug options of the dialog run are not carried
        // over.
        const ArgumentVector visualArgs{args[0],         "execute",
                                        "--templateDir", GetOption(args, "--templateDir"),
                                        "--locale",      GetOption(args, "--locale"),
                                        "--visualCatId", id,
                                        "--params",      text.substr(brace)};
        // The leading comma continues the object that ExecuteCommand opened with "dialogResult".
        // The return below ends the loop, so later references are not run.
        WriteLine(", \"visualResult\":");
        RunExecuteRequest(visualArgs);
        return;
    }
}

}  // namespace

bool ParseRandomSeedOption(const ArgumentVector& args, uint32_t& seed) {
    seed = 0;
    if (!OptionExists(args, "--randomSeed")) return false;
    const std::string value = GetOption(args, "--randomSeed");
    if (value.empty()) {
        WriteLine("Error: no value specified for option --randomSeed");
        return false;
    }
    bool ok = false;
    uint32_t number = StringToUInt(value, ok, false);
    if (!ok) {
        WriteLine("Error: the value of --randomSeed is not a number or is out of range");
        return false;
    }
    // Assigned only after a successful parse, so a failure leaves the 0 set at the top. The
    // largest accepted value is 4294967295.
    seed = number;
    return true;
}

std::string BuildExecuteRequest(const ArgumentVector& args) {
    // args[2] is the first word after the command name. If it names an existing file, that file is
    // the request and --json is not looked at.
    if (args.size() > 2 && FileExists(args[2])) return RequestFromFile(args, args[2]);
    if (OptionExists(args, "--json")) {
        const std::string path = GetOption(args, "--json");
        if (!FileExists(path)) {
            WriteLine("Error: Specified JSON file does not exist (" + path + ")");
            return {};
        }
        return RequestFromFile(args, path);
    }
    return RequestFromOptions(args);
}

void RenderExecuteResult(const std::string& requestText, const std::string& resultText) {
    Log::Info("Preparing to render VisualCat...");
    JsonDocument result;
    result.Parse(resultText.c_str(), resultText.size());
    if (result.HasParseError()) {
        WriteLine("Error: Invalid JSON result: " + JSONParseErrorText(result.GetParseError()));
        return;
    }
    JsonDocument request;
    request.Parse(requestText.c_str(), requestText.size());
    if (request.HasParseError()) {
        WriteLine("Error: Invalid JSON request: " + JSONParseErrorText(request.GetParseError()));
        return;
    }
    const std::string output = ParseJSONString(request, "renderVisualCat");
    // A bare file name stands in the working directory.
    std::string parent = DirName(output);
    if (parent.empty()) parent = ".";
    // The output may be an existing directory or a file in an existing one. For "shots/card.png"
    // the parent "shots" must exist; for "card.png" it is ".".
    if (!DirExists(output) && !DirExists(parent)) {
        WriteLine("Error: Destination directory doesn't exist: " + parent);
        return;
    }
    const std::string catId = ParseJSONString(request, "catId");
    // Comes after the destination check, so a bad destination is reported even for a failed
    // result. The failure needs no message, as RunExecuteRequest has already printed the result.
    if (ParseJSONString(result, "status") != "success") return;

    const std::string train = ParseJSONString(request, "renderDeviceTrain");
    std::string deviceClass = ParseJSONString(request, "renderDeviceClass");
    if (deviceClass.empty()) deviceClass = "Telvo";
    std::string context = ParseJSONString(request, "renderContext");
    if (context.empty()) context = "MockVesk";
    const std::string screenSize = ParseJSONString(request, "renderScreenSize");
    const std::string orientation = ParseJSONString(request, "renderOrientation");
    const bool darkMode = ParseJSONBool(request, "renderDarkMode", false);
    // With an existing directory "shots" and the id Card, the image goes to shots/Card-render.png.
    const std::string imageFile =
        DirExists(output) ? JoinPath(output, catId + "-render.png") : output;

    for (const auto& item : ResponseItems(result)) {
        if (item.type != "visual") continue;
        RenderVisualSnippet(item.data, imageFile, deviceClass, train, context, screenSize,
                            orientation, darkMode);
    }
}

std::string RunExecuteRequest(const ArgumentVector& args) {
    const std::string request = BuildExecuteRequest(args);
    if (request.empty()) return {};
    std::string result;
    // The engine hands over the string, so it is copied and then released with CATFree. A null
    // return leaves the result empty.
    if (char* text = CATExecute(request.c_str())) {
        result = text;
        CATFree(text);
    }
    WriteLine(result);
    // Both tests search plain text and depend on the pretty layout: one space after the colon of
    // "type", and a comma because another member follows. A change of layout in the engine's
    // output would turn rendering off without a message.
    if (StringContains(request, "\"renderVisualCat\":") &&
        StringContains(result, "\"type\": \"visual\",")) {
        RenderExecuteResult(request, result);
    }
    return result;
}

bool ExecuteCommand(const ArgumentVector& args, const CommandContext& context) {
    // The program name and the command make two arguments, so fewer than three means no options.
    // This is the only path that returns false; later errors are printed and still return true.
    if (args.size() < 3 || HasHelpOption(args)) {
        CallUsage(context);
        return false;
    }
    // Set before the request runs, so that messages logged during the run go to the chosen output.
    Log::SetOutputToStdout(OptionExists(args, "--debug"));
    const bool withVisual = OptionExists(args, "--executeVisualCAT");
    if (withVisual) WriteLine("{ \"dialogResult\":");
    const std::string result = RunExecuteRequest(args);
    if (withVisual && !result.empty()) RunVisualFollowUp(args, result);
    // Printed even when no request was built, so the brace opened above is closed in either case.
    if (withVisual) WriteLine("}");
    return true;
}
