/*
 * Gathers the option keys into one constant list, built on the first call and returned by
 * reference from then on. A new option key has to be added here by hand to appear in it.
 */
#include "LGIDCommon.h"

const std::vector<std::string>& LGIDCommon::idOptions() {
    static const std::vector<std::string> options{LGIDOptionDate,
                                                  LGIDOptionSyncWaitTime,
                                                  LGIDOptionIDType,
                                                  LGIDOptionCachePolicy,
                                                  LGIDOptionReset,
                                                  LGIDOptionQXID,
                                                  LGIDOptionMelvraUserRequired,
                                                  LGIDOptionAppBundleIdentifier,
                                                  LGIDOptionExistingOnly};
    return options;
}
