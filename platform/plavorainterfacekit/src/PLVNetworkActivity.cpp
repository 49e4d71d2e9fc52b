/*
 * Records a completion code once: an atomic swap from 0 lets one nonzero code win, and later or
 * zero codes return false.
 */
#include "plavorainterfacekit/PLVNetworkActivity.h"

bool PLVNetworkActivity::completeActivity(int code) {
    int expected = 0;
    return code != 0 && code_.compare_exchange_strong(expected, code);
}

std::string PLVNetworkActivity::description() const {
    return "<PLVNetworkActivity: label " + std::to_string(label_) + ", completion " +
           std::to_string(code_.load()) + ">";
}
