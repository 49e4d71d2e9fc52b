/*
 * Draws an icon from nothing but its bundle ID and encodes pixels as PNG. The ID is hashed to a
 * base colour, from which a gradient and a disc are painted pixel by pixel; the generic icon uses
 * a fixed grey instead. No clock, random source or stored file takes part, which is what makes the
 * pixels repeatable. The encoder is separate and works on any image whose buffer matches its
 * dimensions.
 */
#include "glyphora/GYIcon.h"

#include <png.h>

#include <cmath>

namespace {

// FNV-1a: the icon's colours come from its bundle ID.
uint32_t hashOf(const std::string& text) {
    uint32_t h = 2166136261u;
    // Bytes are taken as unsigned so that those above 0x7f are not sign-extended before the XOR,
    // and the multiplication wraps modulo 2^32.
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

}  // namespace

std::shared_ptr<GYIcon> GYIcon::initWithBundleIdentifier(std::string bundleIdentifier) {
    auto icon = std::make_shared<GYIcon>();
    icon->bundleIdentifier_ = std::move(bundleIdentifier);
    return icon;
}

std::shared_ptr<GYIcon> GYIcon::genericApplicationIcon() {
    auto icon = std::make_shared<GYIcon>();
    icon->generic_ = true;
    return icon;
}

std::shared_ptr<const GYImage> GYIcon::prepareImageForDescriptor(
    const GYImageDescriptor& d) const {
    auto inRange = [](double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; };
    // Checked before any conversion or allocation. The bounds keep a side to at most 1024 x 4 =
    // 4096 pixels and the buffer to 64 MiB, and NaN fails too.
    if (!inRange(d.width(), 1, 1024) || !inRange(d.height(), 1, 1024) || !inRange(d.scale(), 1, 4))
        return nullptr;
    auto image = std::make_shared<GYImage>();
    image->pixelWidth = static_cast<uint32_t>(std::lround(d.width() * d.scale()));
    image->pixelHeight = static_cast<uint32_t>(std::lround(d.height() * d.scale()));
    image->rgba.resize(size_t(image->pixelWidth) * image->pixelHeight * 4);
    // A two-colour diagonal gradient with a centred disc; grey for the generic icon.
    const uint32_t h = generic_ ? 0x808080u : hashOf(bundleIdentifier_);
    // Only the low 24 bits of the hash become the colour; its top byte is dropped.
    const uint8_t r = uint8_t(h >> 16), g = uint8_t(h >> 8), b = uint8_t(h);
    const double w = image->pixelWidth, ht = image->pixelHeight;
    const double radius = std::min(w, ht) * 0.3, corner = std::min(w, ht) * 0.2;
    for (uint32_t y = 0; y < image->pixelHeight; ++y) {
        for (uint32_t x = 0; x < image->pixelWidth; ++x) {
            uint8_t* p = &image->rgba[(size_t(y) * image->pixelWidth + x) * 4];
            // Runs from 0 at the top left to just under 1 at the bottom right, fading the base
            // colour towards a dark grey of about 63. Both ends fit in a byte, so the casts below
            // cannot overflow.
            const double t = (x + y) / (w + ht);
            const bool disc = std::hypot(x - w / 2, y - ht / 2) < radius;
            p[0] = disc ? uint8_t(255 - r) : uint8_t(r * (1 - t) + 255 * t * 0.25);
            p[1] = disc ? uint8_t(255 - g) : uint8_t(g * (1 - t) + 255 * t * 0.25);
            p[2] = disc ? uint8_t(255 - b) : uint8_t(b * (1 - t) + 255 * t * 0.25);
            p[3] = 255;
            if (d.shouldApplyMask()) {
                // Rounded corners: outside the corner circles is transparent.
                const double cx = x < corner ? corner : (x > w - corner ? w - corner : x);
                // The pixel is clamped to the rectangle inset by the corner radius, then measured
                // against that point. At 768 pixels the radius is 153.6: the top-left pixel is
                // about 217 away and turns transparent, while one halfway down the left edge is
                // exactly 153.6 away and stays.
                const double cy = y < corner ? corner : (y > ht - corner ? ht - corner : y);
                if (std::hypot(x - cx, y - cy) > corner) p[3] = 0;
            }
        }
    }
    return image;
}

std::optional<FKData> GYImagePNGRepresentation(const GYImage& image) {
    // libpng trusts the dimensions and reads that many bytes, so a shorter buffer would be read
    // past its end.
    if (image.pixelWidth == 0 || image.pixelHeight == 0 ||
        image.rgba.size() != size_t(image.pixelWidth) * image.pixelHeight * 4)
        return std::nullopt;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.pixelWidth;
    png.height = image.pixelHeight;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no output buffer this call only reports the size needed; the second call writes into a
    // buffer of that size.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr))
        return std::nullopt;
    FKData out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr))
        return std::nullopt;
    out.resize(size);
    return out;
}
