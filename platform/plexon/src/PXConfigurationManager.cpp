#include "plexon/PXConfigurationManager.h"

#include "system/Notify.h"

namespace {
constexpr const char* kConfigurationChangedNotification = "com.korvane.pxconfigurationchanged";
}

std::shared_ptr<PXConfigurationManager> PXConfigurationManager::sharedManagerForAllUsers() {
    static const auto shared = std::make_shared<PXConfigurationManager>();
    return shared;
}

void PXConfigurationManager::postGeneration() {
    int token = 0;
    if (notify_register_check(kConfigurationChangedNotification, &token) == NOTIFY_STATUS_OK) {
        notify_set_state(token, generation_);
        notify_cancel(token);
    }
    notify_post(kConfigurationChangedNotification);
}

uint64_t PXConfigurationManager::generation() const {
    return generation_;
}
