// Bundles: a directory with an "Info.plist" information dictionary. Bundles made without caching
// read the file on every request. The filtered forms keep only the top-level keys asked for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKURL.h"
#include "fundra/FKValue.h"

extern const char* const FKBundleInfoPlistURLKey;  // "BFBundleInfoPlistURL"

class FKBundle {
  public:
    explicit FKBundle(FKURLPtr url) : url_(std::move(url)) {}
    const FKURLPtr& bundleURL() const { return url_; }
    // The information dictionary with "BFBundleInfoPlistURL" (the file's path) added, or
    // nothing when the file is missing or holds no dictionary.
    FKValue infoDictionary() const;

  private:
    FKURLPtr url_;
};

// A bundle of the directory, without caching; nothing when the URL names no directory.
std::shared_ptr<FKBundle> _BFBundleCreateWithURLUncached(const FKURLPtr& url);
// The bundle's information dictionary with only the given top-level keys.
FKValue _BFBundleCreateFilteredInfoPlist(const std::shared_ptr<FKBundle>& bundle,
                                         const std::vector<std::string>& keys);
// Reads a property list and keeps only the given top-level keys of a dictionary (any other
// value is answered as it is).
FKValue _BFPropertyListCreateFiltered(const FKData& data, const std::vector<std::string>& keys,
                                      FKErrorPtr* error);
