#include "provisa/PVDefaultServiceChangedEvent.h"

#include "metrova/AnalyticsSendEvent.h"
#include "provisa/PVAnalytics.h"

std::shared_ptr<PVDefaultServiceChangedEvent> PVDefaultServiceChangedEvent::initWithOldServiceID(
    std::optional<std::string> oldServiceID, std::optional<std::string> newServiceID) {
    auto e = std::make_shared<PVDefaultServiceChangedEvent>();
    e->oldServiceID_ = std::move(oldServiceID);
    e->newServiceID_ = std::move(newServiceID);
    return e;
}

const char* PVDefaultServiceChangedEvent::eventName() {
    return "com.korvane.provisa.defaultServiceChanged";
}

FKDictionary PVDefaultServiceChangedEvent::payload() const {
    FKDictionary p;
    if (oldServiceID_) p["oldServiceID"] = FKValue(*oldServiceID_);
    if (newServiceID_) p["newServiceID"] = FKValue(*newServiceID_);
    return p;
}

void PVAnalytics::sendDefaultServiceChangedEvent(
    const std::shared_ptr<PVDefaultServiceChangedEvent>& event) {
    if (!event) return;
    AnalyticsSendEvent(PVDefaultServiceChangedEvent::eventName(), event->payload());
}
