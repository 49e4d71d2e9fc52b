/*
 * Sends a snippet to the render service through curl and stores the returned image. Settings are
 * loaded first, because both the sign-in tool and the request address depend on them. The sign-in
 * tool's output becomes the token, which travels in a cookie. curl writes the reply straight to
 * the image file, and on failure that same file is read as a JSON error message and then deleted.
 * Problems are printed, not returned to the caller.
 */
#include "render/RenderVisualSnippet.h"

#include <cstdio>

#include "phrasio/Files.h"
#include "phrasio/Json.h"
#include "phrasio/JsonValues.h"
#include "phrasio/Log.h"
#include "phrasio/RapidJson.h"
#include "phrasio/Strings.h"
#include "render/ChildProcess.h"
#include "render/RenderServiceSettings.h"
#include "shell/WriteLine.h"

using namespace vesk::phrasio;

namespace {

// The descriptor on which curl reads its configuration (the cookie).
constexpr int kCurlConfigFd = 3;
constexpr const char* kTrimCharacters = " \t\n\r";

// Takes bytes as unsigned so that those from 0x80 up, as in UTF-8 text, do not turn negative and
// count as control characters.
bool HasControlCharacters(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// A double-quoted value of a curl configuration file.
std::string QuoteForCurlConfig(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        // Quotes and backslashes would otherwise end or change the value: a"b becomes "a\"b" with
        // its outer quotes.
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The exit status is not looked at here. A tool that fails to start yields empty text, which the
// caller's prefix check turns away. Standard error is not merged, so messages there do not mix
// with the token.
std::string SignInToken(const RenderServiceSettings& settings) {
    ChildProcessResult signIn = RunChildProcess(
        {settings.signInToolPath, "serviceTicket", "--show-signIn-dialog", settings.tokenOption,
         "-I", settings.applicationId, "--realm", settings.realm},
        ChildProcessOptions{});
    return StringTrim(signIn.output, kTrimCharacters);
}

std::string RequestAddress(const RenderServiceSettings& settings, const std::string& deviceClass,
                           const std::string& deviceTrain, const std::string& context,
                           const std::string& screenSize, const std::string& orientation,
                           bool darkMode) {
    std::string address = settings.serviceBaseAddress +
                          "/api/v1/render?deviceClass=" + deviceClass + "&train=" + deviceTrain +
                          "&darkMode=" + StringFromBool(darkMode);
    // Optional parameters are left out when empty instead of being sent without a value.
    if (!context.empty()) address += "&context=" + context;
    if (!screenSize.empty()) address += "&screenSize=" + screenSize;
    if (!orientation.empty()) address += "&orientation=" + orientation;
    return address;
}

}  // namespace

void RenderVisualSnippet(const std::string& snippetData, const std::string& imageFile,
                         const std::string& deviceClass, const std::string& deviceTrain,
                         const std::string& context, const std::string& screenSize,
                         const std::string& orientation, bool darkMode) {
    RenderServiceSettings settings;
    std::string settingsError;
    if (!RenderServiceSettings::Load(settings, settingsError)) {
        WriteLine("Error: " + settingsError + " (see template-tool/render/README.md)");
        return;
    }

    const std::string token = SignInToken(settings);
    // Loading has already refused an empty prefix, so an empty token cannot match. Control
    // characters are refused because a line break would end the cookie line in curl's
    // configuration and start another option.
    if (!StringStartsWith(token, settings.tokenPrefix) || HasControlCharacters(token)) {
        WriteLine(
            "Error getting Lathgate token for imvara. Make sure you have Lathgate installed and "
            "are on the "
            "internal network.");
        return;
    }
    // The name goes into the same configuration line as the token, so the same rule holds for it.
    if (HasControlCharacters(settings.cookieName)) {
        WriteLine("Error: the render service cookie name holds control characters");
        return;
    }
    const std::string address = RequestAddress(settings, deviceClass, deviceTrain, context,
                                               screenSize, orientation, darkMode);

    if (snippetData.empty()) {
        WriteLine("Error: No snippet data provided for imvara");
        return;
    }

    // The cookie reaches curl as configuration on a pipe and the snippet on standard input, so
    // neither shows in the process list and "@" at the start of a snippet means nothing.
    ChildProcessOptions curlOptions;
    curlOptions.input = snippetData;
    // Error text from curl joins the status code in the output, so a transfer that reports an
    // error does not compare equal to "200".
    curlOptions.mergeStderr = true;
    curlOptions.configFd = kCurlConfigFd;
    // If this text exceeds kMaxConfigText, curl is not started and its output stays empty.
    curlOptions.configText =
        "cookie = " + QuoteForCurlConfig(settings.cookieName + "=" + token) + "\n";
    // The -K path must name the descriptor set in configFd. With -o taking the reply body,
    // standard output carries just the status code from -w. --data-binary sends the snippet with
    // its line breaks intact.
    ChildProcessResult curl =
        RunChildProcess({"curl", "-K", "/dev/fd/" + std::to_string(kCurlConfigFd), "-w",
                         "%{http_code}", "-sS", "-XPOST", "-H", "Content-type: text/plain",
                         "--data-binary", "@-", "-o", imageFile, "--url", address},
                        curlOptions);

    // Either test is enough. A 120-byte file counts as an image when the output is "200", while
    // the same file with "404" goes on to the error handling below.
    if (GetFileSize(imageFile) > 499 || curl.output == "200") {
        Log::Info("Image Rendered to \"" + imageFile + "\"");
        return;
    }

    // The file now holds the service's reply instead of an image, since curl stores whatever body
    // arrives.
    std::string reply = ReadFileToString(imageFile);
    JsonDocument document;
    document.Parse(reply.c_str(), reply.size());
    // An empty reply also lands here, because RapidJSON treats an empty document as a parse error.
    if (document.HasParseError()) {
        WriteLine("Error: Invalid JSON returned from imvara: " +
                  JSONParseErrorText(document.GetParseError()));
    } else {
        WriteLine("Imvara Error: " + ParseJSONString(document, "message") + " : " +
                  ParseJSONString(document, "error"));
    }
    // Removed so that an error reply is not left behind under the image's name.
    DeleteFile(imageFile);
}
