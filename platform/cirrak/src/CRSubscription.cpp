/*
 * Prints a subscription as its class name and subscription ID.
 */
#include "cirrak/CRSubscription.h"

std::string CRSubscription::description() const {
    return "<" + className() + ": subscriptionID=" + subscriptionID_ + ">";
}
