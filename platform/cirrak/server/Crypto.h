// Sealing with AES-256-GCM (OpenSSL libcrypto), random bytes and digests, and the per-account
// key files of the key directory beside the cloud file ("<cloud file>.d/keys/", 0700; one file
// of 32 random bytes per account, 0600, named by a digest of the account name).
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fundra/FKFileSignature.h"
#include "fundra/FKValue.h"

namespace cirrak {

using Key = std::array<uint8_t, 32>;

FKData randomBytes(size_t n);
Key randomKey();
// Lower-case hex of the SHA-256 digest.
std::string sha256Hex(const void* bytes, size_t length);
inline std::string sha256Hex(const FKData& d) {
    return sha256Hex(d.data(), d.size());
}
inline std::string sha256Hex(const std::string& s) {
    return sha256Hex(s.data(), s.size());
}
std::string hex(const FKData& d);

// nonce (12) | ciphertext | tag (16), bound to `aad`.
FKData seal(const Key& key, const std::string& aad, const FKData& plaintext);
// Nothing when the data is malformed, was sealed under another key or for another `aad`.
std::optional<FKData> open(const Key& key, const std::string& aad, const FKData& sealed);

class KeyStore {
  public:
    explicit KeyStore(std::string directory) : dir_(std::move(directory)) {}
    // The account's key, made when `create` and missing. Nothing when unreadable. A key read
    // once is kept while its file stays the same one (a lost identity replaces the file).
    std::optional<Key> accountKey(const std::string& account, bool create) const;
    // Replaces the account's key with a new one (what a lost identity looks like).
    bool replaceAccountKey(const std::string& account) const;
    std::string pathFor(const std::string& account) const;

  private:
    struct Known {
        std::string path;
        FKFileSignature signature;
        uint64_t watchStamp = 0;  // FKFileChanges' stamp when the file was last seen the same
        Key key{};
    };
    std::optional<Key> read(const std::string& account) const;

    std::string dir_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, Known> known_;
};

}  // namespace cirrak
