// Testing face of the home framework: load a fixture as the home store, reload and wait, hold
// and release callback delivery, refuse or ignore a call, and read the journal of calls made and
// callbacks delivered. Production code never includes it.
#pragma once

#include <string>
#include <vector>

#include "fundra/FKError.h"

class DomvarTesting {
  public:
    // Writes the fixture as the store of the current device root (checked first unless
    // `unchecked`, so a test can also install a malformed store).
    static bool loadFixture(const std::string& json, bool unchecked = false);
    // Every home manager of the process reloads the store now; returns when each has delivered
    // the callbacks the change brings.
    static void reloadNow();
    // Waits until every home manager's queue has run what was queued before the call, and the
    // callbacks that work made behind released ones.
    static void drain();

    // While held, callbacks are kept back; releasing delivers them in order, each on its queue,
    // and a callback made on a queue while released ones still wait there comes after them.
    static void holdDelivery();
    static void releaseDelivery();

    // "registerForContainerIDs", "updatePreferredMediaUser": answered with the error, or never.
    static void refuseCall(const std::string& call, FKErrorPtr error);
    static void ignoreCall(const std::string& call);

    // "registerForContainerIDs <ids>", "updatePreferredMediaUser <acc> <user> <type>",
    // "isHomeRemovedPermanently <home>", "answerInvitation <id> accepted|declined",
    // "deliver <callback>", "reload refused".
    static std::vector<std::string> journal();
    static bool journalContains(const std::string& entry);

    // Forgets the journal, the refusals and releases held deliveries.
    static void reset();
};
