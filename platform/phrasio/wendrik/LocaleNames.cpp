/*
 * Normalises the spelling of locale names and picks a full locale for a bare language. Both
 * functions work on strings alone and change the case of ASCII letters by hand, where upper and
 * lower case lie 32 apart.
 */
#include "phrasio/wendrik/LocaleNames.h"

#include <map>

#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"

namespace vesk::phrasio {

std::string GetCanonicalLocale(const std::string& locale, int separatorForm) {
    if (!IsValidLocale(locale)) return locale;
    std::string unified = StringReplace(locale, "-", "_");
    std::vector<std::string> parts = StringSplit(unified, "_");
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string& part = parts[i];
        part = StringToLower(part);
        if (i == 0) continue;
        // Four characters mark a script, other later parts a region: "ZH-hant-tw" becomes
        // "zh_Hant_TW". Digits stay as they are.
        if (part.size() == 4) {
            part[0] = static_cast<char>(part[0] - ('a' <= part[0] && part[0] <= 'z' ? 32 : 0));
        } else {
            for (char& c : part) {
                if ('a' <= c && c <= 'z') c = static_cast<char>(c - 32);
            }
        }
    }
    return StringJoin(parts, separatorForm == 1 ? "-" : "_");
}

std::string GetDefaultLocaleForLanguage(const std::string& language) {
    static const std::map<std::string, std::string> defaults = {
        {"ar", "ar_SA"}, {"da", "da_DK"}, {"de", "de_DE"}, {"en", "en_US"}, {"es", "es_ES"},
        {"fi", "fi_FI"}, {"fr", "fr_FR"}, {"he", "he_IL"}, {"it", "it_IT"}, {"ja", "ja_JP"},
        {"ko", "ko_KR"}, {"nb", "nb_NO"}, {"nl", "nl_NL"}, {"pt", "pt_BR"}, {"ru", "ru_RU"},
        {"sv", "sv_SE"}, {"th", "th_TH"}, {"tr", "tr_TR"}, {"zh", "zh_CN"},
    };
    // The keys are lower case, and a region in the input is dropped first: "EN_GB" is looked up as
    // "en" and gives "en_US".
    const std::string lower = StringToLower(GetLocaleLanguage(language));
    if (auto it = defaults.find(lower); it != defaults.end()) return it->second;
    std::string upper = lower;
    for (char& c : upper) {
        if ('a' <= c && c <= 'z') c = static_cast<char>(c - 32);
    }
    // A language outside the table repeats itself as region: "pl" gives "pl_PL".
    return lower + "_" + upper;
}

}  // namespace vesk::phrasio
