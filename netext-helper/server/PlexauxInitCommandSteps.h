// The start-up maintenance that the init command starts. Each step belongs to the component
// that owns the state it keeps current and is defined there: the cache store (cache/), the
// control settings (control/), the tracker list (tracker/) and the configuration maintenance
// (maintenance/).
#pragma once

#include <string>
#include <vector>

#include "relm/relm.h"
#include "system/Dispatch.h"

// When the shared cache manager exists, queues on its serial queue the pruning of its stored app
// paths against appIDs (a dictionary of app identifiers; an empty one removes every entry).
void queuePruneAppPaths(const relm_object_t& appIDs);
// Publishes the control settings as notification states.
void publishControlSettings();
// Copies the managed control settings into the control file; keepAbsent keeps keys that the
// managed file lacks.
void mergeManagedPreferences(bool keepAbsent);
// Rebuilds the tracker domain list and its trie file (testDomains may be null); at start-up
// (isInit) the trie file and its notification are brought up to date while the list served to
// clients stays empty until a client asks for it.
void fetchTrackerDomainList(const relm_object_t& testDomains, bool isInit);
// Loads all configurations (completions on completionQueue) and removes those whose VPN protocol
// is no longer supported.
void handleUnsupportedConfiguration(const dispatch_queue_t& completionQueue);
// Runs the app-group upgrade for the given apps, or for all apps when appIDs is null.
void upgradeAppGroups(const std::vector<std::string>* appIDs);
