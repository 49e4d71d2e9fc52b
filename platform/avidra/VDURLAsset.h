// A media asset of a local audio file, read with libsndfile (WAV and the other formats it knows).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fundra/FKError.h"
#include "timbrel/TBTime.h"

// Domain of load errors: kVDErrorFileNotLocal (a URL that names no local file),
// kVDErrorFileNotFound, kVDErrorNotAudio (a file that is no audio file libsndfile reads).
extern const char* const VDErrorDomain;  // "VDErrorDomain"
enum : int64_t {
    kVDErrorFileNotLocal = -11800,
    kVDErrorFileNotFound = -11829,
    kVDErrorNotAudio = -11828,
};

class VDURLAsset {
  public:
    static std::shared_ptr<VDURLAsset> assetWithURL(std::string url);

    const std::string& URL() const { return url_; }
    // Loads the duration on a worker thread; the handler gets it, or the load's error.
    void loadDuration(std::function<void(TBTime duration, FKErrorPtr error)> handler) const;

    // The local path of a "file:" URL ("file:///p" or "file://localhost/p", percent escapes
    // decoded), or nothing.
    static std::optional<std::string> localPathOfURL(const std::string& url);

    explicit VDURLAsset(std::string url) : url_(std::move(url)) {}

  private:
    std::string url_;
};
