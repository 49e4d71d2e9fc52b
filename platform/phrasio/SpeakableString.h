#pragma once

#include "phrasio/ChunkList.h"
#include "phrasio/LineNumberBase.h"

namespace vesk::phrasio {

// A text in its two forms: what is shown ("print") and what is spoken ("speak"). Most texts are
// the same in both forms; a file marks form-only parts with <print> and <speak>.
class SpeakableString : public LineNumberBase {
  public:
    const ChunkList& GetPrintChunks() const { return print_; }
    const ChunkList& GetSpeakChunks() const { return speakIsPrint_ ? print_ : speak_; }
    // Either form for changing; a text whose forms were one gets its own spoken form first.
    ChunkList& MutablePrintChunks() {
        Separate();
        return print_;
    }
    ChunkList& MutableSpeakChunks() {
        Separate();
        return speak_;
    }
    // Makes the printed form the spoken one too, kept once, until either is changed.
    void SetSpeakSameAsPrint() {
        speak_ = ChunkList();
        speakIsPrint_ = true;
    }

    bool IsEmpty() const { return print_.IsEmpty() && GetSpeakChunks().IsEmpty(); }

    bool operator==(const SpeakableString& other) const {
        return print_ == other.print_ && GetSpeakChunks() == other.GetSpeakChunks();
    }

  private:
    void Separate() {
        if (!speakIsPrint_) return;
        speak_ = print_;
        speakIsPrint_ = false;
    }

    ChunkList print_;
    ChunkList speak_;
    bool speakIsPrint_ = false;
};

}  // namespace vesk::phrasio
