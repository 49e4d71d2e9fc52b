/*
 * Installs, lists and removes per-locale asset directories below one install root. A download
 * reads the source directory from the JSON configuration, copies the locale's tree into a staging
 * directory under a byte budget, and then puts it in place by renaming. Download runs DownloadNow
 * on a background queue and reports through the main queue. No state is kept in memory: lookups
 * and deletions look at the directories on disk at each call, and both deletions work from the
 * GetPaths listing.
 */
#include "phrasio/wendrik/WendrikUpdaterPavokProbara.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "fundra/DeviceRoot.h"
#include "phrasio/DeleteDirTree.h"
#include "phrasio/Files.h"
#include "phrasio/Log.h"
#include "phrasio/Paths.h"
#include "phrasio/RapidJson.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"
#include "system/Dispatch.h"

namespace vesk::phrasio {

namespace fs = std::filesystem;

namespace {

std::string ConfiguredSource(std::string* error) {
    std::string text;
    // The configuration is limited to 64 KiB; a larger file is reported like a missing one.
    if (!ReadFileToString(WendrikUpdaterPavokProbara::ConfigurationPath(), text, 64 * 1024)) {
        *error = "no asset source configured in " + WendrikUpdaterPavokProbara::ConfigurationPath();
        return {};
    }
    JsonDocument parsed;
    parsed.Parse(text.c_str(), text.size());
    const rapidjson::Value& document = parsed;
    auto source = document.IsObject() ? document.FindMember("source") : document.MemberEnd();
    if (!document.IsObject() || source == document.MemberEnd() || !source->value.IsString() ||
        source->value.GetStringLength() == 0) {
        *error = "the asset configuration names no \"source\" directory";
        return {};
    }
    return source->value.GetString();
}

// Copies regular files and directories of `from` below `to`; links and other entries are
// passed over, so the copy never reaches outside the source.
bool CopyTree(const fs::path& from, const fs::path& to, uint64_t& budget, std::string* error) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) {
        *error = to.string() + ": " + ec.message();
        return false;
    }
    for (const auto& entry : fs::directory_iterator(from, ec)) {
        // The status of the entry itself is taken, without following links, so a link matches
        // neither branch below.
        auto status = entry.symlink_status(ec);
        if (ec) break;
        const fs::path target = to / entry.path().filename();
        if (fs::is_directory(status)) {
            // The budget is passed by reference, so all levels of the tree draw on one allowance.
            if (!CopyTree(entry.path(), target, budget, error)) return false;
        } else if (fs::is_regular_file(status)) {
            uint64_t size = entry.file_size(ec);
            // Comparing before subtracting keeps the unsigned budget from wrapping. With 100 bytes
            // left, a file of 60 leaves 40, and a following file of 50 is refused.
            if (ec || size > budget) {
                *error = entry.path().string() + ": too large or unreadable";
                return false;
            }
            budget -= size;
            fs::copy_file(entry.path(), target, ec);
            if (ec) break;
        }
    }
    // Also catches a source directory that could not be opened: the iterator is then at its end
    // and the loop body never ran.
    if (ec) {
        *error = from.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

std::string WendrikUpdaterPavokProbara::InstallRoot() {
    return FKDevicePath("/Library/Assets/Wendrik");
}

std::string WendrikUpdaterPavokProbara::ConfigurationPath() {
    return FKDevicePath("/Library/Preferences/com.korvane.wendrik.json");
}

bool WendrikUpdaterPavokProbara::DownloadNow(const std::string& locale, std::string* error) {
    std::string ignored;
    // Lets the code below and the helpers write a reason without testing for null.
    if (!error) error = &ignored;
    // The locale becomes a path component below, so it must be checked before any path is built
    // from it.
    if (!IsValidLocale(locale)) {
        *error = "invalid locale \"" + locale + "\"";
        return false;
    }
    const std::string source = ConfiguredSource(error);
    if (source.empty()) return false;
    const fs::path from = fs::path(source) / locale;
    std::error_code ec;
    // Links are not followed here either: a locale directory that is itself a link is refused, as
    // is a missing one.
    if (!fs::is_directory(fs::symlink_status(from, ec))) {
        *error = "no assets for " + locale + " in " + source;
        return false;
    }
    const fs::path root = InstallRoot();
    // Staging and old directories lie beside the installed one, so the swap needs only renames
    // within the same parent directory.
    const fs::path staging = root / ("." + locale + ".download");
    const fs::path installed = root / locale;
    const fs::path old = root / ("." + locale + ".old");
    // Remains of an interrupted download must go first: copy_file fails on a target that exists,
    // and stale files would otherwise end up in the new copy.
    DeleteDirTree(staging.string());
    uint64_t budget = kMaxLocaleBytes;
    if (!CopyTree(from, staging, budget, error)) {
        DeleteDirTree(staging.string());
        return false;
    }
    // Swap the complete copy in; the old assets go only once the new ones are in place.
    DeleteDirTree(old.string());
    // A directory cannot be renamed onto one that has content, so the installed copy is moved
    // aside first. On a first install there is nothing to move.
    if (fs::exists(installed, ec)) fs::rename(installed, old, ec);
    if (!ec) fs::rename(staging, installed, ec);
    if (ec) {
        *error = installed.string() + ": " + ec.message();
        // Puts the old assets back if they were moved but the new ones did not arrive. The message
        // is built before this because the rename reuses ec.
        if (!fs::exists(installed) && fs::exists(old)) fs::rename(old, installed, ec);
        DeleteDirTree(staging.string());
        return false;
    }
    DeleteDirTree(old.string());
    return true;
}

void WendrikUpdaterPavokProbara::Download(const std::string& locale, bool blocking,
                                          Completion completion) {
    Log::Debug("Wendrik download of " + locale + (blocking ? " (blocking)" : ""));
    // The block holds its own copies of the locale and the completion, since it can run after the
    // caller has returned.
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                   [locale, completion = std::move(completion)]() {
                       std::string error;
                       bool ok = DownloadNow(locale, &error);
                       if (!ok) Log::Error("Wendrik download of " + locale + " failed: " + error);
                       if (!completion) return;
                       dispatch_async(dispatch_get_main_queue(),
                                      [completion, ok, error]() { completion(ok, error); });
                   });
}

void WendrikUpdaterPavokProbara::Delete(const std::vector<std::string>& languages) {
    for (const auto& [locale, path] : GetPaths()) {
        for (const auto& language : languages) {
            // Only the installed name is reduced to its language: "EN" removes en_US, but "en_US"
            // as an argument matches nothing.
            if (StringToLower(GetLocaleLanguage(locale)) == StringToLower(language)) {
                DeleteDirTree(path);
                // One match is enough; a language listed twice must not delete the same tree
                // again.
                break;
            }
        }
    }
}

void WendrikUpdaterPavokProbara::DeleteAll() {
    for (const auto& [locale, path] : GetPaths()) DeleteDirTree(path);
}

std::string WendrikUpdaterPavokProbara::GetPath(const std::string& locale) {
    if (!IsValidLocale(locale)) return {};
    // The name is used as spelled, so "en-GB" does not find a directory called "en_GB".
    const std::string path = JoinPath(InstallRoot(), locale);
    return DirExists(path) ? path : std::string();
}

std::map<std::string, std::string> WendrikUpdaterPavokProbara::GetPaths() {
    std::map<std::string, std::string> paths;
    for (const auto& name : ListDir(InstallRoot())) {
        // Entries whose names are not locales are passed over, so DeleteAll leaves them in place
        // too.
        if (!IsValidLocale(name)) continue;
        const std::string path = JoinPath(InstallRoot(), name);
        if (DirExists(path)) paths[name] = path;
    }
    return paths;
}

}  // namespace vesk::phrasio
