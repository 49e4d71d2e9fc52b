/*
 * Parses the request and the result again from their text, works out the image path and passes the
 * snippet with its render options to RenderVisualSnippet. The steps run from cheap checks to the
 * render call, and each failed check ends the function before an image is made. Parse errors and a
 * missing directory are printed; a result without success or without snippet data ends quietly.
 */
#include "pattern/RenderPatternVisuals.h"

#include "pattern/PrintPatternLine.h"
#include "phrasio/Json.h"
#include "phrasio/JsonValues.h"
#include "phrasio/Log.h"
#include "phrasio/Paths.h"
#include "phrasio/RapidJson.h"
#include "render/RenderVisualSnippet.h"

using namespace vesk::phrasio;

namespace {

std::string ParseErrorText(rapidjson::ParseErrorCode code) {
    if (static_cast<int>(code) > 17) return "Unknown error.";
    return rapidjson::GetParseError_En(code);
}

std::string OrDefault(const std::string& value, const char* fallback) {
    return value.empty() ? std::string(fallback) : value;
}

}  // namespace

void RenderPatternVisuals(const std::string& requestText, const std::string& resultText) {
    Log::Info("Preparing to render VisualCats...");
    JsonDocument result;
    result.Parse(resultText.c_str(), resultText.size());
    if (result.HasParseError()) {
        PrintPatternLine("Error: Invalid JSON result: " + ParseErrorText(result.GetParseError()));
        return;
    }
    JsonDocument request;
    request.Parse(requestText.c_str(), requestText.size());
    if (request.HasParseError()) {
        PrintPatternLine("Error: Invalid JSON request: " + ParseErrorText(request.GetParseError()));
        return;
    }
    // The path may name a directory or a file. A file need not exist yet, but its parent directory
    // must.
    const std::string out = ParseJSONString(request, "renderVisualCat");
    const bool outIsDir = DirExists(out);
    // A bare file name lands in the working directory.
    const std::string parent = DirName(out);
    if (!outIsDir && !DirExists(parent.empty() ? "." : parent)) {
        PrintPatternLine("Error: Destination directory doesn't exist: " + parent);
        return;
    }
    const std::string patternId = ParseJSONString(request, "patternId");
    // This comes after the directory check, so a wrong destination is printed even when the
    // pattern itself did not succeed.
    if (ParseJSONString(result, "status") != "success") return;

    const std::string train = ParseJSONString(request, "renderDeviceTrain");
    const std::string deviceClass =
        OrDefault(ParseJSONString(request, "renderDeviceClass"), "Telvo");
    const std::string context = OrDefault(ParseJSONString(request, "renderContext"), "MockVesk");
    const std::string screenSize = ParseJSONString(request, "renderScreenSize");
    const std::string orientation = ParseJSONString(request, "renderOrientation");
    const bool darkMode = ParseJSONBool(request, "renderDarkMode", false);

    std::string snippet;
    const rapidjson::Value& root = result;
    // FindMember may only be called on an object, so a result that is an array or a plain value is
    // ruled out first.
    if (root.IsObject()) {
        const auto visual = root.FindMember("visual");
        if (visual != root.MemberEnd() && visual->value.IsObject()) {
            for (const auto& member : visual->value.GetObject()) {
                if (std::string(member.name.GetString()) == "data" && member.value.IsString()) {
                    // Copying by length keeps embedded nulls. If the key occurs twice, the last
                    // string wins.
                    snippet.assign(member.value.GetString(), member.value.GetStringLength());
                }
            }
        }
    }
    // With the directory "out" and the pattern "Weather" the image is out/Weather-render.png; a
    // file path is used as given.
    const std::string image = outIsDir ? JoinPath(out, patternId + "-render.png") : out;
    if (!snippet.empty()) {
        RenderVisualSnippet(snippet, image, deviceClass, train, context, screenSize, orientation,
                            darkMode);
    }
}
