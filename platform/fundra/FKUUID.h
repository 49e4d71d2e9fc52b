// Universally unique identifiers (a small value class).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class FKUUID {
  public:
    using Bytes = std::array<uint8_t, 16>;

    // The nil UUID (sixteen zero bytes).
    FKUUID() = default;
    explicit FKUUID(const Bytes& bytes) : bytes_(bytes) {}

    // A new random (version 4) UUID from the kernel's random generator.
    static FKUUID UUID();
    // Parses "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" (either case); nothing for anything else.
    static std::optional<FKUUID> initWithUUIDString(std::string_view text);

    // Upper-case text form, 36 characters.
    std::string UUIDString() const;
    const Bytes& bytes() const { return bytes_; }
    bool isNil() const;

    friend bool operator==(const FKUUID& a, const FKUUID& b) { return a.bytes_ == b.bytes_; }
    friend bool operator<(const FKUUID& a, const FKUUID& b) { return a.bytes_ < b.bytes_; }

  private:
    Bytes bytes_{};
};

template <>
struct std::hash<FKUUID> {
    size_t operator()(const FKUUID& u) const noexcept;
};
