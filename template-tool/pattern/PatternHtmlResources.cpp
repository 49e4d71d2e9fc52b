/*
 * Keeps the page's icons and CSS class names in a static object that is built on the first call
 * and then shared by reference. UsageIcon and UsageWord map a usage value to its picture and its
 * text, and also return references to static strings, so a caller may hold on to them.
 */
#include "pattern/PatternHtmlResources.h"

using vesk::phrasio::PatternUsage;

const PatternHtmlResources& InitPatternHtmlResources() {
    // The strings are matched to the fields by position. Two swapped entries would still compile
    // but put the wrong icon or class on the page.
    static const PatternHtmlResources resources{
        "iVBORw0KGgoAAAANSUhEUgAAACQAAAAWCAYAAACosj4+"
        "AAAAWUlEQVR42mNgGCrAbHPdf1riQeMQkhxGb8cQdNSgctBAOQano0g1ABsYFA4iJDbqoEHnIGqlI6o7aNDkMkqjim"
        "ZpaNBE2WguG5H12dBpfgy6BtqgbMIONAAAS272vu52f10AAAAASUVORK5CYII=",
        "iVBORw0KGgoAAAANSUhEUgAAACQAAAAWCAYAAACosj4+AAAAVUlEQVR42mNgGAUUArPNdf+"
        "piQeNQyhyGDUsxAVIdhQtHUOyo+jhGJIcRS/"
        "HoDtqUDiGoKNGHTTqoGHnoEGX7QdlwTjoqo5BWbkOyubHoGygjQIoAABLdLocqpX8IAAAAABJRU5ErkJggg==",
        "iVBORw0KGgoAAAANSUhEUgAAACQAAAAWCAYAAACosj4+AAAAVUlEQVR42mNgGAUUggVL1/"
        "+nJh40DqHIYcgacQG6OYoYx9DNUaQ4hi6OItUx1HIUVR1DM0eNOmjUQcPOQYMu2w/"
        "KgnHQVR2DsnIdlM2PQdlAGwVQAADrv3wLgulaMAAAAABJRU5ErkJggg==",
        "iVBORw0KGgoAAAANSUhEUgAAACQAAAAWCAYAAACosj4+AAAAb0lEQVR42mNgGCrg/sNn/"
        "2mJB41DSHIYvR1D0FGDykED5RicjiJWY15xLRhTSx3FDiLGMlIdQ7GD8FlKjmOo4iBslpPrGKo5CNkRlDiGqg6iNGS"
        "GdwgNqjQ0qHLZoCqH6FZSj9b2g7VNNPSasAMNAHW2connilFJAAAAAElFTkSuQmCC",
        "greyColor",
        "dialogColor",
        "visualColor",
        "usage",
        "empty",
        "variantsLabel",
        "variants",
        "defaultVariant",
        "error",
    };
    return resources;
}

const std::string& UsageIcon(PatternUsage usage) {
    // The function returns a reference, so the empty answer must outlive the call.
    static const std::string none;
    const PatternHtmlResources& r = InitPatternHtmlResources();
    switch (usage) {
        case PatternUsage::Required:
            return r.requiredIcon;
        case PatternUsage::DefaultOn:
            return r.defaultOnIcon;
        case PatternUsage::DefaultOff:
            return r.defaultOffIcon;
        case PatternUsage::NotAllowed:
            return r.notAllowedIcon;
        default:
            return none;
    }
}

const std::string& UsageWord(PatternUsage usage) {
    static const std::string words[] = {"", "Required", "Default On", "Default Off", "Not Allowed"};
    // The words are indexed by the numeric usage value, and slot 0 also answers for values out of
    // range.
    const int value = static_cast<int>(usage);
    return (value >= 1 && value <= 4) ? words[value] : words[0];
}
