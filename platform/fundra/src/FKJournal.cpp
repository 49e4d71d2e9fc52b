/*
 * Appends a line to the file behind a device path, one caller at a time within the process.
 */
#include "fundra/FKJournal.h"

#include <mutex>

#include "fundra/DeviceRoot.h"
#include "fundra/FKStandInFiles.h"

bool FKJournalAppendLine(std::string_view platformPath, const std::string& line) {
    static std::mutex mu;
    std::lock_guard<std::mutex> guard(mu);
    return FKAppendLine(FKDevicePath(platformPath), line, 0600, false);
}
