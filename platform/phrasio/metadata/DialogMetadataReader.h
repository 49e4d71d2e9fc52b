#pragma once

#include <string>
#include <vector>

#include "phrasio/metadata/DialogMetadataFilename.h"
#include "phrasio/metadata/DialogMetadataSemanticValue.h"

namespace vesk::phrasio {

// Reads one dialog metadata file (format: README.md beside this header) and hands out its
// semantic values in file order. One reader serves one file.
class DialogMetadataReader {
  public:
    // Largest metadata file the reader accepts.
    static constexpr size_t kMaxFileSize = 64 * 1024 * 1024;

    DialogMetadataReader() = default;

    // Reads the file at `path` as the metadata of `category`. False when the file cannot be
    // read or is not a well-formed metadata file; the reader then yields nothing.
    bool Load(const std::string& category, const std::string& path);

    bool GetAllowUnbounded() const { return mAllowUnbounded; }

    // The category the file was loaded for.
    const std::string& GetSemanticConcept() const { return mConcept; }

    // The next semantic value, or nullptr after the last one. The value stays valid until the
    // next call or until the reader is loaded again or destroyed.
    const DialogMetadataSemanticValue* GetNextSemanticValue();

  private:
    std::string mConcept;
    bool mAllowUnbounded = false;
    std::vector<DialogMetadataSemanticValue> mValues;
    size_t mNext = 0;
};

}  // namespace vesk::phrasio
