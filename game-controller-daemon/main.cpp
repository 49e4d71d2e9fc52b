// padlinkd: the meeting point of game controllers, controller apps, driver plug-ins and haptics
// clients.
#include "PadlinkMain.h"

int main() {
    return PadlinkMain();
}
