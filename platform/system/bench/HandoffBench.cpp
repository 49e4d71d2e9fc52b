// Queue hand-off throughput: one thread hands blocks to a serial queue, against the same blocks
// handed to a second thread through a bare mutex and condition variable. Prints the ratio of
// the two times per block (target: at most 1.5).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "system/Dispatch.h"

namespace {

constexpr int kBlocksPerIteration = 10000;

// Reference: a consumer thread takes blocks from a deque guarded by a mutex.
class Handoff {
  public:
    Handoff() : consumer_([this] { run(); }) {}
    ~Handoff() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_one();
        consumer_.join();
    }
    void push(std::function<void()> block) {
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            wake = items_.empty();
            items_.push_back(std::move(block));
        }
        if (wake) cv_.notify_one();
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return stop_ || !items_.empty(); });
            if (items_.empty()) return;
            std::function<void()> block = std::move(items_.front());
            items_.pop_front();
            lock.unlock();
            block();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> items_;
    bool stop_ = false;
    std::thread consumer_;
};

void waitFor(std::atomic<int>& counter, int value) {
    while (counter.load(std::memory_order_acquire) != value) std::this_thread::yield();
}

void BM_MutexConditionHandoff(benchmark::State& state) {
    Handoff handoff;
    std::atomic<int> done{0};
    for (auto _ : state) {
        done.store(0);
        for (int i = 0; i < kBlocksPerIteration; ++i) {
            handoff.push([&done] { done.fetch_add(1, std::memory_order_release); });
        }
        waitFor(done, kBlocksPerIteration);
    }
    state.SetItemsProcessed(state.iterations() * kBlocksPerIteration);
}
BENCHMARK(BM_MutexConditionHandoff)->UseRealTime()->Repetitions(5);

void BM_SerialQueueHandoff(benchmark::State& state) {
    auto queue = dispatch_queue_create("bench.handoff", DISPATCH_QUEUE_SERIAL);
    std::atomic<int> done{0};
    for (auto _ : state) {
        done.store(0);
        for (int i = 0; i < kBlocksPerIteration; ++i) {
            dispatch_async(queue, [&done] { done.fetch_add(1, std::memory_order_release); });
        }
        waitFor(done, kBlocksPerIteration);
    }
    state.SetItemsProcessed(state.iterations() * kBlocksPerIteration);
}
BENCHMARK(BM_SerialQueueHandoff)->UseRealTime()->Repetitions(5);

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The best of the repetitions: the least disturbed by other load on the machine.
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            auto [it, fresh] =
                times_.emplace(run.run_name.function_name, run.GetAdjustedRealTime());
            if (!fresh) it->second = std::min(it->second, run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() ? 0 : it->second;
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double reference = reporter.time("BM_MutexConditionHandoff");
    double queue = reporter.time("BM_SerialQueueHandoff");
    if (reference > 0 && queue > 0) {
        std::printf("serial queue hand-off / mutex+condition hand-off = %.2f (target <= 1.5)\n",
                    queue / reference);
    }
    benchmark::Shutdown();
    return 0;
}
