// Start-up of the daemon, before the main run loop takes over.
#pragma once

// Starts the networking library's privileged helper, builds the server, announces the
// configuration generation, registers the launch-event streams, resumes the listener and starts
// the application-registry probe. Without a server only the helper runs.
void PlexauxStartServing();
