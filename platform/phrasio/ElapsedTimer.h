#pragma once

#include <chrono>

namespace vesk::phrasio {

// Measures wall time since it was made (or last restarted), on a monotonic clock.
class ElapsedTimer {
  public:
    ElapsedTimer() : start_(std::chrono::steady_clock::now()) {}
    void Restart() { start_ = std::chrono::steady_clock::now(); }
    // Seconds since the start.
    double GetSecs() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace vesk::phrasio
