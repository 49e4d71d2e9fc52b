// purgard: frees disk space for the cache-deletion service on demand.
#include "PurgeHelper.h"
#include "system/Dispatch.h"

int main() {
    PurgardStart();
    dispatch_main();
}
