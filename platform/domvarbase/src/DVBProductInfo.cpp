// The product variant comes from the device root's "/etc/domvarbase/product.conf"
// ("variant = <number>"); without one this device is a home hub.
#include "domvarbase/DVBProductInfo.h"

#include <charconv>
#include <string>

#include "fundra/FKConfigurationFile.h"

std::shared_ptr<DVBProductInfo> DVBProductInfo::productInfo() {
    int64_t variant = DVBProductVariantHomeHub;
    std::string text = FKConfigurationValue("/etc/domvarbase/product.conf", "variant");
    if (!text.empty()) {
        int64_t parsed = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        // A value that is not a whole number names no known product.
        variant = ec == std::errc() && end == text.data() + text.size() ? parsed
                                                                        : DVBProductVariantUnknown;
    }
    return std::make_shared<DVBProductInfo>(variant);
}
