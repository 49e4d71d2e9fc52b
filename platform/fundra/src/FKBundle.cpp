/*
 * Reads a bundle directory's Info.plist and cuts property lists down to chosen keys. Nothing read
 * is kept here, so each call goes back to the file or data it is given. An empty value stands for
 * a list that could not be read.
 */
#include "fundra/FKBundle.h"

#include <sys/stat.h>

#include "fundra/FKPropertyListSerialization.h"

const char* const FKBundleInfoPlistURLKey = "BFBundleInfoPlistURL";

namespace {
FKValue keepKeys(const FKValue& value, const std::vector<std::string>& keys) {
    const FKDictionary* d = value.asDictionary();
    // A top-level value that is not a dictionary has no keys to filter and is returned whole.
    if (!d) return value;
    FKDictionary kept;
    for (const auto& key : keys) {
        auto found = d->find(key);
        // Absent keys are skipped, and a key listed twice is added once because emplace keeps the
        // first entry.
        if (found != d->end()) kept.emplace(found->first, found->second);
    }
    return FKValue(kept);
}
}  // namespace

FKValue FKBundle::infoDictionary() const {
    std::string path = url_->path() + "/Info.plist";
    FKValue v = FKPropertyListReadFile(path);
    if (!v.isDictionary()) return FKValue();
    FKDictionary d = *v.asDictionary();
    // Set on a copy after reading, so it replaces an entry of the same name in the file; the value
    // is the path as a string.
    d[FKBundleInfoPlistURLKey] = FKValue(path);
    return FKValue(d);
}

std::shared_ptr<FKBundle> _BFBundleCreateWithURLUncached(const FKURLPtr& url) {
    struct stat st;
    if (!url || ::stat(url->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    return std::make_shared<FKBundle>(url);
}

FKValue _BFBundleCreateFilteredInfoPlist(const std::shared_ptr<FKBundle>& bundle,
                                         const std::vector<std::string>& keys) {
    if (!bundle) return FKValue();
    // The file is read directly rather than through infoDictionary, so the added path entry is not
    // part of the result.
    FKValue v = FKPropertyListReadFile(bundle->bundleURL()->path() + "/Info.plist");
    return v.isNone() ? v : keepKeys(v, keys);
}

FKValue _BFPropertyListCreateFiltered(const FKData& data, const std::vector<std::string>& keys,
                                      FKErrorPtr* error) {
    FKValue v = FKPropertyListSerialization::propertyListWithData(data, nullptr, error);
    return v.isNone() ? v : keepKeys(v, keys);
}
