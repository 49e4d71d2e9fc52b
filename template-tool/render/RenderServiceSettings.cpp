/*
 * Fills the render service settings from a JSON file and the environment, then checks that none is
 * empty. A single table ties each JSON key to its environment variable and its field, and the file
 * pass, the environment pass and the check all walk it. The environment pass runs second, so its
 * values win over those of the file.
 */
#include "render/RenderServiceSettings.h"

#include <cstdlib>

#include "phrasio/Files.h"
#include "phrasio/Json.h"
#include "phrasio/JsonValues.h"
#include "phrasio/Paths.h"
#include "phrasio/RapidJson.h"
#include "phrasio/Strings.h"

using namespace vesk::phrasio;

namespace {

// The pointer to member lets the loops set or test a field without naming it, so a new setting
// needs a field and one more row in the table.
struct Entry {
    const char* key;          // member of the settings file
    const char* environment;  // overriding environment variable
    std::string RenderServiceSettings::*field;
};

const Entry kEntries[] = {
    {"signInTool", "TMPLFORGE_RENDER_SIGNIN_TOOL", &RenderServiceSettings::signInToolPath},
    {"tokenOption", "TMPLFORGE_RENDER_TOKEN_OPTION", &RenderServiceSettings::tokenOption},
    {"applicationId", "TMPLFORGE_RENDER_APPLICATION_ID", &RenderServiceSettings::applicationId},
    {"realm", "TMPLFORGE_RENDER_REALM", &RenderServiceSettings::realm},
    {"tokenPrefix", "TMPLFORGE_RENDER_TOKEN_PREFIX", &RenderServiceSettings::tokenPrefix},
    {"cookieName", "TMPLFORGE_RENDER_COOKIE_NAME", &RenderServiceSettings::cookieName},
    {"serviceBaseAddress", "TMPLFORGE_RENDER_SERVICE_BASE_ADDRESS",
     &RenderServiceSettings::serviceBaseAddress},
};

constexpr uint64_t kMaxSettingsFileSize = 64 * 1024;

// Unset and empty variables look the same to callers, so an empty variable cannot blank out a
// value from the file.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool ReadSettingsFile(const std::string& path, RenderServiceSettings& settings,
                      std::string& error) {
    std::string text;
    if (!ReadFileToString(path, text, kMaxSettingsFileSize)) {
        error = "cannot read the render settings file " + path;
        return false;
    }
    JsonDocument document;
    document.Parse(text.c_str(), text.size());
    // Valid JSON that is not an object, such as an array, is refused too, but without parser text
    // in the message.
    if (document.HasParseError() || !document.IsObject()) {
        error = "the render settings file " + path + " is not a JSON object" +
                (document.HasParseError() ? ": " + JSONParseErrorText(document.GetParseError())
                                          : std::string());
        return false;
    }
    for (const auto& entry : kEntries) {
        std::string value = ParseJSONString(document, entry.key);
        // A key without a usable value leaves the field as it was, and the final check reports it
        // if the environment does not supply it.
        if (!value.empty()) settings.*entry.field = value;
    }
    return true;
}

}  // namespace

bool RenderServiceSettings::Load(RenderServiceSettings& settings, std::string& error) {
    // Starts from empty fields so that values from an earlier load cannot hide a missing one.
    settings = RenderServiceSettings{};
    std::string path = Environment("TMPLFORGE_RENDER_SETTINGS");
    if (path.empty()) {
        std::string home = Environment("HOME");
        std::string fallback =
            home.empty() ? std::string() : JoinPath(home, ".config/tmplforge/render-settings.json");
        // The default file is optional and used only if it exists, while a file named by the
        // variable must be readable or loading fails.
        if (!fallback.empty() && FileExists(fallback)) path = fallback;
    }
    // With no file at all, the environment alone may supply every value.
    if (!path.empty() && !ReadSettingsFile(path, settings, error)) return false;
    for (const auto& entry : kEntries) {
        std::string value = Environment(entry.environment);
        if (!value.empty()) settings.*entry.field = value;
    }
    // Checked after both sources, so each may be incomplete. If realm and cookieName are still
    // empty, the message ends in "realm, cookieName".
    std::vector<std::string> missing = settings.MissingValues();
    if (!missing.empty()) {
        error = "render service settings missing: " + StringJoin(missing, ", ");
        return false;
    }
    return true;
}

std::vector<std::string> RenderServiceSettings::MissingValues() const {
    std::vector<std::string> missing;
    for (const auto& entry : kEntries) {
        // Reports the settings file key, not the variable name, in table order.
        if ((this->*entry.field).empty()) missing.push_back(entry.key);
    }
    return missing;
}
