// plexaux: the privileged helper daemon of the network-extension framework.
#include "server/PlexauxEntry.h"
#include "system/Dispatch.h"

int main() {
    PlexauxStartServing();
    dispatch_main();
    return 0;
}
