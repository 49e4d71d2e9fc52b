/*
 * Maps schema words to usage values by exact, case-sensitive comparison, and scans a usage list
 * for an entry that turns its subject on.
 */
#include "phrasio/pattern/PatternSchemaUsage.h"

namespace vesk::phrasio {

PatternUsage PatternUsageFromString(const std::string& word) {
    if (word == "Required") return PatternUsage::Required;
    if (word == "DefaultOn") return PatternUsage::DefaultOn;
    if (word == "DefaultOff") return PatternUsage::DefaultOff;
    if (word == "NotAllowed") return PatternUsage::NotAllowed;
    return PatternUsage::Unknown;
}

// Conditions are not looked at: a Required entry counts even when its condition would not hold. An
// empty list gives false.
bool IsUsageOnByDefault(const PatternSchemaUsageList& usages) {
    for (const auto& usage : usages) {
        if (usage.GetUsage() == PatternUsage::Required ||
            usage.GetUsage() == PatternUsage::DefaultOn) {
            return true;
        }
    }
    return false;
}

}  // namespace vesk::phrasio
