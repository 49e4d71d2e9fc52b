// The tracker trie file as clients map it: the reader's checks, then every record and a few
// lookups over whatever passed them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plexon/PXTrie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    px_trie_t trie;
    if (!px_trie_init_from_bytes(&trie, data, size)) return 0;
    px_tracker_match match;
    for (uint32_t i = 0; i < trie.domainCount && i < 4096; ++i) {
        if (!px_trie_domain_at(&trie, i, &match)) break;
        (void)px_tracker_lookup(&trie, "cdn." + match.domain, &match);
    }
    (void)px_tracker_lookup(&trie, "a.b.example.com.", &match);
    px_trie_free(&trie);
    return 0;
}
