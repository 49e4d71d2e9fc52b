#pragma once

#include <string>
#include <vector>

#include "phrasio/metadata/DialogMetadataFilename.h"
#include "phrasio/metadata/DialogMetadataSemanticValue.h"

namespace vesk::phrasio {

// Collects the semantic values of one category and locale and writes them as one dialog
// metadata file (format: README.md beside this header).
class DialogMetadataWriter {
  public:
    DialogMetadataWriter() = default;

    void SetAllowUnbounded(bool allowUnbounded) { mAllowUnbounded = allowUnbounded; }

    // Appends a copy of the value; values are written in the order they were added.
    void AddSemanticValue(const DialogMetadataSemanticValue& value) { mValues.push_back(value); }
    void AddSemanticValue(DialogMetadataSemanticValue&& value) {
        mValues.push_back(std::move(value));
    }

    const std::vector<DialogMetadataSemanticValue>& GetSemanticValues() const { return mValues; }

    // The file's text as Save writes it.
    std::string Serialize() const;

    // Writes the metadata file at `path`: creates the missing directories above it, writes a
    // temporary file beside it and renames that over `path`, so that readers see either the
    // old file or the complete new one. A file that already holds the same text is left as it
    // is. False (and the old file untouched) on any failure.
    bool Save(const std::string& path) const;

  private:
    bool mAllowUnbounded = false;
    std::vector<DialogMetadataSemanticValue> mValues;
};

}  // namespace vesk::phrasio
