// What kind of product this device is, as the home platform sees it.
#pragma once

#include <cstdint>
#include <memory>

// Product variants: 0 unknown; this set-top box / home hub is variant 3.
enum : int64_t {
    DVBProductVariantUnknown = 0,
    DVBProductVariantHomeHub = 3,
};

class DVBProductInfo {
  public:
    // The device's product information (read from the device root on every call).
    static std::shared_ptr<DVBProductInfo> productInfo();
    int64_t productVariant() const { return productVariant_; }

    explicit DVBProductInfo(int64_t variant) : productVariant_(variant) {}

  private:
    int64_t productVariant_;
};
