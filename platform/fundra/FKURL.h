// File URLs: a path and whether it names a directory. Keyed-archivable as "FKURL", so URLs
// travel as message arguments.
#pragma once

#include <memory>
#include <string>

#include "fundra/FKObject.h"

class FKCoder;
class FKDecoder;
class FKURL;
using FKURLPtr = std::shared_ptr<const FKURL>;

extern const char* const FKURLClassName;  // "FKURL"

class FKURL final : public FKObject {
  public:
    FKURL(std::string path, bool isDirectory);
    // A file URL of an absolute path; a path ending in "/" names a directory. "." and ".."
    // components stay as they are.
    static FKURLPtr fileURLWithPath(const std::string& path, bool isDirectory);
    static FKURLPtr fileURLWithPath(const std::string& path);

    // The path without a trailing "/" (except for "/").
    const std::string& path() const { return path_; }
    const char* fileSystemRepresentation() const { return path_.c_str(); }
    bool hasDirectoryPath() const { return isDirectory_; }
    std::string lastPathComponent() const;
    FKURLPtr URLByAppendingPathComponent(const std::string& component, bool isDirectory) const;
    FKURLPtr URLByDeletingLastPathComponent() const;

    std::string className() const override { return FKURLClassName; }
    // "file://<path>" with a trailing "/" for a directory.
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<FKURL> initWithCoder(FKDecoder& decoder);

  private:
    std::string path_;
    bool isDirectory_;
};
