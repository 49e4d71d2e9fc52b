// The in-process notification center. Observers are called synchronously on the posting
// thread, in the order they were added, with no lock held.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fundra/FKValue.h"

struct FKNotification {
    std::string name;
    FKValue object;  // the sender or any value the poster attaches; nothing when none
    FKDictionary userInfo;
};

// Keeps an observation alive; destroying it does not remove the observer, removeObserver does.
class FKNotificationObserver;
using FKNotificationObserverPtr = std::shared_ptr<FKNotificationObserver>;

class FKNotificationCenter {
  public:
    static std::shared_ptr<FKNotificationCenter> defaultCenter();
    FKNotificationCenter();

    // Calls block for every notification of that name (an empty name: of every name).
    FKNotificationObserverPtr addObserverForName(const std::string& name,
                                                 std::function<void(const FKNotification&)> block);
    // After this returns the observer's block is not called again (unless a call is running
    // on another thread at that moment). Safe from inside a block.
    void removeObserver(const FKNotificationObserverPtr& observer);

    void postNotification(const FKNotification& notification);
    void postNotificationName(const std::string& name, const FKValue& object = {},
                              const FKDictionary& userInfo = {});

  private:
    std::mutex mutex_;
    std::vector<FKNotificationObserverPtr> observers_;
};
