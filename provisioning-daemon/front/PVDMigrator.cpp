#include "PVDMigrator.h"

void PVDMigrator::performMigrationIfNeeded(std::function<void(FKErrorPtr)> completion) {
    if (completion) completion(nullptr);
}
