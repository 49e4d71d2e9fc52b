/*
 * Reads the journal back as lines from its path below the device root.
 */
#include "corvex/CorvexTesting.h"

#include "corvex/Corvex.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKStandInFiles.h"

std::vector<std::string> CorvexTestingJournal() {
    return FKReadLines(FKDevicePath(kCorvexJournalPath));
}
