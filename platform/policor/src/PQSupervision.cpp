/*
 * Answers from the supervision property list; a missing or non-boolean flag counts as not
 * supervised.
 */
#include "fundra/FKPropertyListSerialization.h"
#include "policor/PQProfileConnection.h"

bool PQProfileConnection::isSupervised() const {
    FKValue v = FKPropertyListReadFile(FKDevicePath("/var/db/policor/supervision.plist"));
    return v.isDictionary() && v.objectForKey("Supervised").asBool().value_or(false);
}
