// Testing face of FKLog: route console lines to a handler instead of standard error.
#pragma once

#include <functional>
#include <string>

// An empty handler restores standard error.
void FKLogSetHandlerForTesting(std::function<void(const std::string&)> handler);
