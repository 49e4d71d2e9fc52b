// The remote-command receiver of one player path: registers the path with the command route and
// hands each command to its delegate. While non-essential commands are disabled, only play,
// pause, toggle, stop and set-playback-queue (0 to 3, 122) reach the delegate; the others answer
// 200. Without a delegate every command answers 200.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "fundra/FKValue.h"
#include "vaxtra/VXPlayerPath.h"

class PLVVXVaxtraCommandHandler;

class PLVVXVaxtraCommandHandlerDelegate {
  public:
    virtual ~PLVVXVaxtraCommandHandlerDelegate() = default;
    // commandHandler:handleVXRemoteCommand:withOptions:
    virtual int64_t commandHandler(PLVVXVaxtraCommandHandler& handler, uint32_t command,
                                   const FKDictionary& options) = 0;
};

class PLVVXVaxtraCommandHandler : public std::enable_shared_from_this<PLVVXVaxtraCommandHandler> {
  public:
    // initWithPlayerPath: none for a path without an origin.
    static std::shared_ptr<PLVVXVaxtraCommandHandler> initWithPlayerPath(const VXPlayerPath& path);
    ~PLVVXVaxtraCommandHandler();

    void setDelegate(std::weak_ptr<PLVVXVaxtraCommandHandlerDelegate> delegate);
    const VXPlayerPath& playerPath() const { return path_; }

    void enableDefaultCommands();
    void disableAllNonEssentialCommands();
    bool nonEssentialCommandsEnabled() const { return enabled_.load(); }

    // Hands a command to the delegate (what the command route calls).
    int64_t handleCommand(uint32_t command, const FKDictionary& options);

    explicit PLVVXVaxtraCommandHandler(VXPlayerPath path) : path_(std::move(path)) {}

  private:
    const VXPlayerPath path_;
    uint64_t routeToken_ = 0;
    std::atomic<bool> enabled_{true};
    mutable std::mutex mu_;
    std::weak_ptr<PLVVXVaxtraCommandHandlerDelegate> delegate_;
};
