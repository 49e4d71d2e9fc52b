// Testing face of the disk log: every written line (after the level gate) also reaches a hook.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ZLLogRecord {
    std::string handleName;  // empty for lines without a handle
    int level = 0;
    std::string routine;
    std::string message;
};

void ZLLogTestingSetHook(std::function<void(const ZLLogRecord&)> hook);

// Collects the lines of its lifetime.
class ZLLogCapture {
  public:
    ZLLogCapture();
    ~ZLLogCapture();
    ZLLogCapture(const ZLLogCapture&) = delete;
    ZLLogCapture& operator=(const ZLLogCapture&) = delete;
    std::vector<ZLLogRecord> records() const;
    bool contains(const std::string& message) const;
    bool containsFragment(const std::string& fragment) const;
    void clear();

  private:
    // Shared with the hook, so that a line still being written on another thread when the
    // capture ends lands in storage that is still alive.
    struct Store {
        std::mutex mutex;
        std::vector<ZLLogRecord> records;
    };
    std::shared_ptr<Store> store_ = std::make_shared<Store>();
};
