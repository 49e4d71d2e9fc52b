/*
 * Supplies the tracker-list step, whose body here is empty.
 */
#include "PlexauxInitCommandSteps.h"

void fetchTrackerDomainList(const relm_object_t&, bool) {}
