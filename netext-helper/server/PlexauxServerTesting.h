// Testing face of the server: forgets that the launching client was logged, so a test sees the
// line for its own first client whatever ran before it.
#pragma once

void PlexauxServerTestingForgetLaunchingClient();
