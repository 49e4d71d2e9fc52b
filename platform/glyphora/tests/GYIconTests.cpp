/*
 * Checks that icon pixels depend only on the icon and the descriptor, and that their PNG form is
 * well made. Both tests render at 256 points and scale 3 through a shared unmasked descriptor.
 * Descriptors and images that break the limits must give nothing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "glyphora/GYIcon.h"

namespace {

// The mask is on by default, so it is switched off here to keep every pixel opaque.
GYImageDescriptor unmasked() {
    GYImageDescriptor d(256, 256, 3);
    d.setShouldApplyMask(false);
    return d;
}

TEST(GYIcon, SameBundleSameImageOtherBundleOtherImage) {
    auto a = GYIcon::initWithBundleIdentifier("com.tunes.app")->prepareImageForDescriptor(unmasked());
    auto again =
        GYIcon::initWithBundleIdentifier("com.tunes.app")->prepareImageForDescriptor(unmasked());
    auto other =
        GYIcon::initWithBundleIdentifier("com.waves.app")->prepareImageForDescriptor(unmasked());
    auto generic = GYIcon::genericApplicationIcon()->prepareImageForDescriptor(unmasked());
    // Fatal, because the images are dereferenced below.
    ASSERT_TRUE(a && again && other && generic);
    EXPECT_EQ(a->pixelWidth, 768u);
    EXPECT_EQ(a->pixelHeight, 768u);
    EXPECT_EQ(a->rgba, again->rgba);
    EXPECT_NE(a->rgba, other->rgba);
    EXPECT_NE(a->rgba, generic->rgba);
    EXPECT_EQ(a->rgba[3], 255) << "no mask: the corner is opaque";
    GYImageDescriptor masked(256, 256, 3);
    // Byte 3 is the alpha of the top-left pixel, which the rounded corner clears.
    EXPECT_EQ(GYIcon::genericApplicationIcon()->prepareImageForDescriptor(masked)->rgba[3], 0);
}

TEST(GYIcon, PNGEncodingAndBounds) {
    auto image = GYIcon::genericApplicationIcon()->prepareImageForDescriptor(unmasked());
    auto png = GYImagePNGRepresentation(*image);
    ASSERT_TRUE(png);
    // The signature takes 8 bytes, the chunk length and type 8 more, then width and height 4 each,
    // which puts the width at bytes 16 to 19.
    ASSERT_GT(png->size(), 24u);
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png->begin()));
    // Width and height of the header chunk, big-endian.
    EXPECT_EQ((*png)[16] << 24 | (*png)[17] << 16 | (*png)[18] << 8 | (*png)[19], 768);
    EXPECT_EQ(GYImagePNGRepresentation(*image), png) << "deterministic";

    // Each descriptor breaks one bound: zero width, height above 1024, scale above 4, and a width
    // that is not a number.
    for (const auto& d : {GYImageDescriptor(0, 256, 3), GYImageDescriptor(256, 5000, 3),
                          GYImageDescriptor(256, 256, 9), GYImageDescriptor(NAN, 256, 3)})
        EXPECT_FALSE(GYIcon::genericApplicationIcon()->prepareImageForDescriptor(d));
    EXPECT_FALSE(GYImagePNGRepresentation(GYImage{}));
    // A 2 by 2 image needs 16 bytes, so 3 are refused.
    EXPECT_FALSE(GYImagePNGRepresentation(GYImage{2, 2, std::vector<uint8_t>(3)}));
}

}  // namespace
