// The device media library of one store user.
//
// Fixture: "/etc/sonvaro/library.json" below the device root (at most 1 MiB): per account
// directory identifier an array of items, each an object of item properties (strings, numbers
// and booleans), for example
//   {"<QXID>": [{"title": "Song", "hasNonPurgeableAsset": true},
//               {"title": "Hidden", "hasNonPurgeableAsset": true, "systemFiltered": true}]}
// Items marked "systemFiltered" are left out by the library's own (system) filter predicates.
// An account without an entry has an empty library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fundra/FKValue.h"
#include "melvracloud/MWUserIdentity.h"

// Item property names.
extern const char* const SNMediaItemPropertyHasNonPurgeableAsset;  // "hasNonPurgeableAsset"
extern const char* const SNMediaItemPropertyTitle;                 // "title"

class SNMediaLibrary {
  public:
    // deviceMediaLibraryWithUserIdentity:
    static std::shared_ptr<const SNMediaLibrary> deviceMediaLibraryWithUserIdentity(
        std::shared_ptr<const MWUserIdentity> identity);
    const std::shared_ptr<const MWUserIdentity>& userIdentity() const { return identity_; }

    // The library's items as the fixture holds them (bounded: at most 100000).
    std::vector<FKDictionary> allItems() const;

  private:
    std::shared_ptr<const MWUserIdentity> identity_;
};
