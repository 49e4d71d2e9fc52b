/*
 * Looks the region code up in the device configuration; a value that is not a string counts as
 * none.
 */
#include "policor/JTRegionCode.h"

#include "fundra/DeviceRoot.h"
#include "fundra/FKPropertyListSerialization.h"

std::string JTGetDeviceRegionCode() {
    FKValue region =
        FKPropertyListReadFile(FKDevicePath(kJTDeviceConfigurationPath)).objectForKey("RegionCode");
    return region.isString() ? *region.asString() : std::string();
}
