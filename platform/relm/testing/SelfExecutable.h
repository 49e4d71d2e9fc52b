// Test support: the test program's own executable as the kernel reports it, the key under which
// a test gives itself rights in the entitlement table.
#pragma once

#include <unistd.h>

#include <string>

inline std::string selfExecutable() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}
