/*
 * Signals changes between processes through the system's notify facility; a post carries a name
 * and no data. Posting and registering build the name with the same prefix, so both sides meet
 * when given the same identifier. An instance owns one registration token, from a successful
 * registration until stop or destruction.
 */
#include "LGInterprocessChangeNotifier.h"

#include "system/Notify.h"

std::string LGInterprocessChangeNotifier::fullIdentifier(const std::string& identifier) {
    return "LGLedgra:" + identifier;
}

void LGInterprocessChangeNotifier::notify(const std::string& identifier) {
    notify_post(fullIdentifier(identifier).c_str());
}

std::shared_ptr<LGInterprocessChangeNotifier> LGInterprocessChangeNotifier::initWithIdentifier(
    const std::string& identifier, std::function<void()> onChange) {
    std::string full = fullIdentifier(identifier);
    int token = -1;
    uint32_t status = notify_register_dispatch(
        full.c_str(), &token, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
        [onChange](int) {
            if (onChange) onChange();
        });
    if (status != NOTIFY_STATUS_OK || token < 0) return nullptr;
    return std::make_shared<LGInterprocessChangeNotifier>(full, token);
}

LGInterprocessChangeNotifier::~LGInterprocessChangeNotifier() {
    stop();
}

void LGInterprocessChangeNotifier::notify() const {
    // identifier_ already holds the prefixed name, so it is posted as it stands; the static notify
    // would prefix it twice.
    if (token_ >= 0) notify_post(identifier_.c_str());
}

void LGInterprocessChangeNotifier::stop() {
    if (token_ >= 0 && notify_is_valid_token(token_)) notify_cancel(token_);
    // Clearing the token makes a second stop, such as the destructor's, do nothing.
    token_ = -1;
}
