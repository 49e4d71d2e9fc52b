// A controller value relayed by the relay delegate to 4 foreground apps against plain one-way
// message sends of the same value to 4 peers, over the same kind of connections, in alternating
// rounds. Each round sends N values and ends when every receiver has counted all of them.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "PKDPadlinkDaemonDelegate.h"
#include "fundra/BenchFigures.h"
#include "relm/FKRelmListener.h"
#include "relm/relm.h"

namespace {

// Both sides of a round must deliver kValues * kApps messages, 20000 * 4 = 80000, before its clock
// stops.
constexpr int kApps = 4;
constexpr int kValues = 20000;

// Counts arrivals from several connection queues at once and lets the benchmark thread sleep until
// a total is reached. The count is never reset, so callers wait for running totals: 80000 after
// the first round, 160000 after the second.
struct Counter {
    std::atomic<int> n{0};
    std::mutex mu;
    std::condition_variable cv;
    void hit() {
        // Only every 20000th hit takes the lock, so counting costs little more than an atomic
        // increment. The hit that completes a round still notifies, because the totals waited for
        // are multiples of kValues; a total such as 30000 would get no wake-up of its own.
        if (++n % kValues == 0) {
            // Without the lock the notification could fall between the waiter's test of n and its
            // going to sleep, and be lost.
            std::lock_guard<std::mutex> l(mu);
            cv.notify_all();
        }
    }
    void waitFor(int total) {
        std::unique_lock<std::mutex> l(mu);
        cv.wait_for(l, std::chrono::seconds(60), [&] { return n.load() >= total; });
    }
};

class CountingApp final : public PadlinkClientProtocol {
  public:
    explicit CountingApp(Counter* c) : c_(c) {}
    void addController(PKControllerRef) override {}
    void removeController(PKControllerRef) override {}
    void controllerWithUDIDSetData(uint64_t, FKData) override {}
    // The one call the benchmark sends through the relay; the other overrides exist because the
    // protocol demands them.
    void controllerWithUDIDSetValue(uint64_t, double, int32_t) override { c_->hit(); }
    void controllerWithUDIDSetValues(uint64_t, double, double, double, double, int32_t) override {}
    void microControllerWithDigitizerX(double, double, uint64_t, bool) override {}
    void microControllerWithUDID(uint64_t, double, double, uint64_t, bool) override {}
    void addControllerForBazrinRemote(PKControllerRef) override {}

  private:
    // Borrowed, so the Counter must outlive every connection that exports this object.
    Counter* c_;
};

class AcceptApps final : public FKRelmListenerDelegate {
  public:
    std::shared_ptr<PKDPadlinkDaemonDelegate> delegate;
    bool listener(const std::shared_ptr<FKRelmListener>&,
                  const std::shared_ptr<FKRelmConnection>& c) override {
        // Each peer is accepted as an app without a look at its executable's path.
        return delegate->acceptNewConnectionFromPKEnabledApp(c);
    }
};

void BM_RelayToFourAppsAgainstRawSends(benchmark::State& state) {
    char pattern[] = "/tmp/relaybench-XXXXXX";
    // mkdtemp writes the chosen name over the X's, which is why pattern is a writable array.
    std::string root = ::mkdtemp(pattern);
    ::setenv("NERITH_ROOT", root.c_str(), 1);

    // Subject: the relay delegate with four foreground apps.
    Counter relayed;
    // Created after NERITH_ROOT is set, so whatever reads the variable from here on gets the
    // temporary directory.
    auto delegate = std::make_shared<PKDPadlinkDaemonDelegate>();
    auto accept = std::make_shared<AcceptApps>();
    accept->delegate = delegate;
    auto listener = FKRelmListener::anonymousListener();
    listener->setDelegate(accept);
    listener->resume();
    std::vector<std::shared_ptr<FKRelmConnection>> apps;
    for (int i = 0; i < kApps; ++i) {
        auto c = FKRelmConnection::initWithListenerEndpoint(listener->endpoint());
        c->setExportedInterface(
            FKRelmInterface::interfaceWithProtocol(PadlinkClientProtocol::protocol()));
        c->setExportedObject(std::make_shared<CountingApp>(&relayed));
        c->setRemoteObjectInterface(
            FKRelmInterface::interfaceWithProtocol(PKDRelayOperations::remoteDaemonProxy()));
        c->resume();
        c->remoteObjectProxy()->call<&PKDRelayOperations::ping>();
        apps.push_back(c);
    }
    // A value sent before all four apps count as foreground would reach fewer than four of them,
    // and the round's total of 80000 would not be met.
    while (delegate->foregroundAppConnectionCount() < kApps)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Reference: one-way messages with the same three values to four peers.
    Counter raw;
    auto rawQueue = dispatch_queue_create("bench.raw", nullptr);
    auto rawListener = relm_connection_create(nullptr, rawQueue);
    std::vector<relm_connection_t> rawServerSide;
    std::mutex rawMu;
    relm_connection_set_event_handler(rawListener, [&](relm_object_t e) {
        auto peer = relm_connection_from_object(e);
        // An event that is not a new connection gives null here and is passed over.
        if (!peer) return;
        // Each peer has a serial queue of its own, so the four receivers can count in parallel
        // instead of sharing rawQueue.
        relm_connection_set_target_queue(peer, dispatch_queue_create("bench.raw.peer", nullptr));
        relm_connection_set_event_handler(peer, [&](relm_object_t m) {
            // Events of other types, such as the one a closing connection may deliver, must not
            // add to the count.
            if (relm_get_type(m) == RELM_TYPE_DICTIONARY) raw.hit();
        });
        relm_connection_resume(peer);
        std::lock_guard<std::mutex> l(rawMu);
        rawServerSide.push_back(peer);
    });
    relm_connection_resume(rawListener);
    std::vector<relm_connection_t> rawClients;
    for (int i = 0; i < kApps; ++i) {
        auto c = relm_connection_create_from_endpoint(relm_endpoint_create(rawListener));
        relm_connection_set_event_handler(c, [](relm_object_t) {});
        relm_connection_resume(c);
        rawClients.push_back(c);
    }

    BenchRounds rounds;
    // Running totals that match the counters, which keep counting from round to round.
    int relayedTotal = 0, rawTotal = 0;
    for (auto _ : state) {
        for (int round = 0; round < 6; ++round) {
            auto timeRelay = [&] {
                auto start = std::chrono::steady_clock::now();
                // One call here fans out to four apps inside the delegate, while the raw side
                // makes the four sends itself; both deliver 80000 messages a round.
                for (int v = 0; v < kValues; ++v)
                    delegate->controllerWithUDIDSetValue(7, 0.5, 4, false);
                relayedTotal += kValues * kApps;
                relayed.waitFor(relayedTotal);
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                    .count();
            };
            auto timeRaw = [&] {
                auto start = std::chrono::steady_clock::now();
                for (int v = 0; v < kValues; ++v)
                    for (auto& c : rawClients) {
                        // A new dictionary for each peer and value, so the cost of building
                        // messages is part of the raw figure.
                        auto m = relm_dictionary_create();
                        relm_dictionary_set_uint64(m, "udid", 7);
                        relm_dictionary_set_double(m, "value", 0.5);
                        relm_dictionary_set_int64(m, "element", 4);
                        relm_connection_send_message(c, m);
                    }
                rawTotal += kValues * kApps;
                raw.waitFor(rawTotal);
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                    .count();
            };
            rounds.addSwapping(timeRelay, timeRaw);
        }
    }
    for (auto& c : apps) c->invalidate();
    for (auto& c : rawClients) relm_connection_cancel(c);
    listener->invalidate();
    relm_connection_cancel(rawListener);
    std::error_code ignored;
    // The error_code overload keeps a failed clean-up from throwing out of the benchmark.
    std::filesystem::remove_all(root, ignored);
    // Counts values, not deliveries: a median round of 0.5 s gives 20000 / 0.5 = 40000 values per
    // second, although 160000 messages arrived per second.
    state.counters["relay_values_per_s"] = kValues / rounds.subjectMedian();
    state.counters["raw_values_per_s"] = kValues / rounds.referenceMedian();
    BenchSetRatioCounters(state, rounds);
}
// One iteration is enough, because it already holds six paired rounds and the reported counters
// come from their medians.
BENCHMARK(BM_RelayToFourAppsAgainstRawSends)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
