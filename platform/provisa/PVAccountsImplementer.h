// The provisioning requests of the set-up framework (services of a home user, adding and
// removing, defaults, resolution, ...). The request server forwards them to this delegate; the
// operations arrive with the request interface.
#pragma once

class PVAccountsImplementer {
  public:
    virtual ~PVAccountsImplementer() = default;
};
