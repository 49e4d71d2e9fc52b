#pragma once

#include <string>

namespace vesk::phrasio {

// A locale in its canonical form: the language in lower case, a region in upper case, a script
// capitalised, joined by "_" (form 0) or "-" (form 1): "EN-gb" gives "en_GB". Text that is not a
// locale is returned as it is.
std::string GetCanonicalLocale(const std::string& locale, int separatorForm);
// The full locale used for a language alone ("en" gives "en_US"); a language without a known
// default gives "<language>_<LANGUAGE>".
std::string GetDefaultLocaleForLanguage(const std::string& language);

}  // namespace vesk::phrasio
