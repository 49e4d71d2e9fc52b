#pragma once

#include <functional>

// While the file "./pause.txt" exists in the working directory: prints the pause line, calls
// `sleep` (five seconds in the tool) and looks again.
void WaitWhilePaused(const std::function<void()>& sleep);
