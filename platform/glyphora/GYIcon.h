// The icon of an app, found by its bundle ID, or the platform's generic application icon. An
// icon prepares an image as pixels: the same bundle ID and descriptor always give the same
// pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKValue.h"
#include "glyphora/GYImageDescriptor.h"

// An image of RGBA pixels, row by row (4 bytes a pixel).
struct GYImage {
    uint32_t pixelWidth = 0;
    uint32_t pixelHeight = 0;
    std::vector<uint8_t> rgba;
};

class GYIcon {
  public:
    // initWithBundleIdentifier:
    static std::shared_ptr<GYIcon> initWithBundleIdentifier(std::string bundleIdentifier);
    // genericApplicationIcon
    static std::shared_ptr<GYIcon> genericApplicationIcon();

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    bool isGeneric() const { return generic_; }

    // prepareImageForDescriptor: — an image of (width x scale) by (height x scale) pixels; an
    // applied mask leaves the corners transparent. Nothing for a descriptor out of bounds.
    std::shared_ptr<const GYImage> prepareImageForDescriptor(
        const GYImageDescriptor& descriptor) const;

  private:
    std::string bundleIdentifier_;
    bool generic_ = false;
};

// The PNG encoding of an image (8-bit RGBA), or nothing when it cannot be encoded.
std::optional<FKData> GYImagePNGRepresentation(const GYImage& image);
