/*
 * Hands out values of a configuration bag lazily: the bag and its value objects only record names,
 * and the property list is loaded when valueWithError runs. Neither object keeps what was loaded,
 * so a second call loads the list again. The names are checked first, then the read is journaled,
 * the list loaded, the key looked up and its kind compared; the first step that fails ends the
 * call with an empty value and an error. The testing functions work on the same bag and journal
 * files.
 */
#include "korvanemediaservices/QSVBag.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "fundra/DeviceRoot.h"
#include "fundra/FKPropertyListSerialization.h"
#include "fundra/FKStandInFiles.h"
#include "korvanemediaservices/KorvaneMediaServicesTesting.h"

namespace {

std::atomic<bool> gPreferEphemeral{false};

// The profile and version become parts of one file name, so a slash would name another directory
// and a null byte would cut the path short. With both at 100 bytes, the name is 100 + 1 + 100 + 6
// = 207 bytes, below the usual limit of 255.
bool namePart(const std::string& s) {
    if (s.empty() || s.size() > 100 || s == "." || s == "..") return false;
    for (char c : s)
        if (c == '/' || c == '\0') return false;
    return true;
}

std::string bagPath(const std::string& profile, const std::string& version) {
    return FKDevicePath("/var/db/korvanemediaservices/bags/" + profile + "-" + version + ".plist");
}

std::string journalPath() {
    return FKDevicePath("/var/db/korvanemediaservices/reads.log");
}

// Best effort: a journal that cannot be opened does not fail the read of the bag. The line and its
// newline go out in one appending write, so that lines from several writers do not overwrite each
// other.
void journal(const std::string& line) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(journalPath()).parent_path(),
                                        ignored);
    int fd =
        ::open(journalPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::string l = line + "\n";
    (void)!::write(fd, l.data(), l.size());
    ::close(fd);
}

}  // namespace

std::shared_ptr<QSVProcessInfo> QSVProcessInfo::initWithBundleIdentifier(const std::string& id) {
    auto info = std::make_shared<QSVProcessInfo>();
    info->bundleIdentifier_ = id;
    return info;
}

void QSVEphemeralDefaults::setPreferEphemeralURLSessions(bool prefer) {
    gPreferEphemeral = prefer;
}
bool QSVEphemeralDefaults::preferEphemeralURLSessions() {
    return gPreferEphemeral;
}

std::shared_ptr<QSVBag> QSVBag::bagForProfile(const std::string& profile,
                                              const std::string& profileVersion,
                                              const std::shared_ptr<QSVProcessInfo>& processInfo) {
    auto bag = std::make_shared<QSVBag>();
    bag->profile_ = profile;
    bag->version_ = profileVersion;
    bag->processInfo_ = processInfo;
    return bag;
}

std::shared_ptr<QSVBagValue> QSVBag::boolForKey(const std::string& key) const {
    // The constructor is private and open to QSVBag as a friend, which make_shared is not, hence
    // the plain new.
    return std::shared_ptr<QSVBagValue>(
        new QSVBagValue(profile_, version_, key, QSVBagValue::Kind::Bool));
}

std::shared_ptr<QSVBagValue> QSVBag::integerForKey(const std::string& key) const {
    return std::shared_ptr<QSVBagValue>(
        new QSVBagValue(profile_, version_, key, QSVBagValue::Kind::Integer));
}

FKValue QSVBagValue::valueWithError(FKErrorPtr* error) const {
    if (!namePart(profile_) || !namePart(version_)) {
        FKSetError(error, FKError::make(QSVBagErrorDomain, QSVBagErrorBadProfile,
                                        "The profile cannot name a bag."));
        return FKValue();
    }
    // Journaled before the file is opened, so reads of a missing bag or key leave a line too; a
    // bad profile or version leaves none.
    journal(profile_ + " " + version_ + " " + key_);
    FKErrorPtr readError;
    FKValue bag = FKPropertyListReadFile(bagPath(profile_, version_), &readError);
    if (!bag.asDictionary()) {
        FKSetError(error,
                   FKError::make(QSVBagErrorDomain, QSVBagErrorNoBag,
                                 "The bag for " + profile_ + " is not available.", readError));
        return FKValue();
    }
    FKValue v = bag.objectForKey(key_);
    if (v.isNone()) {
        FKSetError(error, FKError::make(QSVBagErrorDomain, QSVBagErrorNoValue,
                                        "The bag has no value for " + key_ + "."));
        return FKValue();
    }
    // Kinds are compared without conversion: an integer 1 is refused for boolForKey, and true is
    // refused for integerForKey. Both signed and unsigned integers count as integers.
    bool ok = kind_ == Kind::Bool
                  ? v.kind() == FKValueKind::Boolean
                  : (v.kind() == FKValueKind::Integer || v.kind() == FKValueKind::UnsignedInteger);
    if (!ok) {
        FKSetError(error, FKError::make(QSVBagErrorDomain, QSVBagErrorWrongKind,
                                        "The bag's value for " + key_ + " is of another kind."));
        return FKValue();
    }
    return v;
}

bool QSVTestingWriteBag(const std::string& profile, const std::string& version,
                        const FKValue& values) {
    // An empty value deletes the bag's file, and the result is true whether or not one existed.
    if (values.isNone()) {
        std::error_code ignored;
        std::filesystem::remove(bagPath(profile, version), ignored);
        return true;
    }
    return FKPropertyListWriteFile(bagPath(profile, version), values, FKPropertyListFormat::XML);
}

std::vector<std::string> QSVTestingReads() {
    return FKReadLines(journalPath());
}

void QSVTestingClearReads() {
    std::error_code ignored;
    std::filesystem::remove(journalPath(), ignored);
}
