// Narrow interfaces of the cloud side that the daemon's start-up and home manager call. Their
// bodies answer at once; the cloud side fills them in.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CRContainer+PVDCloudDataContainer.h"
#include "fundra/FKError.h"
#include "fundra/FKValue.h"


class DVHomeCloudShareInvitation;

// Accepting a home owner's zone share.
class PVDHomeCloudShareCreate {
  public:
    // acceptInvitation:completion: — hands back the acceptance token text, or an error. Until
    // the share code lands it answers that accepting is not available.
    static void acceptInvitation(
        const std::shared_ptr<DVHomeCloudShareInvitation>& invitation,
        std::function<void(std::optional<std::string> token, FKErrorPtr error)> completion);
};
