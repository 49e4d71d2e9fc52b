// The home store: the one file that holds the homes, users, accessories, voice endpoints and
// cloud-share invitations of a device root (or of several roots that share it), as JSON. Every
// process of a root reads it; writers change it under a file lock and replace it atomically.
//
//   { "status": 0,                               home manager status bits
//     "currentAccessory": "<UUID>", "currentUser": "<UUID>",   defaults for every root
//     "homes": [ { "id": "<UUID>", "name": "Home", "multiUserEnabled": true,
//                  "owner": "<user UUID>",
//                  "users": [ { "id": "<UUID>", "name": "Ada",
//                               "settings": { "<key path>": <value>, ... },
//                               "listeningHistory": ["<accessory UUID>", ...] } ],
//                  "accessories": [ { "id": "<UUID>", "name": "Kitchen",
//                                     "category": "speaker" | "endpoint" | "other",
//                                     "preferredMediaUser": "<user UUID>",
//                                     "preferredUserSelectionType": 1 } ] } ],
//     "removedPermanently": ["<home UUID>", ...],
//     "endpoints": ["<accessory UUID>", ...],     active voice endpoints
//     "invitations": [ { "id": "<UUID>", "container": "<container ID>", "home": "<UUID>",
//                        "state": "pending" | "accepted" | "declined" } ] }
//
// A user without "listeningHistory" has no listening-history control. Share tokens and
// acceptance tokens are never in the store: each lives in its own 0600 file in the
// "invitations" directory beside it.
//
// Which store a root uses, and the root's own current accessory and user, come from the root's
// "/etc/domvar.conf" ("store = <absolute path>", "current_accessory = <UUID>",
// "current_user = <UUID>"); the default store is "/var/db/domvar/store.json" below the root.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"

namespace domvar {

// Bounds of the store file.
inline constexpr size_t kMaxStoreBytes = 4u << 20;
inline constexpr size_t kMaxDepth = 16;
inline constexpr size_t kMaxHomes = 64;
inline constexpr size_t kMaxUsersPerHome = 256;
inline constexpr size_t kMaxAccessoriesPerHome = 1024;
inline constexpr size_t kMaxSettingsPerUser = 256;
inline constexpr size_t kMaxListEntries = 4096;
inline constexpr size_t kMaxTextBytes = 1024;

enum class AccessoryCategory { Other, Speaker, Endpoint };

struct UserRecord {
    FKUUID id;
    std::string name;
    FKDictionary settings;  // key path -> value (booleans, numbers, strings)
    std::optional<std::vector<FKUUID>> listeningHistory;
    bool operator==(const UserRecord&) const = default;
};

struct AccessoryRecord {
    FKUUID id;
    std::string name;
    AccessoryCategory category = AccessoryCategory::Other;
    std::optional<FKUUID> preferredMediaUser;
    int64_t preferredUserSelectionType = 0;
    bool operator==(const AccessoryRecord&) const = default;
};

struct HomeRecord {
    FKUUID id;
    std::string name;
    bool multiUserEnabled = false;
    std::optional<FKUUID> owner;
    std::vector<UserRecord> users;
    std::vector<AccessoryRecord> accessories;
    bool operator==(const HomeRecord&) const = default;
};

enum class InvitationState { Pending, Accepted, Declined };

struct InvitationRecord {
    FKUUID id;
    std::string container;
    std::optional<FKUUID> home;
    InvitationState state = InvitationState::Pending;
    bool operator==(const InvitationRecord&) const = default;
};

struct StoreState {
    uint64_t status = 0;
    std::optional<FKUUID> currentAccessory;
    std::optional<FKUUID> currentUser;
    std::vector<HomeRecord> homes;
    std::vector<FKUUID> removedPermanently;
    std::vector<FKUUID> endpoints;
    std::vector<InvitationRecord> invitations;
    bool operator==(const StoreState&) const = default;

    const HomeRecord* home(const FKUUID& id) const;
    HomeRecord* home(const FKUUID& id);
    AccessoryRecord* accessory(const FKUUID& id);
};

// Parses store text; nothing with a clear error when it is malformed or out of bounds.
std::optional<StoreState> parseStore(const char* bytes, size_t length, FKErrorPtr* error);
// The store as JSON text (pretty when asked).
std::string serializeStore(const StoreState& state, bool pretty = true);

// Paths and the root's own settings.
std::string storePath();
std::string invitationsDirectory();
std::optional<FKUUID> configuredCurrentAccessory();
std::optional<FKUUID> configuredCurrentUser();

// Reads the store file. A missing file is an empty store; a malformed one fails.
std::optional<StoreState> readStore(FKErrorPtr* error);
// Changes the store under its file lock and replaces it atomically; the change sees the
// current contents (an empty store when there is none). A malformed store on disk fails the
// write rather than being overwritten unless `replaceMalformed`.
bool modifyStore(const std::function<bool(StoreState&)>& change, FKErrorPtr* error,
                 bool replaceMalformed = false);
// The same change on the store's text (the current text, or an empty store's); the new text is
// checked before it replaces the store.
bool modifyStoreText(const std::function<bool(std::string& text, FKErrorPtr* error)>& change,
                     FKErrorPtr* error);
// Writes raw text as the store under the lock (fixtures and tools; the text is checked first
// unless `unchecked`).
bool writeStoreText(const std::string& text, FKErrorPtr* error, bool unchecked = false);

// Secrets of invitations, each in a 0600 file of a 0700 directory.
bool writeSecret(const FKUUID& invitation, const char* kind, const FKData& secret,
                 FKErrorPtr* error);
std::optional<FKData> readSecret(const FKUUID& invitation, const char* kind);

// The error domain of the home framework.
extern const char* const DVErrorDomain;  // "DVErrorDomain"
enum : int64_t {
    DVErrorStoreMalformed = 1,
    DVErrorStoreUnavailable = 2,
    DVErrorNotFound = 3,
    DVErrorRefused = 4,
    DVErrorInvalidArgument = 5,
};

}  // namespace domvar
