// Preference writes for the service's tests.
#pragma once

#include <gtest/gtest.h>

#include "fundra/FKUserDefaults.h"

// Stores value under key in the suite of the current device root; nothing removes the key.
inline void storePreference(const char* suite, const char* key, const FKValue& value) {
    auto defaults = FKUserDefaults::initWithSuiteName(suite);
    ASSERT_TRUE(defaults);
    if (value)
        ASSERT_TRUE(defaults->setObject(value, key));
    else
        defaults->removeObjectForKey(key);
}
