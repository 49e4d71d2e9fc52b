// The process's own entitlements come from its executable's entry in the device's table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fundra/DeviceRootTesting.h"
#include "guardra/GvdTask.h"
#include "relm/testing/SelfExecutable.h"

namespace {

// One task serves for the whole test while the table goes from absent to valid to refused, so each
// lookup has to see the table as it is at that moment.
TEST(GvdTask, ReadsTheOwnEntitlementValuesFromTheTable) {
    FKTemporaryDeviceRoot root("guardra-task");
    auto task = GvdTaskCreateFromSelf();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->executable(), selfExecutable());

    FKErrorPtr error;
    EXPECT_TRUE(GvdTaskCopyValueForEntitlement(task, "com.korvane.x", &error).isNone());
    EXPECT_FALSE(error) << "a device without a table grants nothing, without an error";

    // The raw string ends right after an opening quote and the next one starts with the closing
    // quote, so the executable's path becomes a quoted JSON key.
    root.write("etc/relm/entitlements.json", R"({
        ")" + selfExecutable() + R"(": { "entitlements": {
            "com.korvane.list": ["a", "b"], "com.korvane.flag": true } },
        "/usr/bin/other": { "entitlements": { "com.korvane.x": true } } })");
    FKValue list = GvdTaskCopyValueForEntitlement(task, "com.korvane.list", &error);
    ASSERT_TRUE(list.isArray());
    EXPECT_EQ(list, FKValue(FKArray{"a", "b"}));
    EXPECT_EQ(GvdTaskCopyValueForEntitlement(task, "com.korvane.flag", &error), FKValue(true));
    EXPECT_TRUE(GvdTaskCopyValueForEntitlement(task, "com.korvane.x", &error).isNone())
        << "another program's right";
    // Still unset after the lookup of a right that this program lacks: a right not granted is no
    // error.
    EXPECT_FALSE(error);

    // A table others may write is refused: nothing granted, and an error.
    ASSERT_EQ(chmod((root.path() + "/etc/relm/entitlements.json").c_str(), 0666), 0);
    EXPECT_TRUE(GvdTaskCopyValueForEntitlement(task, "com.korvane.flag", &error).isNone());
    EXPECT_TRUE(error);
    // A null task gives an empty value, and the null error pointer must be accepted on that path
    // too.
    EXPECT_FALSE(GvdTaskCopyValueForEntitlement(nullptr, "com.korvane.flag", nullptr));
}

}  // namespace
