#pragma once

#include <istream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "metadata/MetadataOptions.h"
#include "phrasio/metadata/DialogMetadataWriter.h"
#include "phrasio/metadata/DirectoryHandle.h"

// Limits of the VOC parser: how deep "#INCLUDE" lines may nest, and the longest line read.
inline constexpr int kMaxVocIncludeDepth = 32;
inline constexpr size_t kMaxVocLineLength = 1024 * 1024;
inline constexpr size_t kMaxVocFileSize = 256 * 1024 * 1024;

// The identities (device and inode) of files: a table of open addressing, at most half full.
class FileIdentitySet {
  public:
    // Adds the identity; false when it was there already.
    bool insert(unsigned long long device, unsigned long long inode);
    void clear();

  private:
    struct Slot {
        unsigned long long device = 0;
        unsigned long long inode = 0;
        bool used = false;
    };
    std::vector<Slot> mSlots;  // a power of two of them, or none
    size_t mCount = 0;
};

// The VOC files already parsed for one locale. A file is kept by its identity (device and
// inode), so that one file reached through different spellings of its path or through links is
// parsed once; a missing file by its absolute path.
struct ParsedVocPaths {
    FileIdentitySet files;
    std::set<std::string> missing;

    void clear() {
        files.clear();
        missing.clear();
    }
};

// Parses the VOC file at `path` and the files it includes into `writer`: one semantic value per
// phrase line. Problems are logged; `locale` serves only in messages. False when the file does
// not exist (or cannot be read), true when it was parsed now or before.
bool ParseVocFile(const std::string& path, vesk::phrasio::DialogMetadataWriter& writer,
                  ParsedVocPaths& parsedPaths, const std::string& locale,
                  const MetadataOptions& options);
// As above; files that lie below `sourceDir` are opened through it.
bool ParseVocFile(const std::string& path, vesk::phrasio::DialogMetadataWriter& writer,
                  ParsedVocPaths& parsedPaths, const std::string& locale,
                  const MetadataOptions& options, const vesk::phrasio::DirectoryHandle& sourceDir);

// Parses VOC text from `input` as if it were the file at `path` (which names the concept and
// the directory that includes are resolved against). `path` is not added to `parsedPaths`.
void ParseVocStream(std::istream& input, const std::string& path,
                    vesk::phrasio::DialogMetadataWriter& writer, ParsedVocPaths& parsedPaths,
                    const std::string& locale, const MetadataOptions& options);
