/*
 * Holds a file path and a directory flag; trailing slashes are stripped on construction, so
 * afterwards the flag alone tells a directory. Deriving a URL builds a new object through the
 * factory and leaves this one unchanged.
 */
#include "fundra/FKURL.h"

#include "fundra/FKKeyedArchiver.h"

const char* const FKURLClassName = "FKURL";

namespace {
const bool gRegistered = (FKRegisterSecureCodingClass<FKURL>(FKURLClassName), true);

// The size check preserves the root: "/a//" becomes "/a", but "///" stops at "/".
std::string normalise(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}
}  // namespace

FKURL::FKURL(std::string path, bool isDirectory)
    : path_(normalise(std::move(path))), isDirectory_(isDirectory) {
    (void)gRegistered;
}

FKURLPtr FKURL::fileURLWithPath(const std::string& path, bool isDirectory) {
    return std::make_shared<const FKURL>(path, isDirectory);
}

FKURLPtr FKURL::fileURLWithPath(const std::string& path) {
    // The slash has to be examined here, because the constructor strips it.
    return fileURLWithPath(path, !path.empty() && path.back() == '/');
}

std::string FKURL::lastPathComponent() const {
    if (path_ == "/") return "/";
    size_t slash = path_.rfind('/');
    return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

FKURLPtr FKURL::URLByAppendingPathComponent(const std::string& component, bool isDirectory) const {
    std::string joined = path_;
    if (joined.empty() || joined.back() != '/') joined += '/';
    // Leading slashes of the component are dropped, so "/a" plus "//b" gives "/a/b". An empty
    // component gives "/a" again once the constructor has normalised it.
    size_t start = component.find_first_not_of('/');
    joined += start == std::string::npos ? std::string() : component.substr(start);
    return fileURLWithPath(joined, isDirectory);
}

FKURLPtr FKURL::URLByDeletingLastPathComponent() const {
    size_t slash = path_.rfind('/');
    // A relative path without a slash has the current directory as its parent.
    if (slash == std::string::npos) return fileURLWithPath(".", true);
    return fileURLWithPath(slash == 0 ? "/" : path_.substr(0, slash), true);
}

std::string FKURL::description() const {
    std::string text = "file://" + path_;
    if (isDirectory_ && path_ != "/") text += "/";
    return text;
}

bool FKURL::isEqual(const FKObject& other) const {
    auto* url = dynamic_cast<const FKURL*>(&other);
    return url && url->path_ == path_ && url->isDirectory_ == isDirectory_;
}

void FKURL::encodeWithCoder(FKCoder& coder) const {
    coder.encodeObject(FKValue(path_), "path");
    coder.encodeBool(isDirectory_, "isDirectory");
}

std::shared_ptr<FKURL> FKURL::initWithCoder(FKDecoder& decoder) {
    FKValue path = decoder.decodeObjectOfClass(FKStringClassName, "path");
    // Archived paths must be absolute and free of NUL bytes, a stricter rule than the constructor
    // applies; otherwise decoding yields null.
    if (!path.isString() || path.asString()->empty() || path.asString()->front() != '/' ||
        path.asString()->find('\0') != std::string::npos) {
        return nullptr;
    }
    return std::make_shared<FKURL>(*path.asString(), decoder.decodeBoolForKey("isDirectory"));
}
