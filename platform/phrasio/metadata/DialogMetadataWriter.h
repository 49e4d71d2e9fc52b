#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "phrasio/metadata/DialogMetadataFilename.h"
#include "phrasio/metadata/DialogMetadataSemanticValue.h"
#include "phrasio/metadata/DirectoryHandle.h"

namespace vesk::phrasio {

// A feature, and a phrase, given as views of texts a caller holds (DialogMetadataWriter::
// AddSemanticValue).
using DialogMetadataFeatureView = std::pair<std::string_view, std::string_view>;
struct DialogMetadataPhraseView {
    std::string_view text;
    // In any order; a name given twice keeps its last value, as DialogMetadataFeatures::Set does.
    std::span<const DialogMetadataFeatureView> features;
};

// Collects the semantic values of one category and locale and writes them as one dialog
// metadata file (format: README.md beside this header).
class DialogMetadataWriter {
  public:
    DialogMetadataWriter() = default;

    void SetAllowUnbounded(bool allowUnbounded);

    // Whether the values added are kept (the default), or only the file's text made of them: a
    // writer that only saves needs no copy of each value. GetSemanticValues() is empty while
    // they are not kept. Forgets what was added, as Clear() does.
    void SetKeepsValues(bool keepsValues) {
        Clear();
        mKeepsValues = keepsValues;
    }

    // Appends a value given as views of the caller's texts, which need to live only during the
    // call; its phrases' features are put in name order, as DialogMetadataFeatures keeps them.
    void AddSemanticValue(std::string_view semanticConcept, std::string_view value,
                          std::span<const DialogMetadataPhraseView> phrases);

    // Appends a copy of the value; values are written in the order they were added. The copy
    // takes the room of a value that Clear() forgot, when there is one.
    void AddSemanticValue(const DialogMetadataSemanticValue& value) {
        if (!mKeepsValues) {
            AppendText(value);
            return;
        }
        if (mCount < mValues.size()) {
            mValues[mCount] = value;
        } else {
            mValues.push_back(value);
        }
        ++mCount;
    }
    // Appends the value itself. `value` is left holding a value that Clear() forgot (or
    // nothing): room that a caller making value after value can overwrite for the next one.
    void AddSemanticValue(DialogMetadataSemanticValue&& value) {
        if (!mKeepsValues) {
            AppendText(value);
            return;
        }
        if (mCount < mValues.size()) {
            std::swap(mValues[mCount], value);
        } else {
            mValues.push_back(std::move(value));
        }
        ++mCount;
    }

    // The room of the value after the last one added: it holds what a value that Clear() forgot
    // left there (or nothing). A caller making value after value fills it in place, overwriting
    // all of it, and then adds it with AddFilledSemanticValue().
    DialogMetadataSemanticValue& NextSemanticValueRoom() {
        if (mCount == mValues.size()) mValues.emplace_back();
        return mValues[mCount];
    }
    void AddFilledSemanticValue() {
        if (mCount == mValues.size()) return;
        if (mKeepsValues) {
            ++mCount;
        } else {
            AppendText(mValues[mCount]);
        }
    }

    std::span<const DialogMetadataSemanticValue> GetSemanticValues() const {
        return {mValues.data(), mCount};
    }

    // The file's text as Save writes it.
    std::string Serialize() const;
    // Puts the file's text in `out` (replacing what it held), reusing its room.
    void SerializeTo(std::string& out) const;

    // Writes the metadata file at `path`: creates the missing directories above it, writes a
    // temporary file beside it and renames that over `path`, so that readers see either the
    // old file or the complete new one. A file that already holds the same text is left as it
    // is. False (and the old file untouched) on any failure.
    bool Save(const std::string& path) const;
    // As Save; the existing file is looked up through `directory` when it lies below it, and
    // `text` is room the text may be made in (a writer that keeps values makes it there), so
    // that a caller saving file after file reuses its room.
    bool Save(const std::string& path, const DirectoryHandle& directory, std::string& text) const;

    // Forgets the values and the unbounded flag. The values' room (their texts and lists) is
    // kept for the next ones, so that one writer serves file after file without allocating
    // anew for every value.
    void Clear() {
        mAllowUnbounded = false;
        mCount = 0;
        mTextSize = 0;
        mTextValues = 0;
        // Room that a large file's text took is let go.
        if (mText.size() > (size_t{1} << 20)) std::string().swap(mText);
    }

  private:
    // Appends the value's part of the file's text, for a writer that does not keep values.
    void AppendText(const DialogMetadataSemanticValue& value);
    // The same from the value's pieces (`phrases`: each with `text` and `features` in name
    // order). With `checkOrder`, features not in name order (or a name given twice) are not
    // taken: false, and nothing added.
    template <bool checkOrder, typename Phrases>
    bool AppendValueText(std::string_view semanticConcept, std::string_view value,
                         const Phrases& phrases);
    // AddSemanticValue from views: for a writer that keeps values, and for one that does not
    // when some phrase's features are not in name order.
    [[gnu::noinline]] void KeepValue(std::string_view semanticConcept, std::string_view value,
                                     std::span<const DialogMetadataPhraseView> phrases);
    [[gnu::noinline]] void AppendSortedValueText(std::string_view semanticConcept,
                                                 std::string_view value,
                                                 std::span<const DialogMetadataPhraseView> phrases);
    // Writes the start of the file's text in front of the values' part, for the file's concept
    // and the unbounded flag.
    void WriteHead();
    // Without kept values, once a value is added: the whole file's text.
    std::string_view MadeText() const;

    bool mAllowUnbounded = false;
    bool mKeepsValues = true;
    // Without kept values, the file's text as it is made, in mText: the head (from byte 0, or
    // from byte 1 when unbounded values are allowed, as "true" is a byte shorter than "false"),
    // the values' part from mValuesStart to mTextSize, and the end of the text after it; the
    // rest is room. How many values it holds, and the concept of the first (which the file
    // names once).
    std::string mText;
    size_t mValuesStart = 0;
    size_t mTextSize = 0;
    size_t mTextValues = 0;
    std::string mFileConcept;
    // Room for the features of one phrase, put in name order.
    std::vector<DialogMetadataFeatureView> mFeatureRoom;
    // The values added since the last Clear() are the first mCount; the rest is room.
    std::vector<DialogMetadataSemanticValue> mValues;
    size_t mCount = 0;
};

}  // namespace vesk::phrasio
