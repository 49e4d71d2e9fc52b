/*
 * Checks how the home media settings flag follows the plavora features configuration file under a
 * temporary device root, both with and without that file.
 */
#include <gtest/gtest.h>

#include "fundra/DeviceRootTesting.h"
#include "plavorainterfacekit/PLVFeatureStatus.h"

TEST(PLVFeatureStatus, HomeMediaSettingsFollowTheConfiguration) {
    FKTemporaryDeviceRoot root("plavora-features");
    EXPECT_FALSE(PLVFeatureStatus::isHomeMediaSettingsEnabled()) << "off without configuration";
    for (const auto& [text, enabled] :
         std::vector<std::pair<const char*, bool>>{{"home_media_settings = 1\n", true},
                                                   {"home_media_settings=on # comment\n", true},
                                                   {"home_media_settings = 0\n", false},
                                                   {"# home_media_settings = 1\n", false},
                                                   {"other = 1\n", false}}) {
        SCOPED_TRACE(text);
        // Each pass writes a new text after the flag has already been read, so the test also
        // requires a changed configuration to take effect within one process.
        root.write("etc/plavora/features.conf", text);
        EXPECT_EQ(PLVFeatureStatus::isHomeMediaSettingsEnabled(), enabled);
    }
}
