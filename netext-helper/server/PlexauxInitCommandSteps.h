// The start-up maintenance that the init command starts. Each step belongs to the component
// that owns the state it keeps current (cache store, control settings, tracker list,
// configuration maintenance); until that component joins the daemon its step does nothing.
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
// Rebuilds the tracker domain list and its trie file (testDomains may be null).
void fetchTrackerDomainList(const relm_object_t& testDomains, bool isInit);
// Loads all configurations (completions on completionQueue) and removes those whose VPN protocol
// is no longer supported.
void handleUnsupportedConfiguration(const dispatch_queue_t& completionQueue);
// Runs the app-group upgrade for the given apps, or for all apps when appIDs is null.
void upgradeAppGroups(const std::vector<std::string>* appIDs);
