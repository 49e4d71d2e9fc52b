// Testing face of the start-up: waits until the application-registry probe has run and its
// answer has reached the server's queue.
#pragma once

void PlexauxEntryTestingWaitForRegistryProbe();
