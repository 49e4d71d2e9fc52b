/*
 * Reads, writes and removes values in one shared preference suite. Each call first checks its key,
 * and on writes its value; a bad one is logged and answered with false or an empty value. The rest
 * goes to defaults_, and a null store gives the same failure results without a log. Reading does
 * no decoding, so a caller that wrote with requiresCoding gets the archive back and must unpack
 * it.
 */
#include "settings/PLVDefaultsManager.h"

#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKProcessShared.h"
#include "plavorainterfacekit/PLVLogging.h"
#include "plavorainterfacekit/PlavoraConstants.h"

std::shared_ptr<PLVDefaultsManager> PLVDefaultsManager::sharedInstance() {
    // C++ runs this initialiser once, even when several threads make the first call together.
    static const auto& instance = FKMakeProcessShared<PLVDefaultsManager>(
        FKUserDefaults::initWithSuiteName(kPlavoraDefaultsDomain));
    return instance;
}

bool PLVDefaultsManager::setObject(const FKValue& value, const std::string& key) {
    if (!value || key.empty()) {
        os_log_error(_PLVQLoggingFacility(), "Key/value for defaults cannot be nil");
        return false;
    }
    return defaults_ && defaults_->setObject(value, key);
}

bool PLVDefaultsManager::setObject(const FKValue& value, const std::string& key,
                                   bool requiresCoding) {
    if (!value || key.empty()) {
        os_log_error(_PLVQLoggingFacility(), "Key/value for defaults cannot be nil");
        return false;
    }
    if (!requiresCoding) return defaults_ && defaults_->setObject(value, key);
    FKErrorPtr error;
    auto archive = FKKeyedArchiver::archivedDataWithRootObject(value, true, &error);
    // Nothing has been written at this point, so a failed archive leaves the value stored earlier
    // under the key.
    if (!archive) {
        os_log_error(_PLVQLoggingFacility(), "Failed to create FKData object, %@", error);
        return false;
    }
    return defaults_ && defaults_->setObject(FKValue(std::move(*archive)), key);
}

FKValue PLVDefaultsManager::objectForDefault(const std::string& key) const {
    if (key.empty()) {
        os_log_error(_PLVQLoggingFacility(), "Cannot retrieve value of nil key");
        return {};
    }
    return defaults_ ? defaults_->objectForKey(key) : FKValue();
}

bool PLVDefaultsManager::removeDefaultForKey(const std::string& key) {
    if (key.empty()) {
        os_log_error(_PLVQLoggingFacility(), "Cannot remove default for nil key");
        return false;
    }
    return defaults_ && defaults_->removeObjectForKey(key);
}
