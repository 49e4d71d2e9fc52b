/*
 * Turns a file URL into a local path and works out the length of the audio file there.
 * loadDuration moves the work to a global queue, where durationOf decodes the URL, checks the file
 * and reads its header through libsndfile. Each step that fails ends the load with its own error,
 * and the handler is called once either way.
 */
#include "avidra/VDURLAsset.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <optional>

#include "system/Dispatch.h"

const char* const VDErrorDomain = "VDErrorDomain";

std::shared_ptr<VDURLAsset> VDURLAsset::assetWithURL(std::string url) {
    return std::make_shared<VDURLAsset>(std::move(url));
}

std::optional<std::string> VDURLAsset::localPathOfURL(const std::string& url) {
    std::string rest;
    for (const char* prefix : {"file://localhost/", "file:///"}) {
        std::string p(prefix);
        if (url.compare(0, p.size(), p) == 0) {
            rest = "/" + url.substr(p.size());
            break;
        }
    }
    if (rest.empty()) return std::nullopt;
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        // This looks at the raw character, before decoding, so a "%3F" further on becomes a
        // question mark in the path and does not end it.
        if (c == '?' || c == '#') break;
        if (c == '%') {
            auto hex = [](char h) -> int {
                if (h >= '0' && h <= '9') return h - '0';
                if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                return -1;
            };
            // A cut-off or non-hex escape rejects the whole URL. For "%2F" the sum is 2 * 16 + 15
            // = 47, a slash.
            if (i + 2 >= rest.size() || hex(rest[i + 1]) < 0 || hex(rest[i + 2]) < 0)
                return std::nullopt;
            c = char(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            // A NUL would end the C string early, and stat and sf_open would then see a shorter
            // path than the URL names.
            if (c == '\0') return std::nullopt;
            i += 2;
        }
        path += c;
    }
    return path;
}

namespace {

TBTime durationOf(const std::string& url, FKErrorPtr* error) {
    auto path = VDURLAsset::localPathOfURL(url);
    if (!path) {
        *error = FKError::make(VDErrorDomain, kVDErrorFileNotLocal,
                               "The URL does not name a local file");
        return {};
    }
    struct stat st;
    // A directory exists but is not a regular file, so it is reported as not found too.
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = FKError::make(VDErrorDomain, kVDErrorFileNotFound, "The file does not exist");
        return {};
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path->c_str(), SFM_READ, &info);
    if (!file) {
        *error =
            FKError::make(VDErrorDomain, kVDErrorNotAudio,
                          std::string("The file is not an audio file: ") + sf_strerror(nullptr));
        return {};
    }
    sf_close(file);
    if (info.samplerate <= 0 || info.frames < 0) {
        *error = FKError::make(VDErrorDomain, kVDErrorNotAudio, "The file is not an audio file");
        return {};
    }
    // A frame holds one sample per channel, so the channel count plays no part: 12000 frames at
    // 8000 Hz last 1.5 seconds.
    return TBTimeMake(info.frames, info.samplerate);
}

}  // namespace

void VDURLAsset::loadDuration(std::function<void(TBTime, FKErrorPtr)> handler) const {
    // The block copies the URL, so the asset may be destroyed before the load runs.
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0),
                   [url = url_, handler = std::move(handler)] {
                       FKErrorPtr error;
                       TBTime duration = durationOf(url, &error);
                       handler(duration, error);
                   });
}
