/*
 * Builds a path predicate that tests for hidden components first, so "dialog/.old/en.xml" is
 * refused although "dialog/" alone would let it pass.
 */
#include "phrasio/PHFilter.h"

#include "phrasio/Strings.h"

namespace vesk::phrasio {

PHFilter PHFilter::catUpdates() {
    return PHFilter([](const std::string& path) {
        if (StringStartsWith(path, ".") || StringContains(path, "/.")) return false;
        for (const char* top : {"dialog/", "visual/", "pattern/", "schema/", "metadata/"}) {
            if (StringStartsWith(path, top)) return true;
        }
        return false;
    });
}

}  // namespace vesk::phrasio
