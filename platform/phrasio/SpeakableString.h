#pragma once

#include "phrasio/ChunkList.h"
#include "phrasio/LineNumberBase.h"

namespace vesk::phrasio {

// A text in its two forms: what is shown ("print") and what is spoken ("speak"). Most texts are
// the same in both forms; a file marks form-only parts with <print> and <speak>.
class SpeakableString : public LineNumberBase {
  public:
    const ChunkList& GetPrintChunks() const { return print_; }
    const ChunkList& GetSpeakChunks() const { return speak_; }
    ChunkList& MutablePrintChunks() { return print_; }
    ChunkList& MutableSpeakChunks() { return speak_; }

    bool IsEmpty() const { return print_.IsEmpty() && speak_.IsEmpty(); }

    bool operator==(const SpeakableString& other) const {
        return print_ == other.print_ && speak_ == other.speak_;
    }

  private:
    ChunkList print_;
    ChunkList speak_;
};

}  // namespace vesk::phrasio
