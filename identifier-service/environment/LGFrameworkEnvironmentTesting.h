// Testing face of the environment: the internal-build flag and the configuration-error counter.
#pragma once

#include <optional>

// Overrides the internal-build answer (nothing: the device's answer again).
void LGFrameworkEnvironmentTestingSetInternalBuild(std::optional<bool> internal);
// Forgets the default data path made for the process, and the errors counted for the log limit.
void LGFrameworkEnvironmentTestingReset();
// Forgets how many configuration errors were logged.
void LGErrorTestingResetLogCount();
