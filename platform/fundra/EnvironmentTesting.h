// Testing face of the process environment: saves every variable when made and puts the saved
// environment back when it ends, so a test that changes PATH, HOME, TMPDIR or the device root
// leaves the process as it found it, whichever way the test ends.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>

class FKScopedEnvironment {
  public:
    FKScopedEnvironment() : saved_(current()) {}
    ~FKScopedEnvironment() {
        // Only what changed is touched: variables the test added go, changed ones come back.
        for (const auto& [name, value] : current())
            if (!saved_.count(name)) ::unsetenv(name.c_str());
        for (const auto& [name, value] : saved_) {
            const char* now = ::getenv(name.c_str());
            if (!now || value != now) ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    FKScopedEnvironment(const FKScopedEnvironment&) = delete;
    FKScopedEnvironment& operator=(const FKScopedEnvironment&) = delete;

  private:
    static std::map<std::string, std::string> current() {
        std::map<std::string, std::string> vars;
        for (char** entry = environ; entry && *entry; ++entry) {
            std::string text(*entry);
            size_t eq = text.find('=');
            if (eq != std::string::npos && eq > 0)
                vars.emplace(text.substr(0, eq), text.substr(eq + 1));
        }
        return vars;
    }

    std::map<std::string, std::string> saved_;
};
