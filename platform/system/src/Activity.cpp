/*
 * Logs the activity's description as a debug line, then runs its block before returning.
 */
#include "system/Activity.h"

#include "system/Log.h"

void os_activity_initiate(const char* description, os_activity_flag_t,
                          const dispatch_block_t& block) {
    os_log_debug(OS_LOG_DEFAULT, "Activity: %{public}s", description ? description : "");
    if (block) block();
}
