// Cross-process change notifications named "LGLedgra:<identifier>".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class LGInterprocessChangeNotifier {
  public:
    static std::string fullIdentifier(const std::string& identifier);
    // Posts the notification of the identifier.
    static void notify(const std::string& identifier);

    // Registers for the identifier's notification; the block (when given) runs on the default
    // global queue at each delivery. Nothing when registration fails.
    static std::shared_ptr<LGInterprocessChangeNotifier> initWithIdentifier(
        const std::string& identifier, std::function<void()> onChange);
    ~LGInterprocessChangeNotifier();

    const std::string& identifier() const { return identifier_; }
    int32_t token() const { return token_; }
    void notify() const;
    void stop();

    LGInterprocessChangeNotifier(std::string identifier, int32_t token)
        : identifier_(std::move(identifier)), token_(token) {}

  private:
    std::string identifier_;
    int32_t token_ = -1;
};
