// The relay handler (class id 14): gives relay clients of a stored relay configuration a key
// proxy for the configuration's TLS identity, or a certificate's bytes.
#pragma once

#include <vector>

#include "PlexauxDelegate.h"
#include "fundra/FKValue.h"

// The right a client needs to reach relay identities.
inline constexpr const char* kRelayIdentitiesEntitlement =
    "com.korvane.private.plexaux.relay-identities";

class PlexauxRelayManager : public PlexauxDelegate {
  public:
    static const PlexauxDelegateClass& delegateClass();
    // Whether the peer holds kRelayIdentitiesEntitlement with the boolean true.
    static bool verifyEntitlement(const relm_connection_t& connection);
    // On the main queue: forgets the cached key proxies of the references.
    static void removeRelayKeyProxies(const std::vector<FKData>& persistentReferences);

    void handleMessage(const relm_object_t& message) override;
};
