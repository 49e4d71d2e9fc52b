#include "DelegateClassTable.h"

#include "PlexauxCacheManager.h"
#include "PlexauxConfigurationManager.h"
#include "PlexauxHotspotConfigurationManager.h"
#include "PlexauxRelayManager.h"
#include "PlexauxSettingsManager.h"
#include "PlexauxSourceAppInfo.h"
#include "PlexauxTest.h"

DelegateClassTableSlots& DelegateClassTable() {
    // Each handler class takes its slot here as it joins the daemon.
    static DelegateClassTableSlots table = {
        /* 1 */ &PlexauxCacheManager::delegateClass(),
        /* 2 */ &PlexauxSettingsManager::delegateClass(),
        /* 3 */ nullptr,
        /* 4 */ nullptr,
        /* 5 */ nullptr,
        /* 6 */ &PlexauxConfigurationManager::delegateClass(),
        /* 7 */ nullptr,
        /* 8 */ &PlexauxSourceAppInfo::delegateClass(),
        /* 9 */ &PlexauxHotspotConfigurationManager::delegateClass(),
        /* 10 */ nullptr,
        /* 11 */ &PlexauxTest::delegateClass(),
        /* 12 */ nullptr,
        /* 13 */ nullptr,
        /* 14 */ &PlexauxRelayManager::delegateClass(),
    };
    return table;
}
