// The announcement framework's defaults, read from the preference suite "com.korvane.Heralda".
#pragma once

#include <memory>
#include <string>

class HRDefaults {
  public:
    static std::shared_ptr<HRDefaults> sharedInstance();
    // The boolean stored under the key; false when absent. Read from the suite on every call.
    bool boolForDefault(const std::string& key) const;
};
