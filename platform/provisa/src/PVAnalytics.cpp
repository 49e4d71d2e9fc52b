#include "provisa/PVAnalytics.h"

#include "domvar/DVUser.h"
#include "metrova/AnalyticsSendEvent.h"

std::shared_ptr<PVPrimaryUserChangedEvent> PVPrimaryUserChangedEvent::initWithAccessory(
    const std::shared_ptr<DVAccessory>& accessory) {
    auto e = std::make_shared<PVPrimaryUserChangedEvent>();
    if (!accessory) return e;
    e->payload_["accessoryType"] = FKValue(accessory->isEndpoint() ? "endpoint"
                                           : accessory->isCaldra() ? "speaker"
                                                                   : "other");
    e->payload_["selectionType"] =
        FKValue(static_cast<long long>(accessory->preferredUserSelectionType()));
    e->payload_["hasPrimaryUser"] = FKValue(accessory->preferredMediaUser() != nullptr);
    return e;
}

const char* PVPrimaryUserChangedEvent::eventName() {
    return "com.korvane.provisa.primaryUserChanged";
}

void PVAnalytics::sendPrimaryUserUpdatedOn(
    const std::shared_ptr<PVPrimaryUserChangedEvent>& event) {
    if (!event) return;
    AnalyticsSendEvent(PVPrimaryUserChangedEvent::eventName(), event->payload());
}
