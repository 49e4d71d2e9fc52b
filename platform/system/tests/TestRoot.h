// A private device root per test: a temporary directory named by NERITH_ROOT while it lives.
#pragma once

#include <string>
#include <vector>

#include "fundra/DeviceRootTesting.h"

class TestRoot {
  public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::string& path() const { return path_; }
    // Writes `text` to the platform path (created with its directories) below the root.
    void write(const std::string& platformPath, const std::string& text) const;
    std::string read(const std::string& platformPath) const;

  private:
    FKTemporaryDeviceRoot root_;
    std::string path_;
};

// Runs the test helper with the arguments; answers its standard output and exit status.
struct HelperRun {
    int pid = -1;
    int in = -1;   // helper's standard input (write end)
    int out = -1;  // helper's standard output (read end)
};
HelperRun startHelper(const std::string& helper, const std::vector<std::string>& args);
// One line (without the newline) from the helper; "" at end of file.
std::string readLine(int fd);
void writeLine(int fd, const std::string& line);
// Waits for the helper to end; answers its exit status (-1 when killed by a signal).
int waitHelper(HelperRun& run);
