#include "DelegateClassTable.h"

#include "PlexauxCacheManager.h"

DelegateClassTableSlots& DelegateClassTable() {
    // Each handler class takes its slot here as it joins the daemon.
    static DelegateClassTableSlots table = {
        /* 1 */ &PlexauxCacheManager::delegateClass(),
        /* 2 */ nullptr,
        /* 3 */ nullptr,
        /* 4 */ nullptr,
        /* 5 */ nullptr,
        /* 6 */ nullptr,
        /* 7 */ nullptr,
        /* 8 */ nullptr,
        /* 9 */ nullptr,
        /* 10 */ nullptr,
        /* 11 */ nullptr,
        /* 12 */ nullptr,
        /* 13 */ nullptr,
        /* 14 */ nullptr,
    };
    return table;
}
