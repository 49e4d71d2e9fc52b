// Testing face of accessory settings and their data sources: fail the next subscriptions or
// fetches, deliver a settings update to every data source or a key-path change to an
// accessory's settings object, wait for the data sources' queues, read the journal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domvar/DVAccessorySettingsDataSource.h"

class DVAccessorySettingsTesting {
  public:
    // Writes the settings file of the current device root.
    static bool loadSettings(const std::string& json);
    // "subscribe" or "fetch": every later call of that kind fails with the error until reset.
    static void failCall(const std::string& call, FKErrorPtr error);
    // Calls every live data source's delegate, on its queue.
    static void postSettingsUpdate(const std::optional<FKUUID>& accessory,
                                   const std::optional<DVSettingList>& settings);
    // Calls the delegate of the accessory's settings object (on the calling thread).
    static void postKeyPathChange(const FKUUID& accessory, const std::string& keyPath);
    // Waits until every live data source's queue has run what was queued before.
    static void drain();
    // "subscribe <home> <accessory> <options>", "fetch <home> <accessory>".
    static std::vector<std::string> journal();
    static void reset();
};
