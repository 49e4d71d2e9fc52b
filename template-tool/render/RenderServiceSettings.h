#pragma once

#include <string>
#include <vector>

// Deployment values of the render service. None is built in: they come from a settings file
// and the environment (template-tool/render/README.md).
struct RenderServiceSettings {
    std::string signInToolPath;  // program of the sign-in tool (a bare name is looked up on PATH)
    std::string tokenOption;     // the sign-in tool's option asking for a render-service token
    std::string applicationId;   // the render service's application id at the sign-in service
    std::string realm;           // the sign-in realm
    std::string tokenPrefix;     // what every valid token of that kind begins with
    std::string cookieName;      // name of the cookie that carries the token
    std::string serviceBaseAddress;  // origin of the render service, without the path

    // Reads the settings file named by TMPLFORGE_RENDER_SETTINGS (or, when that is not set,
    // "$HOME/.config/tmplforge/render-settings.json" if it exists), then lets the environment
    // variables TMPLFORGE_RENDER_<NAME> override single values. False with the reason in `error`
    // when the file cannot be read or a value is missing.
    static bool Load(RenderServiceSettings& settings, std::string& error);

    // Names of the values that are empty.
    std::vector<std::string> MissingValues() const;
};
