/*
 * Seals and opens byte strings with AES-256-GCM, makes random bytes and SHA-256 digests, and keeps
 * one key file per account. seal and open share one layout and go through begin, which keeps the
 * current thread's cipher context keyed between calls. KeyStore writes a key file beside its final
 * path and moves it in place, and keeps the keys it has read in memory under a mutex until the
 * file's watch stamp and signature show another file.
 */
#include "cirrak/server/Crypto.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "fundra/FKFileChanges.h"

namespace cirrak {

FKData randomBytes(size_t n) {
    FKData out(n);
    if (n && RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
        // The kernel's generator as a fallback.
        int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            size_t got = 0;
            while (got < n) {
                ssize_t r = ::read(fd, out.data() + got, n - got);
                if (r <= 0) break;
                got += static_cast<size_t>(r);
            }
            ::close(fd);
        }
    }
    return out;
}

Key randomKey() {
    FKData d = randomBytes(32);
    Key k{};
    std::memcpy(k.data(), d.data(), 32);
    return k;
}

std::string hex(const FKData& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(d.size() * 2);
    for (uint8_t b : d) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string sha256Hex(const void* bytes, size_t length) {
    FKData digest(SHA256_DIGEST_LENGTH);
    SHA256(static_cast<const unsigned char*>(bytes), length, digest.data());
    return hex(digest);
}

namespace {
struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;
constexpr size_t kNonce = 12, kTag = 16;

// The cipher is fetched once, and each thread keeps one context for sealing and one for
// opening: the first use sets its cipher and key, a later one with the same key only sets the
// nonce, so that the key schedule is not worked out again for every value.
const EVP_CIPHER* gcm() {
    static const EVP_CIPHER* cipher = [] {
        const EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        return c ? c : EVP_aes_256_gcm();
    }();
    return cipher;
}
// keyed says that key is loaded in ctx; the two change together in begin.
struct ThreadCipher {
    Ctx ctx{EVP_CIPHER_CTX_new()};
    bool keyed = false;
    Key key{};
};
// Starts an operation with `key` and `nonce`; nothing when the context cannot be had.
EVP_CIPHER_CTX* begin(ThreadCipher& t, bool encrypt, const Key& key, const uint8_t* nonce) {
    if (!t.ctx) return nullptr;
    bool same = t.keyed && t.key == key;
    // Cleared until the init succeeds, so that after a failure the next call loads the key again
    // and does not rely on a half-set context.
    t.keyed = false;
    // A context that has its cipher gets null here, which keeps the cipher and, with a null key,
    // the key schedule too.
    const EVP_CIPHER* cipher = EVP_CIPHER_CTX_get0_cipher(t.ctx.get()) ? nullptr : gcm();
    if (EVP_CipherInit_ex(t.ctx.get(), cipher, nullptr, same ? nullptr : key.data(), nonce,
                          encrypt ? 1 : 0) != 1)
        return nullptr;
    t.keyed = true;
    t.key = key;
    return t.ctx.get();
}
}  // namespace
// The result is 28 bytes longer than the plaintext: a 32-byte zone key gives 12 + 32 + 16 = 60.
// Failure gives an empty result, which a sealed value cannot be, since even empty plaintext gives
// 28 bytes.
FKData seal(const Key& key, const std::string& aad, const FKData& plaintext) {
    FKData out = randomBytes(kNonce);
    thread_local ThreadCipher sealing;
    EVP_CIPHER_CTX* ctx = begin(sealing, true, key, out.data());
    int len = 0;
    if (!ctx) return {};
    if (EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) != 1)
        return {};
    out.resize(kNonce + plaintext.size() + kTag);
    if (EVP_EncryptUpdate(ctx, out.data() + kNonce, &len, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1)
        return {};
    int fin = 0;
    if (EVP_EncryptFinal_ex(ctx, out.data() + kNonce + len, &fin) != 1) return {};
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTag,
                            out.data() + kNonce + plaintext.size()) != 1)
        return {};
    return out;
}

std::optional<FKData> open(const Key& key, const std::string& aad, const FKData& sealed) {
    // Below 28 bytes there is no room for nonce and tag and n would wrap around; the 64 MiB
    // ceiling keeps the length within an int.
    if (sealed.size() < kNonce + kTag || sealed.size() > (64u << 20)) return std::nullopt;
    size_t n = sealed.size() - kNonce - kTag;
    thread_local ThreadCipher opening;
    EVP_CIPHER_CTX* ctx = begin(opening, false, key, sealed.data());
    int len = 0;
    if (!ctx) return std::nullopt;
    if (EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) != 1)
        return std::nullopt;
    FKData out(n);
    if (EVP_DecryptUpdate(ctx, out.data(), &len, sealed.data() + kNonce, static_cast<int>(n)) != 1)
        return std::nullopt;
    FKData tag(sealed.end() - kTag, sealed.end());
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1) return std::nullopt;
    int fin = 0;
    // The tag is checked here, so out must not be used before this call succeeds.
    if (EVP_DecryptFinal_ex(ctx, out.data() + len, &fin) != 1) return std::nullopt;
    return out;
}

std::string KeyStore::pathFor(const std::string& account) const {
    // Sixteen bytes of the digest, as 32 hex digits, make a file name of fixed length whatever
    // characters the account name holds.
    return dir_ + "/" + sha256Hex("account:" + account).substr(0, 32) + ".key";
}

namespace {

bool ensureDir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    return std::filesystem::is_directory(dir, ec);
}

// Writes a new key beside `path` and moves it in; with `replace` false an existing key wins.
bool writeKey(const std::string& path, const Key& key, bool replace) {
    // Process ID and random suffix keep writers apart, and O_EXCL refuses a name already taken.
    std::string tmp = path + ".new-" + std::to_string(::getpid()) + "-" + hex(randomBytes(4));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok =
        ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (ok)
        ok = replace ? ::rename(tmp.c_str(), path.c_str()) == 0
                     : (::link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST);
    ::unlink(tmp.c_str());
    return ok;
}

}  // namespace

std::optional<Key> KeyStore::read(const std::string& account) const {
    std::string path;
    uint64_t watchStamp = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = known_.find(account);
        path = it != known_.end() ? it->second.path : pathFor(account);
        // Taken before the file is looked at, so that a change after the look moves it.
        watchStamp = FKFileChanges::stamp(path);
        if (it != known_.end() && watchStamp != 0 && watchStamp == it->second.watchStamp)
            return it->second.key;
        // The stamp moved or is zero, but the file is still the same one: the key stands and the
        // new stamp is stored for the next look.
        if (it != known_.end() && FKFileSignature::ofPath(path) == it->second.signature) {
            it->second.watchStamp = watchStamp;
            return it->second.key;
        }
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    Known k;
    k.path = path;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 &&
              ::read(fd, k.key.data(), k.key.size()) == static_cast<ssize_t>(k.key.size());
    ::close(fd);
    if (!ok) return std::nullopt;
    // Taken from the open descriptor, so it belongs to the very file the key was read from.
    k.signature = FKFileSignature::of(st);
    k.watchStamp = watchStamp;
    std::lock_guard<std::mutex> lock(mutex_);
    known_[account] = k;
    return k.key;
}

std::optional<Key> KeyStore::accountKey(const std::string& account, bool create) const {
    if (auto k = read(account)) return k;
    if (!create || !ensureDir(dir_)) return std::nullopt;
    // The new key is read back, not returned directly, because another process may have placed its
    // own first; both then use the stored one.
    if (!writeKey(pathFor(account), randomKey(), false)) return std::nullopt;
    return read(account);
}

bool KeyStore::replaceAccountKey(const std::string& account) const {
    return ensureDir(dir_) && writeKey(pathFor(account), randomKey(), true);
}

}  // namespace cirrak
