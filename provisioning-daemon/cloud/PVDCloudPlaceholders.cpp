#include "PVDCloudPlaceholders.h"

#include "provisa/ProvisaConstants.h"

void PVDHomeCloudShareCreate::acceptInvitation(
    const std::shared_ptr<DVHomeCloudShareInvitation>& invitation,
    std::function<void(std::optional<std::string>, FKErrorPtr)> completion) {
    (void)invitation;
    if (!completion) return;
    completion(std::nullopt, FKError::make(PVErrorDomain, PVErrorNotAvailable,
                                           "Accepting cloud shares is not available yet."));
}
