// The device root and the small "key = value" configuration files below it.

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "Runtime.h"
#include "fundra/DeviceRoot.h"

namespace nsys {

namespace {

// One parsed file, stored with the stat fields it was read under. configValues stats the file,
// compares those fields with the entry for its path and calls load only when they differ;
// configValue and configBool look keys up in the map it returns. That map is shared and const, so
// a reload replaces the pointer and leaves callers with the snapshot they already hold.
struct CachedFile {
    struct timespec mtime {};
    // No real file has size -1, so a new or reset entry fails the comparison and is loaded, even
    // when the file is empty.
    off_t size = -1;
    ino_t inode = 0;
    std::shared_ptr<const ConfigValues> values = std::make_shared<const ConfigValues>();
};

struct ConfigCache {
    std::mutex mutex;
    std::map<std::string, CachedFile, std::less<>> files;
};
NoDestroy<ConfigCache> gConfig;

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Splits at the first '=', so "a = b=c" gives key "a" and value "b=c". A '#' anywhere cuts the
// line, a repeated key keeps its last value, and reading stops after 10000 lines.
void load(const std::string& path, CachedFile& file) {
    auto values = std::make_shared<ConfigValues>();
    std::ifstream in(path);
    std::string line;
    int lines = 0;
    while (std::getline(in, line) && ++lines <= 10000) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq));
        if (key.empty()) continue;
        (*values)[key] = trim(line.substr(eq + 1));
    }
    file.values = std::move(values);
}

}  // namespace

std::string devicePath(std::string_view platformPath) {
    return FKDevicePath(platformPath);
}

bool makeDirectories(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    // Starting at 1 keeps a leading '/' from giving an empty prefix: "/a/b" makes "/a", then
    // "/a/b".
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string prefix = path.substr(0, i);
            if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
        }
    }
    // EEXIST is also reported for a plain file, so the final path must still prove to be a
    // directory.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string configValue(std::string_view platformPath, std::string_view key) {
    auto values = configValues(platformPath);
    auto it = values->find(key);
    return it == values->end() ? std::string() : it->second;
}

std::shared_ptr<const ConfigValues> configValues(std::string_view platformPath) {
    std::string path = devicePath(platformPath);
    struct stat st {};
    // The stat comes before the read: if the file changes in between, the entry keeps the older
    // stamp and the next call loads again.
    bool exists = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    ConfigCache& cache = gConfig.get();
    std::lock_guard<std::mutex> lock(cache.mutex);
    CachedFile& file = cache.files[path];
    if (!exists) {
        file = CachedFile{};
        return file.values;
    }
    if (file.size != st.st_size || file.inode != st.st_ino ||
        file.mtime.tv_sec != st.st_mtim.tv_sec || file.mtime.tv_nsec != st.st_mtim.tv_nsec) {
        load(path, file);
        file.size = st.st_size;
        file.inode = st.st_ino;
        file.mtime = st.st_mtim;
    }
    return file.values;
}

bool configBool(std::string_view platformPath, std::string_view key, bool fallback) {
    std::string v = configValue(platformPath, key);
    if (v.empty()) return fallback;
    // std::tolower is undefined for negative values, hence the cast to unsigned char.
    for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v == "1" || v == "yes" || v == "true" || v == "on") return true;
    if (v == "0" || v == "no" || v == "false" || v == "off") return false;
    return fallback;
}

void configForget() {
    ConfigCache& cache = gConfig.get();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.files.clear();
}

}  // namespace nsys
