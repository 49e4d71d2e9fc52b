// Testing face of the privileged helper: whether it runs, and the launch events it was given.
#pragma once

#include <string>
#include <vector>

bool NVPrivilegedHelperTestingIsStarted();
// Stream names of the events handled so far, in order.
std::vector<std::string> NVPrivilegedHelperTestingHandledStreams();
// Forgets the events handled so far.
void NVPrivilegedHelperTestingForgetHandledStreams();
// Waits until the events handed to the helper so far have been handled.
void NVPrivilegedHelperTestingDrain();
