/*
 * Loads the system version property list from beneath the device root and yields an empty value
 * when the result is not a dictionary.
 */
#include "fundra/FKSystemVersion.h"

#include "fundra/DeviceRoot.h"
#include "fundra/FKPropertyListSerialization.h"

const char* const FKSystemVersionProductBuildVersionKey = "ProductBuildVersion";
const char* const FKSystemVersionProductVersionKey = "ProductVersion";

FKValue _BFCopySystemVersionDictionary() {
    FKValue value =
        FKPropertyListReadFile(FKDevicePath("/System/Library/CoreServices/SystemVersion.plist"));
    return value.isDictionary() ? value : FKValue();
}
