// One timed network activity of a playback request (a label, a parent, an outcome): completed
// once with 2 (success) or 3 (failure); a second completion is ignored.
#pragma once

#include <atomic>
#include <memory>
#include <string>

class PLVNetworkActivity {
  public:
    enum : int {
        kPLVNetworkActivityCompletionSuccess = 2,
        kPLVNetworkActivityCompletionFailure = 3
    };

    // initWithLabel:parentActivity:
    PLVNetworkActivity(int label, std::shared_ptr<PLVNetworkActivity> parentActivity)
        : label_(label), parent_(std::move(parentActivity)) {}

    int label() const { return label_; }
    const std::shared_ptr<PLVNetworkActivity>& parentActivity() const { return parent_; }
    // completeActivity: (true when this call completed it)
    bool completeActivity(int code);
    // 0 while running.
    int completionCode() const { return code_.load(); }
    std::string description() const;

  private:
    const int label_;
    const std::shared_ptr<PLVNetworkActivity> parent_;
    std::atomic<int> code_{0};
};
