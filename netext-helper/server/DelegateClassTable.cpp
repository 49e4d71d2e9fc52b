/*
 * Maps class ids to handler classes for the server's lookup of a first message. The table is built
 * on the first call and handed out by reference, so a change to a slot is seen by later lookups.
 */
#include "DelegateClassTable.h"

#include "PlexauxAppTrackerManager.h"
#include "PlexauxCacheManager.h"
#include "PlexauxConfigurationManager.h"
#include "PlexauxHotspotConfigurationManager.h"
#include "PlexauxInterfaceManager.h"
#include "PlexauxRelayManager.h"
#include "PlexauxSettingsManager.h"
#include "PlexauxSocketFactory.h"
#include "PlexauxSourceAppInfo.h"
#include "PlexauxTest.h"
#include "PlexauxTrackerManager.h"
#include "PlexauxWiFiInfoManager.h"

// Position decides the id: id 4 is read from index 3. The null entries keep later classes in
// place, so removing one would shift every id after it.
DelegateClassTableSlots& DelegateClassTable() {
    // Each handler class takes its slot here as it joins the daemon.
    static DelegateClassTableSlots table = {
        /* 1 */ &PlexauxCacheManager::delegateClass(),
        /* 2 */ &PlexauxSettingsManager::delegateClass(),
        /* 3 */ nullptr,
        /* 4 */ &PlexauxSocketFactory::delegateClass(),
        /* 5 */ &PlexauxInterfaceManager::delegateClass(),
        /* 6 */ &PlexauxConfigurationManager::delegateClass(),
        /* 7 */ nullptr,
        /* 8 */ &PlexauxSourceAppInfo::delegateClass(),
        /* 9 */ &PlexauxHotspotConfigurationManager::delegateClass(),
        /* 10 */ &PlexauxWiFiInfoManager::delegateClass(),
        /* 11 */ &PlexauxTest::delegateClass(),
        /* 12 */ &PlexauxTrackerManager::delegateClass(),
        /* 13 */ &PlexauxAppTrackerManager::delegateClass(),
        /* 14 */ &PlexauxRelayManager::delegateClass(),
    };
    return table;
}
