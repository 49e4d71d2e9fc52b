/*
 * Inserts or replaces one encoded entry, keeping the slot index and the joined bytes in step.
 */
#include "EncodedMappings.h"

#include <algorithm>

void EncodedMappings::set(const std::string& identifier, const FKData& entry) {
    // Entries read back from the file come in key order: those go at the end.
    auto at = !slots_.empty() && slots_.back().identifier < identifier
                  ? slots_.end()
                  : std::lower_bound(
                        slots_.begin(), slots_.end(), identifier,
                        [](const Slot& s, const std::string& id) { return s.identifier < id; });
    size_t offset = at == slots_.end() ? bytes_.size() : at->offset;
    size_t removed = 0;
    if (at != slots_.end() && at->identifier == identifier) {
        removed = at->length;
        at->length = entry.size();
    } else {
        at = slots_.insert(at, Slot{identifier, offset, entry.size()});
    }
    auto first = bytes_.begin() + long(offset);
    // An entry of equal length is overwritten in place, and no offset changes.
    if (removed == entry.size()) {
        std::copy(entry.begin(), entry.end(), first);
        return;
    }
    first = bytes_.erase(first, first + long(removed));
    bytes_.insert(first, entry.begin(), entry.end());
    // With entries of 10, 20 and 30 bytes, replacing the second by 25 bytes moves the third from
    // 30 to 30 - 20 + 25 = 35.
    for (auto later = at + 1; later != slots_.end(); ++later)
        later->offset = later->offset - removed + entry.size();
}
