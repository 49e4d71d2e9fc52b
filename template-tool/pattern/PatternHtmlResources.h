#pragma once

#include <string>

#include "phrasio/pattern/PatternSchemaUsage.h"

// The icons and class names of the pattern documentation page, made once per process.
struct PatternHtmlResources {
    // Base64 PNG data (36 by 22 pixels, with transparency) per usage value.
    std::string requiredIcon;
    std::string defaultOnIcon;
    std::string defaultOffIcon;
    std::string notAllowedIcon;

    std::string greyColor;
    std::string dialogColor;
    std::string visualColor;
    std::string usage;
    std::string empty;
    std::string variantsLabel;
    std::string variants;
    std::string defaultVariant;
    std::string error;
};

const PatternHtmlResources& InitPatternHtmlResources();

// The icon and the word of a usage value; both empty for a value outside 1 to 4.
const std::string& UsageIcon(vesk::phrasio::PatternUsage usage);
const std::string& UsageWord(vesk::phrasio::PatternUsage usage);
