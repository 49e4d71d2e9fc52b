#include <deque>
#include <map>
#include <mutex>

#include "Graph.h"
#include "domvar/DomvarTesting.h"
#include "fundra/FKProcessShared.h"

namespace domvar {

namespace {

struct TestingState {
    std::mutex mu;
    bool holding = false;
    std::deque<std::pair<std::shared_ptr<FKOperationQueue>, std::function<void()>>> held;
    // Released callbacks not yet run, by queue: a callback made on such a queue meanwhile is
    // queued behind them instead of running at once, ahead of what was released before it.
    std::map<std::shared_ptr<FKOperationQueue>, size_t> releasedWaiting;
    std::map<std::string, std::pair<CallFate, FKErrorPtr>> fates;
    std::vector<std::string> journal;
};

TestingState& testing() {
    static FKNoDestroy<TestingState> s;
    return s.get();
}

// Queues the callback behind the released ones of its queue (t.mu held).
void queueReleased(TestingState& t, const std::shared_ptr<FKOperationQueue>& queue,
                   std::function<void()> callback) {
    ++t.releasedWaiting[queue];
    queue->addOperationWithBlock([queue, callback = std::move(callback)] {
        callback();
        auto& state = testing();
        std::lock_guard<std::mutex> lock(state.mu);
        auto it = state.releasedWaiting.find(queue);
        if (it != state.releasedWaiting.end() && --it->second == 0) state.releasedWaiting.erase(it);
    });
}

}  // namespace

CallFate fateOfCall(const std::string& call, FKErrorPtr* error) {
    auto& t = testing();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.fates.find(call);
    if (it == t.fates.end()) return CallFate::Normal;
    if (error) *error = it->second.second;
    return it->second.first;
}

void journal(std::string entry) {
    auto& t = testing();
    std::lock_guard<std::mutex> lock(t.mu);
    if (t.journal.size() < 100000) t.journal.push_back(std::move(entry));
}

bool holdDelivery(const std::shared_ptr<FKOperationQueue>& queue, std::function<void()>& callback) {
    auto& t = testing();
    std::lock_guard<std::mutex> lock(t.mu);
    if (t.holding) {
        t.held.emplace_back(queue, std::move(callback));
        return true;
    }
    if (!t.releasedWaiting.count(queue)) return false;
    queueReleased(t, queue, std::move(callback));
    return true;
}

}  // namespace domvar

using namespace domvar;

bool DomvarTesting::loadFixture(const std::string& json, bool unchecked) {
    return writeStoreText(json, nullptr, unchecked);
}

namespace {

bool releasedWaitOn(const std::shared_ptr<FKOperationQueue>& queue) {
    auto& t = testing();
    std::lock_guard<std::mutex> lock(t.mu);
    return t.releasedWaiting.count(queue) != 0;
}

// Waits until the queue has run what was queued before, and the callbacks that work made behind
// released ones (queued after this wait began). On the queue itself there is nothing to wait for.
void settle(const std::shared_ptr<FKOperationQueue>& queue) {
    if (queue->isCurrent()) return;
    do {
        queue->addOperationWithBlockAndWait([] {});
    } while (releasedWaitOn(queue));
}

}  // namespace

void DomvarTesting::reloadNow() {
    for (const auto& g : liveGraphs()) {
        g->queue()->addOperationWithBlockAndWait([&] { g->reload(); });
        settle(g->queue());
    }
}

void DomvarTesting::drain() {
    for (const auto& g : liveGraphs()) settle(g->queue());
}

void DomvarTesting::holdDelivery() {
    auto& t = testing();
    std::lock_guard<std::mutex> lock(t.mu);
    t.holding = true;
}

void DomvarTesting::releaseDelivery() {
    auto& t = testing();
    std::lock_guard<std::mutex> lock(t.mu);
    t.holding = false;
    // Queued under the lock, so a callback made meanwhile on one of these queues (its delivery
    // running there now) finds them waiting and goes behind them.
    for (auto& [queue, callback] : t.held) queueReleased(t, queue, std::move(callback));
    t.held.clear();
}

void DomvarTesting::refuseCall(const std::string& call, FKErrorPtr error) {
    if (!error) error = FKError::make(DVErrorDomain, DVErrorRefused, "Refused by the test.");
    auto& t = testing();
    std::lock_guard<std::mutex> lock(t.mu);
    t.fates[call] = {CallFate::Refuse, std::move(error)};
}

void DomvarTesting::ignoreCall(const std::string& call) {
    auto& t = testing();
    std::lock_guard<std::mutex> lock(t.mu);
    t.fates[call] = {CallFate::Ignore, nullptr};
}

std::vector<std::string> DomvarTesting::journal() {
    auto& t = testing();
    std::lock_guard<std::mutex> lock(t.mu);
    return t.journal;
}

bool DomvarTesting::journalContains(const std::string& entry) {
    for (const auto& e : journal())
        if (e == entry) return true;
    return false;
}

void DomvarTesting::reset() {
    releaseDelivery();
    auto& t = testing();
    std::lock_guard<std::mutex> lock(t.mu);
    t.fates.clear();
    t.journal.clear();
}
