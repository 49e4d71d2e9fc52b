// Queue hand-off throughput: one thread hands blocks to a serial queue, against the same blocks
// handed to a second thread through a bare mutex and condition variable. After the Google
// Benchmark figures, the two run interleaved (A B A B ...) in blocks timed by wall clock, and the
// median, minimum and maximum of the per-round ratios are printed (target: median at most 1.5).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fundra/BenchFigures.h"
#include "system/Dispatch.h"

namespace {

// Large enough that waking the receiving thread and the final wait are spread over many hand-offs
// instead of dominating the time of one iteration.
constexpr int kBlocksPerIteration = 10000;

// Reference: a consumer thread takes blocks from a deque guarded by a mutex.
class Handoff {
  public:
    Handoff() : consumer_([this] { run(); }) {}
    // Blocks still queued run before the join returns, because run() leaves its loop only once the
    // deque is empty. The flag is set under the mutex: otherwise the consumer could test its
    // condition, miss the notification and sleep for ever.
    ~Handoff() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_one();
        consumer_.join();
    }
    void push(std::function<void()> block) {
        // The consumer sleeps only while the deque is empty, so only the push that ends the
        // emptiness has to notify. If three blocks arrive while the consumer is busy with another
        // one, the first notifies and the other two just append. Notifying after the unlock spares
        // the woken thread from blocking on a mutex that is still held.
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
            // The wait ends on an empty deque only when stop_ is set, so this is the exit, reached
            // after the remaining blocks have run.
            if (items_.empty()) return;
            std::function<void()> block = std::move(items_.front());
            items_.pop_front();
            // The block runs without the mutex, so that pushes go on meanwhile and a block may
            // itself push without deadlock.
            lock.unlock();
            block();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> items_;
    bool stop_ = false;
    // Declared last because members are initialised in declaration order: the thread starts
    // running run() at once and needs the mutex, the condition variable, the deque and the flag to
    // exist already.
    std::thread consumer_;
};

// Spins until the counter is exactly `value`, so the caller must have handed over exactly that
// many increments since the last reset. The acquire load pairs with the release increments in the
// blocks.
void waitFor(std::atomic<int>& counter, int value) {
    while (counter.load(std::memory_order_acquire) != value) std::this_thread::yield();
}

void BM_MutexConditionHandoff(benchmark::State& state) {
    Handoff handoff;
    std::atomic<int> done{0};
    for (auto _ : state) {
        // The previous iteration waited for all of its increments, so no late block can add to the
        // counter after this reset.
        done.store(0);
        for (int i = 0; i < kBlocksPerIteration; ++i) {
            handoff.push([&done] { done.fetch_add(1, std::memory_order_release); });
        }
        waitFor(done, kBlocksPerIteration);
    }
    state.SetItemsProcessed(state.iterations() * kBlocksPerIteration);
}
// The blocks run on another thread, whose work the CPU time of the benchmark thread would not
// show; hence wall time.
BENCHMARK(BM_MutexConditionHandoff)->UseRealTime();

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
BENCHMARK(BM_SerialQueueHandoff)->UseRealTime();

// Wall time of handing kBlocksPerIteration blocks over and seeing them all run.
template <class Push>
double timeHandoff(Push push) {
    // The blocks hold a reference to this local counter, so the function must not return before
    // waitFor has seen every increment.
    std::atomic<int> done{0};
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlocksPerIteration; ++i)
        push([&done] { done.fetch_add(1, std::memory_order_release); });
    waitFor(done, kBlocksPerIteration);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Alternates the two sides within each round, so that a slow drift in machine load or clock
// frequency touches both and largely cancels in the ratio. Both sides receive the block as a
// std::function, so that wrapping is paid by each.
void compareInterleaved() {
    constexpr int kRounds = 15;
    constexpr int kBlocksPerRound = 20;
    Handoff handoff;
    auto queue = dispatch_queue_create("bench.handoff.interleaved", DISPATCH_QUEUE_SERIAL);
    auto reference = [&] {
        double t = 0;
        for (int b = 0; b < kBlocksPerRound; ++b)
            t += timeHandoff([&](std::function<void()> f) { handoff.push(std::move(f)); });
        return t;
    };
    auto subject = [&] {
        double t = 0;
        for (int b = 0; b < kBlocksPerRound; ++b)
            t += timeHandoff([&](std::function<void()> f) { dispatch_async(queue, std::move(f)); });
        return t;
    };
    reference();
    subject();  // warm-up
    std::vector<double> ratios, refRates, subRates;
    // 20 times 10000, so 200000 blocks for each side in every round.
    const double blocks = double(kBlocksPerRound) * kBlocksPerIteration;
    for (int round = 0; round < kRounds; ++round) {
        double a = reference();
        double b = subject();
        // Above 1 means the serial queue was slower: 0.10 s for the reference and 0.12 s for the
        // queue give 1.2. Dividing within the round compares neighbouring measurements, which a
        // ratio of the two medians would not.
        ratios.push_back(b / a);
        refRates.push_back(blocks / a);
        subRates.push_back(blocks / b);
    }
    const auto ref = BenchSpread::of(refRates), sub = BenchSpread::of(subRates),
               ratio = BenchSpread::of(ratios);
    std::printf("interleaved, %d rounds of %.0f blocks each:\n", kRounds, blocks);
    std::printf("  mutex+condition hand-off  median %.2f M blocks/s (range %.2f-%.2f)\n",
                ref.median / 1e6, ref.min / 1e6, ref.max / 1e6);
    std::printf("  serial queue hand-off     median %.2f M blocks/s (range %.2f-%.2f)\n",
                sub.median / 1e6, sub.min / 1e6, sub.max / 1e6);
    std::printf(
        "  serial queue time / mutex+condition time: median %.2f, min %.2f, max %.2f "
        "(target: median at most 1.5)\n",
        ratio.median, ratio.min, ratio.max);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Runs whatever benchmark filter was given on the command line, since it is not a registered
    // benchmark.
    compareInterleaved();
    benchmark::Shutdown();
    return 0;
}
