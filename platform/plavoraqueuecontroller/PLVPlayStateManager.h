// Watches the now-playing application of one route (origin) and tells its delegate whether it
// is the playback daemon's player (a path of client kVXPlavoraClient), at each change.
#pragma once

#include <memory>
#include <mutex>
#include <string>

class PLVPlayStateManager;

class PLVPlayStateManagerDelegate {
  public:
    virtual ~PLVPlayStateManagerDelegate() = default;
    // playStateManager:nowPlayingApplicationChanged:
    virtual void playStateManagerNowPlayingApplicationChanged(PLVPlayStateManager& manager,
                                                              bool isNowPlayingApp) = 0;
};

class PLVPlayStateManager : public std::enable_shared_from_this<PLVPlayStateManager> {
  public:
    // initWithOrigin:
    static std::shared_ptr<PLVPlayStateManager> initWithOrigin(const std::string& origin);
    ~PLVPlayStateManager();

    void setPlayStateManagerDelegate(std::weak_ptr<PLVPlayStateManagerDelegate> delegate);
    const std::string& origin() const { return origin_; }
    bool isNowPlayingApp() const;
    std::string description() const { return "<PLVPlayStateManager: " + origin_ + ">"; }

    explicit PLVPlayStateManager(std::string origin) : origin_(std::move(origin)) {}

  private:
    const std::string origin_;
    uint64_t watcher_ = 0;
    mutable std::mutex mu_;
    std::weak_ptr<PLVPlayStateManagerDelegate> delegate_;
    bool isNowPlayingApp_ = false;
};
