// Promises and promises with a time-out, on the manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "environment/LGConstants.h"
#include "promise/LGPromise.h"
#include "promise/LGPromiseWithTimeout.h"
#include "system/ClockTesting.h"
#include "system/Dispatch.h"
#include "system/LogTesting.h"

namespace {

TEST(Promise, CallbacksRunOnceInOrderBeforeAndAfterTheFinish) {
    auto p = LGPromise::init();
    std::vector<std::string> calls;
    // The callbacks write to a local vector without a lock and the test reads it straight after
    // the finish, so they have to run inside the finishing call, on the same thread.
    p->addSuccessBlock([&](const FKValue& v) { calls.push_back("success " + v.description()); });
    p->addErrorBlock([&](const FKErrorPtr&) { calls.push_back("error"); });
    p->addFinishBlock([&](const FKValue&, const FKErrorPtr&) { calls.push_back("finish"); });
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(p->isFinished());
    EXPECT_TRUE(p->finishWithResult(FKValue(7)));
    // The success callback runs before the finish callback, and the error callback is left out
    // because the promise finished with a result alone.
    EXPECT_EQ(calls, (std::vector<std::string>{"success 7", "finish"}));
    p->addFinishBlock([&](const FKValue&, const FKErrorPtr&) { calls.push_back("late"); });
    EXPECT_EQ(calls.back(), "late") << "a callback added after the finish runs at once";
    EXPECT_TRUE(p->isFinished());

    // The capture starts only now, so the message it finds must come from the second finish. That
    // finish is refused and changes nothing.
    LogCapture log;
    EXPECT_FALSE(p->finishWithResult(FKValue(8)));
    EXPECT_TRUE(log.contains("Ledgra: Someone is attempting to finish a finished LGPromise."));
}

// The process keeps every unfinished promise: one its maker dropped still runs its callbacks,
// also when many threads make and finish promises at once, and a finished one is let go.
TEST(Promise, TheProcessKeepsUnfinishedPromisesAndLetsFinishedOnesGo) {
    constexpr int kThreads = 8, kEach = 200;
    // There is one inner list per thread, sized beforehand, so each thread appends to its own list
    // and no lock is needed. The lists hold weak pointers, so the test itself keeps no promise
    // alive.
    std::vector<std::vector<std::weak_ptr<LGPromise>>> made(kThreads);
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto p = LGPromise::init();
                p->addSuccessBlock([&ran](const FKValue&) { ++ran; });
                made[size_t(t)].push_back(p);
            }
        });
    for (auto& t : threads) t.join();
    // Joined threads stay in the vector, and joining them a second time would throw, so it is
    // emptied before the next round.
    threads.clear();
    EXPECT_EQ(ran.load(), 0);
    // The makers' own pointers ended with each loop pass, so a promise that is still alive here is
    // held by the process alone.
    for (const auto& list : made)
        for (const auto& weak : list) ASSERT_FALSE(weak.expired()) << "an unfinished promise went";
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The lock gives a strong pointer for the length of the finish. It ends with the
            // statement, so it can't be what keeps a promise alive in the last check.
            for (const auto& weak : made[size_t(t)])
                if (auto p = weak.lock()) p->finishWithResult(FKValue(1));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ran.load(), kThreads * kEach);
    for (const auto& list : made)
        for (const auto& weak : list) EXPECT_TRUE(weak.expired()) << "a finished promise stayed";
}

TEST(Promise, BothOrNeitherOutcome) {
    struct Case {
        FKValue result;
        FKErrorPtr error;
        std::vector<std::string> calls;
    };
    // Success and error are judged separately: with both values given both callbacks run, and with
    // neither only the finish callback runs.
    for (const Case& c :
         {Case{FKValue(1), FKError::make("D", 1, "e"), {"success", "error", "finish"}},
          Case{FKValue(), nullptr, {"finish"}}}) {
        auto p = LGPromise::init();
        std::vector<std::string> calls;
        p->addSuccessBlock([&](const FKValue&) { calls.push_back("success"); });
        p->addErrorBlock([&](const FKErrorPtr&) { calls.push_back("error"); });
        p->addFinishBlock([&](const FKValue&, const FKErrorPtr&) { calls.push_back("finish"); });
        p->finishWithResult(c.result, c.error);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(Promise, CancelOfAFinishedPromiseIsQuiet) {
    auto p = LGPromise::promiseWithResult(FKValue(true));
    LogCapture log;
    // Cancelling too late is an ordinary event, so it returns false without the message that a
    // second finish logs.
    EXPECT_FALSE(p->cancel());
    EXPECT_FALSE(log.containsFragment("attempting to finish"));
    auto q = LGPromise::init();
    EXPECT_TRUE(q->cancel());
    EXPECT_TRUE(q->isCancelled());
    // Work that was under way when the promise was cancelled may still deliver its result. It is
    // refused, but without a message, unlike a second finish of a promise that wasn't cancelled.
    EXPECT_FALSE(q->finishWithResult(FKValue(1)));
    EXPECT_FALSE(log.containsFragment("attempting to finish"));
}

TEST(Promise, ChainingAndAll) {
    auto source = LGPromise::init();
    // The block returns a promise of its own, and the chained promise takes over that promise's
    // result, so 21 arrives as 42 and not as a promise inside a value.
    auto chained = source->thenWithBlock([](const FKValue& v) {
        return LGPromise::promiseWithResult(FKValue(v.integerValue() * 2));
    });
    // The error block turns the failure into a result: the error's code 3 becomes the value of the
    // new promise.
    auto caught = LGPromise::promiseWithError(FKError::make("D", 3, "x"))
                      ->catchWithBlock([](const FKErrorPtr& e) {
                          return LGPromise::promiseWithResult(FKValue(e->code()));
                      });
    source->finishWithResult(FKValue(21));
    EXPECT_EQ(chained->resultWithTimeout(5, nullptr), FKValue(42));
    EXPECT_EQ(caught->resultWithTimeout(5, nullptr), FKValue(3));

    auto a = LGPromise::init(), b = LGPromise::init(), c = LGPromise::init();
    auto all = LGPromise::promiseWithAll({a, b, c});
    a->finishWithResult(FKValue(1));
    // One failure settles the whole: the combined promise takes this error, although c has not
    // finished and a already has a result.
    b->finishWithError(FKError::make("D", 2, "second"));
    FKErrorPtr error;
    EXPECT_TRUE(all->resultWithTimeout(5, &error).isNone());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 2);
    EXPECT_TRUE(c->isCancelled()) << "the later promise is cancelled";

    auto x = LGPromise::init(), y = LGPromise::init();
    auto both = LGPromise::promiseWithAll({x, y});
    // The second promise finishes first on purpose. The combined result keeps the order of the
    // list given, not the order of finishing.
    y->finishWithResult(FKValue("y"));
    EXPECT_FALSE(both->isFinished());
    x->finishWithResult(FKValue("x"));
    EXPECT_EQ(both->resultWithTimeout(5, nullptr), FKValue(FKArray{"x", "y"}));
    // An empty list has nothing to wait for and gives an empty array, where waiting for a last
    // member would never end.
    EXPECT_EQ(LGPromise::promiseWithAll({})->resultWithTimeout(1, nullptr), FKValue(FKArray{}));
}

TEST(Promise, AnyAndComposition) {
    auto a = LGPromise::init(), b = LGPromise::init(), c = LGPromise::init();
    auto any = LGPromise::promiseWithAny({a, b, c});
    // A failure doesn't settle the combined promise while others may still succeed. The first
    // success does, and the promises left over are cancelled.
    a->finishWithError(FKError::make("D", 1, "a"));
    b->finishWithResult(FKValue("b"));
    EXPECT_EQ(any->resultWithTimeout(5, nullptr), FKValue("b"));
    EXPECT_TRUE(c->isCancelled());

    auto p = LGPromise::init(), q = LGPromise::init();
    // Promises are wrapped as values so they can sit at any depth among plain ones. Plain values,
    // such as the 3, pass through to the result.
    FKValue composition(
        FKDictionary{{"list", FKArray{p->asValue(), FKValue(3)}}, {"q", q->asValue()}});
    auto composite = LGPromise::promiseWithComposition(composition);
    q->finishWithResult(FKValue("q"));
    EXPECT_FALSE(composite->isFinished());
    // Unlike in promiseWithAll, a failed member doesn't fail the whole: null takes its place in
    // the result.
    p->finishWithError(FKError::make("D", 1, "p"));
    EXPECT_EQ(composite->resultWithTimeout(5, nullptr),
              FKValue(FKDictionary{{"list", FKArray{FKValue::null(), FKValue(3)}}, {"q", "q"}}));
    auto r = LGPromise::init();
    // The promise sits two arrays deep, so cancelling has to walk into nested lists.
    LGPromise::cancelPromisesInComposition(FKValue(FKArray{FKValue(FKArray{r->asValue()})}));
    EXPECT_TRUE(r->isCancelled());
}

TEST(Promise, AdaptersFinishThePromise) {
    auto p = LGPromise::init();
    // False without an error still finishes the promise, but with no result, so a caller can't
    // tell the failure from an error alone.
    p->boolCompletionHandlerAdapter()(false, nullptr);
    EXPECT_TRUE(p->isFinished());
    EXPECT_TRUE(p->resultWithTimeout(1, nullptr).isNone());
    auto q = LGPromise::init();
    q->errorOnlyCompletionHandlerAdapter()(nullptr);
    EXPECT_EQ(q->resultWithTimeout(1, nullptr), FKValue(true));
    auto n = LGPromise::init();
    // An absent value is turned into an explicit null, so a finish with "nothing" can be told from
    // a finish without a result.
    n->nilValueCompletionHandlerAdapter()(FKValue(), nullptr);
    EXPECT_TRUE(n->resultWithTimeout(1, nullptr).isNull());
    std::function<void(const FKValue&, const FKErrorPtr&)> late;
    {
        auto gone = LGPromise::init();
        late = gone->completionHandlerAdapter();
        // Finishing makes the process let go of the promise, and the end of this block drops the
        // test's pointer, so the adapter called below outlives both.
        gone->finishWithResult(FKValue(1));
    }
    late(FKValue(2), nullptr);  // the promise may be gone: nothing happens
}

TEST(Promise, BlockingWaitsRunOutOnTheManualClock) {
    ManualClock clock;
    auto p = LGPromise::init();
    auto queue = dispatch_queue_create("promise.waiter", nullptr);
    std::atomic<long> code{-1};
    // The wait blocks its thread until the clock moves, and the test's thread is the one that
    // moves it, so the wait has to run on a queue of its own.
    dispatch_async(queue, [&] {
        FKErrorPtr error;
        p->resultWithTimeout(3, &error);
        // Minus one means that the wait has not returned, and zero that it returned without an
        // error, so the two can't be confused.
        code = error ? long(error->code()) : 0;
    });
    clock.advance(2.9);
    EXPECT_EQ(code, -1);
    clock.advance(0.2);
    EXPECT_EQ(code, LGErrorPromiseTimeout);
    // The time-out ends the wait and not the promise. The test cancels it afterwards, because the
    // process would otherwise keep an unfinished promise.
    EXPECT_FALSE(p->isFinished());
    p->cancel();
}

TEST(PromiseWithTimeout, RunsItsBlockAboutOneTimeoutAfterCreation) {
    ManualClock clock;
    auto queue = dispatch_queue_create("promise.timeout", nullptr);
    std::atomic<int> fired{0};
    auto waiter = LGPromiseWithTimeout::initWithTimeout(
        2, queue, [&](const std::shared_ptr<LGPromiseWithTimeout>& w) {
            ++fired;
            w->finishWithResult(FKValue("timed out"));
        });
    clock.settle();
    EXPECT_EQ(fired, 0) << "the first tick, at once, does nothing";
    clock.advance(1.9);
    EXPECT_EQ(fired, 0);
    // The clock now stands at 2.1 seconds, just past the limit, after 1.9 seconds were not enough.
    clock.advance(0.2);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(waiter->promise()->resultWithTimeout(0, nullptr), FKValue("timed out"));
    // Ten seconds would hold several more ticks of a two-second timer, so a timer left running
    // would show in the count.
    clock.advance(10);
    EXPECT_EQ(fired, 1) << "finishing stopped the timer";

    auto early = LGPromiseWithTimeout::initWithTimeout(
        2, queue, [&](const std::shared_ptr<LGPromiseWithTimeout>&) { ++fired; });
    clock.advance(1);
    // This finish comes at half the limit. The five seconds that follow carry the clock well past
    // the point where the block would have run.
    early->finishWithResult(FKValue(1));
    clock.advance(5);
    EXPECT_EQ(fired, 1) << "finished early, the block never runs";

    // A huge time limit saturates instead of overflowing the timer's nanoseconds.
    auto huge = LGPromiseWithTimeout::initWithTimeout(
        1e300, queue, [&](const std::shared_ptr<LGPromiseWithTimeout>&) { ++fired; });
    clock.advance(1e6);
    EXPECT_EQ(fired, 1);
    // The waiter is finished here because its block refers to a local counter and must not run
    // after the test has returned.
    huge->finishWithError(FKError::make("D", 1, "done"));
    EXPECT_EQ(LGSaturatingNanoseconds(1e300), UINT64_MAX);
    EXPECT_EQ(LGSaturatingNanoseconds(-1), 0u);
}

}  // namespace
