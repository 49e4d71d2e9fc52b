// The UUID cache's mappings as the file holds them: each entry already encoded (key and value),
// back to back in key order, so that a write copies them in one piece and a change re-encodes
// only its own entry.
#pragma once

#include <string>
#include <vector>

#include "fundra/FKValue.h"

class EncodedMappings {
  public:
    size_t size() const { return slots_.size(); }
    // Every entry, in key order.
    const FKData& bytes() const { return bytes_; }
    // Adds the identifier's entry, or replaces the one it had.
    void set(const std::string& identifier, const FKData& entry);

  private:
    struct Slot {
        std::string identifier;
        size_t offset = 0;
        size_t length = 0;
    };
    std::vector<Slot> slots_;  // in key order
    FKData bytes_;
};
