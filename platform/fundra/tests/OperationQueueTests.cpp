/*
 * Checks that a queue runs its blocks singly and in the order added, and that a waiting add from
 * inside a block does not deadlock. The 200 blocks are added without waiting. One waiting block
 * then acts as a barrier before the results are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "fundra/FKOperationQueue.h"
#include "system/Dispatch.h"

TEST(FKOperationQueue, RunsOperationsOneAfterTheOtherInOrder) {
    auto queue = FKOperationQueue::create("test.operations");
    EXPECT_EQ(queue->maxConcurrentOperationCount(), 1);
    std::mutex mu;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i)
        queue->addOperationWithBlock([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            {
                std::lock_guard<std::mutex> lock(mu);
                order.push_back(i);
            }
            running.fetch_sub(1);
        });
    bool sawCurrent = false;
    // The queue is serial, so this returns after the 200 earlier blocks and `order` can be read
    // without the lock.
    queue->addOperationWithBlockAndWait([&] { sawCurrent = queue->isCurrent(); });
    EXPECT_TRUE(sawCurrent);
    EXPECT_FALSE(queue->isCurrent());
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(FKOperationQueue, WaitingFromInsideTheQueueRunsInPlace) {
    auto queue = FKOperationQueue::create();
    int ran = 0;
    queue->addOperationWithBlockAndWait([&] {
        // Queued behind the block that waits for it, this one could not start.
        queue->addOperationWithBlockAndWait([&] { ++ran; });
        ++ran;
    });
    EXPECT_EQ(ran, 2);
}
