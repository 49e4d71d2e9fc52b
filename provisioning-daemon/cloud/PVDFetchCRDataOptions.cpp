/*
 * Makes option objects from two independent flags and renders them as text for logs; make(true,
 * false), for example, prints YES for the zone flag and NO for the user-initiated one.
 */
#include "PVDFetchCRDataOptions.h"

std::string PVDFetchCRDataOptions::description() const {
    return std::string("<PVDFetchCRDataOptions: createNewZoneIfMissing: ") +
           (createNewZoneIfMissing_ ? "YES" : "NO") +
           " userInitiatedRequest: " + (userInitiatedRequest_ ? "YES" : "NO") + ">";
}

std::shared_ptr<PVDFetchCRDataOptions> PVDFetchCRDataOptions::make(bool createNewZoneIfMissing,
                                                                   bool userInitiatedRequest) {
    auto o = std::make_shared<PVDFetchCRDataOptions>();
    o->setCreateNewZoneIfMissing(createNewZoneIfMissing);
    o->setUserInitiatedRequest(userInitiatedRequest);
    return o;
}
