/*
 * Turns the command-line options into one JSON request, hands it to the engine and prints the
 * answer. The required options and the mode are checked before the request is built. The
 * parameters are put in as raw text after the writer has finished, since the writer would quote
 * them as a string. Request and answer then go on to RenderPatternVisuals when both texts show
 * that there is something to render.
 */
#include "pattern/PatternExecute.h"

#include "pattern/PrintPatternLine.h"
#include "pattern/RenderPatternVisuals.h"
#include "phrasio/CATExecute.h"
#include "phrasio/Log.h"
#include "phrasio/Options.h"
#include "phrasio/Paths.h"
#include "phrasio/RapidJson.h"
#include "phrasio/Strings.h"
#include "phrasio/pattern/CATPatternExecute.h"
#include "shell/ReportIssue.h"

using namespace vesk::phrasio;

namespace {

// Holds no character that the JSON writer escapes, so the later search for the quoted mark finds
// it unchanged.
constexpr const char* kParamsPlaceholder = "<PARAMS>";

using Writer = JsonPrettyWriter<JsonStringBuffer>;

void Member(Writer& writer, const char* key, const std::string& value) {
    writer.Key(key);
    writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

}  // namespace

bool PatternExecute(const ArgumentVector& args) {
    const std::string templateValue = GetOption(args, "--templateDir");
    // An empty value is not expanded, so the required check below still sees it as missing.
    const std::string templateDir =
        templateValue.empty() ? templateValue : ExpandPath(templateValue);
    const std::string patternId = GetOption(args, "--patternId");
    const std::string locale = GetOption(args, "--locale");
    // Joining with a blank restores JSON that arrives in several values: {"a": and 1} become {"a":
    // 1}.
    const std::string params = StringJoin(GetMultipleOptions(args, "--params"), " ");
    const std::string mode = GetOption(args, "--mode");
    const bool debug = OptionExists(args, "--debug");

    for (const auto& [value, message] :
         {std::pair{templateDir, "--templateDir required for tmplforge pattern execute"},
          std::pair{patternId, "--patternId required for tmplforge pattern execute"},
          std::pair{locale, "--locale required for tmplforge pattern execute"}}) {
        if (value.empty()) {
            ReportError(message);
            return false;
        }
    }
    if (!mode.empty() && mode != "voiceOnly" && mode != "voiceForward" &&
        mode != "displayForward" && mode != "displayOnly") {
        ReportError("mode argument '" + mode + "' not recognized");
        return false;
    }
    const std::string render = GetOption(args, "--renderVisualCat");
    // An absent option means no rendering, while one without a path is an error; the empty value
    // alone cannot tell the two apart.
    if (OptionExists(args, "--renderVisualCat") && render.empty()) {
        ReportError("No path given for rendered output");
        return false;
    }

    // Without debug, log lines are kept off standard output, where the answer is printed.
    if (debug) {
        Log::SetOutputToStdout(true);
        Log::SetLogDebugMessages(true);
    } else {
        Log::SetOutputToStdout(false);
    }

    JsonStringBuffer buffer;
    Writer writer(buffer);
    writer.SetIndent(' ', 4);
    writer.StartObject();
    Member(writer, "templateDir", templateDir);
    Member(writer, "patternId", patternId);
    Member(writer, "locale", locale);
    if (!params.empty()) Member(writer, "parameters", kParamsPlaceholder);
    if (!mode.empty()) Member(writer, "responseMode", mode);
    if (debug) {
        writer.Key("debug");
        writer.Bool(true);
    }
    if (!render.empty()) {
        Member(writer, "renderVisualCat", render);
        if (OptionExists(args, "--renderDarkMode")) {
            writer.Key("renderDarkMode");
            writer.Bool(true);
        }
        for (const auto& [option, key] : {std::pair{"--renderDeviceClass", "renderDeviceClass"},
                                          std::pair{"--renderDeviceTrain", "renderDeviceTrain"},
                                          std::pair{"--renderOrientation", "renderOrientation"},
                                          std::pair{"--renderContext", "renderContext"},
                                          std::pair{"--renderScreenSize", "renderScreenSize"}}) {
            const std::string value = GetOption(args, option);
            if (!value.empty()) Member(writer, key, value);
        }
        if (GetOption(args, "--renderDeviceTrain").empty()) {
            PrintPatternLine("Error: no --renderDeviceTrain option specified");
            return true;
        }
    }
    writer.EndObject();

    std::string request = buffer.GetString();
    // The quotes are replaced along with the mark, so the member's value becomes an object such as
    // {"a": 1} and not a string. The text must be valid JSON by itself for the request to parse.
    if (!params.empty()) {
        request = StringReplace(request, std::string("\"") + kParamsPlaceholder + "\"", params);
    }
    char* answer = CATPatternExecute(request.c_str());
    // The answer is copied before CATFree releases it, and null becomes an empty string because
    // std::string cannot be built from null.
    const std::string result = answer ? std::string(answer) : std::string();
    PrintPatternLine(result);
    CATFree(answer);

    // This is a plain text test: the blank after each colon in the result keys must match the way
    // the engine prints its JSON.
    if (StringContains(request, "\"renderVisualCat\":") && StringContains(result, "\"visual\": ") &&
        StringContains(result, "\"data\": ")) {
        RenderPatternVisuals(request, result);
    }
    return true;
}
