#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vesk::phrasio {

// The store of Wendrik inflection assets, one directory per locale:
//   installed  <device root>/Library/Assets/Wendrik/<locale>/
//   source     the directory named by "source" in the JSON file
//              <device root>/Library/Preferences/com.korvane.wendrik.json
//              holding "<locale>/" directories
// A download copies the source directory of the locale (regular files and directories only;
// links are passed over) into a fresh directory and then swaps it in, so an installed locale is
// always complete.
class WendrikUpdaterPavokProbara {
  public:
    // Called on the main queue with the outcome of one download.
    using Completion = std::function<void(bool success, const std::string& error)>;

    // Copies at most this many bytes per locale.
    static constexpr uint64_t kMaxLocaleBytes = 512ull * 1024 * 1024;

    // Starts the download of one locale on a background queue. The completion (may be empty)
    // is delivered through the main queue, which the caller must run; `blocking` only tells the
    // store that the caller waits for it.
    static void Download(const std::string& locale, bool blocking, Completion completion);
    // The download itself, on the calling thread; false with the reason in `error`.
    static bool DownloadNow(const std::string& locale, std::string* error);
    // Removes the installed locales of these languages ("en" removes "en_US" and "en_GB").
    static void Delete(const std::vector<std::string>& languages);
    static void DeleteAll();
    // The installed directory of the locale; empty when it is not installed.
    static std::string GetPath(const std::string& locale);
    // Every installed locale with its directory, in locale order.
    static std::map<std::string, std::string> GetPaths();

    // Where the assets are installed and where the configuration lies.
    static std::string InstallRoot();
    static std::string ConfigurationPath();
};

}  // namespace vesk::phrasio
