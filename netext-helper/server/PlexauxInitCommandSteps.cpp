#include "PlexauxInitCommandSteps.h"

void queuePruneAppPaths(const relm_object_t&) {}

void publishControlSettings() {}

void mergeManagedPreferences(bool) {}

void fetchTrackerDomainList(const relm_object_t&, bool) {}

void handleUnsupportedConfiguration(const dispatch_queue_t&) {}

void upgradeAppGroups(const std::vector<std::string>*) {}
