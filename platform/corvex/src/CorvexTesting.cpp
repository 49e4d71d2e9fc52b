#include "corvex/CorvexTesting.h"

#include <fstream>

#include "corvex/Corvex.h"
#include "fundra/DeviceRoot.h"

std::vector<std::string> CorvexTestingJournal() {
    std::vector<std::string> lines;
    std::ifstream in(FKDevicePath(kCorvexJournalPath));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
