// A home and some of its zones and rooms, as the announcement services match them.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Serves both as a query and as the place an announcement belongs to. In
// HRAnnounce::homeNamesForContext an empty list or home name sets no condition: with only the room
// "Kitchen" set, every home with a kitchen fits. Each setter replaces the whole former value.
class HRHomeContext {
  public:
    HRHomeContext() = default;

    const std::string& homeName() const { return homeName_; }
    void setHomeName(std::string name) { homeName_ = std::move(name); }
    const std::vector<std::string>& zoneNames() const { return zoneNames_; }
    void setZoneNames(std::vector<std::string> names) { zoneNames_ = std::move(names); }
    const std::vector<std::string>& roomNames() const { return roomNames_; }
    void setRoomNames(std::vector<std::string> names) { roomNames_ = std::move(names); }

    std::string description() const;

  private:
    std::string homeName_;
    std::vector<std::string> zoneNames_;
    std::vector<std::string> roomNames_;
};

using HRHomeContextPtr = std::shared_ptr<HRHomeContext>;
