// The identity of one media route's player: the route (origin), the client app and the player
// within it. Paths compare by all three parts.
#pragma once

#include <string>

class VXPlayerPath {
  public:
    VXPlayerPath() = default;
    VXPlayerPath(std::string origin, std::string client, std::string player)
        : origin_(std::move(origin)), client_(std::move(client)), player_(std::move(player)) {}

    // The playback daemon's player on a route ("" or "local": this device's own route).
    static VXPlayerPath pathForRoute(const std::string& route);

    const std::string& origin() const { return origin_; }
    const std::string& client() const { return client_; }
    const std::string& player() const { return player_; }

    // "<origin>/<client>/<player>"
    std::string description() const;

    friend bool operator==(const VXPlayerPath& a, const VXPlayerPath& b) {
        return a.origin_ == b.origin_ && a.client_ == b.client_ && a.player_ == b.player_;
    }
    friend bool operator!=(const VXPlayerPath& a, const VXPlayerPath& b) { return !(a == b); }
    friend bool operator<(const VXPlayerPath& a, const VXPlayerPath& b) {
        if (a.origin_ != b.origin_) return a.origin_ < b.origin_;
        if (a.client_ != b.client_) return a.client_ < b.client_;
        return a.player_ < b.player_;
    }

  private:
    std::string origin_;
    std::string client_;
    std::string player_;
};

extern const char* const kVXLocalOrigin;        // "local"
extern const char* const kVXPlavoraClient;      // "com.korvane.plavorad"
extern const char* const kVXPlavoraPlayerName;  // "PLVPlayer"
