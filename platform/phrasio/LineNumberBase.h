#pragma once

#include <cstdint>
#include <string>

namespace vesk::phrasio {

// Where a model object came from: the file it was read from and its line there (1-based; 0 when
// the object was made in memory or read from a form without lines). Validation entries and
// every node of the template model carry one.
class LineNumberBase {
  public:
    LineNumberBase() = default;
    LineNumberBase(std::string fullPath, uint32_t lineNumber)
        : fullPath_(std::move(fullPath)), lineNumber_(lineNumber) {}
    // Declared so that a virtual destructor does not cost the model objects their moves.
    LineNumberBase(const LineNumberBase&) = default;
    LineNumberBase(LineNumberBase&&) noexcept = default;
    LineNumberBase& operator=(const LineNumberBase&) = default;
    LineNumberBase& operator=(LineNumberBase&&) noexcept = default;
    virtual ~LineNumberBase() = default;

    uint32_t GetLineNumber() const { return lineNumber_; }
    void SetLineNumber(uint32_t line) { lineNumber_ = line; }
    const std::string& GetFullPath() const { return fullPath_; }
    void SetFullPath(std::string path) { fullPath_ = std::move(path); }

    void SetLocation(const LineNumberBase& other) {
        fullPath_ = other.fullPath_;
        lineNumber_ = other.lineNumber_;
    }

  private:
    std::string fullPath_;
    uint32_t lineNumber_ = 0;
};

}  // namespace vesk::phrasio
