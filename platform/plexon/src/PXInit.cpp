/*
 * Logs one debug message on the first call; later calls do nothing.
 */
#include "plexon/PXInit.h"

#include "plexon/PXLog.h"
#include "system/Dispatch.h"

void PXInitBFTypes() {
    static dispatch_once_t once;
    dispatch_once(&once, [] { os_log_debug(px_log_obj(), "Framework types registered"); });
}
