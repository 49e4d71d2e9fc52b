/*
 * Checks the disposition reader against a temporary device root: first with no fixture, then with
 * one written by the testing setter, then with raw texts that the setter could not produce.
 */
#include <gtest/gtest.h>

#include "fundra/DeviceRootTesting.h"
#include "shiftra/SFUserDataDisposition.h"
#include "shiftra/ShiftraTesting.h"

TEST(SFUserDataDisposition, ReadsTheDispositionAndFallsBackToZero) {
    FKTemporaryDeviceRoot root("shiftra");
    EXPECT_EQ(SFGetUserDataDisposition(), 0u) << "no fixture";
    SFTestingSetUserDataDisposition(kSFUserDataDispositionEraseInstall);
    EXPECT_EQ(SFGetUserDataDisposition(), 1u);
    // Just the 6 is accepted. The last text lacks its closing brace, so it gives 0 although a 1
    // can be read in it.
    for (const auto& [text, expected] :
         std::vector<std::pair<const char*, uint32_t>>{{"{\"disposition\": 6}", 6},
                                                       {"{\"disposition\": -1}", 0},
                                                       {"{\"disposition\": 4294967296}", 0},
                                                       {"{\"disposition\": \"1\"}", 0},
                                                       {"{\"disposition\": 1", 0}}) {
        SCOPED_TRACE(text);
        root.write("etc/shiftra/disposition.json", text);
        EXPECT_EQ(SFGetUserDataDisposition(), expected);
    }
}
