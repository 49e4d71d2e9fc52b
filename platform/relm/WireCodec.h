// The wire form of messages. A frame is a fixed header followed by the encoded body; descriptors
// travel beside the frame (SCM_RIGHTS) and the body refers to them by index. The decoder bounds
// every length, count and nesting depth and answers malformed input with a reason, never with a
// crash or an overrun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "relm/Object.h"

namespace relm::wire {

constexpr uint32_t kMagic = 0x314d4c52;  // "RLM1"
constexpr size_t kHeaderSize = 32;
constexpr uint32_t kMaxBodySize = 16u << 20;
constexpr uint32_t kMaxFds = 64;
constexpr uint32_t kMaxDepth = 64;
// A decoded message holds at most kMinItems values plus one for every kBytesPerItem bytes of its
// body, and never more than kMaxItems: each value costs far more memory than its bytes on the
// wire, so a frame of 16 MiB of one-byte values must not become gigabytes.
constexpr size_t kMinItems = 256;
constexpr size_t kBytesPerItem = 4;
constexpr size_t kMaxItems = 1u << 20;

enum FrameFlags : uint32_t {
    kFlagWantsReply = 1u << 0,
    kFlagIsReply = 1u << 1,
    // With kFlagIsReply: the reply could not be sent (its body is an empty dictionary); the
    // request's sender receives RELM_ERROR_CONNECTION_INVALID in its place.
    kFlagReplyFailed = 1u << 2,
};
constexpr uint32_t kKnownFlags = kFlagWantsReply | kFlagIsReply | kFlagReplyFailed;

struct FrameHeader {
    uint32_t flags = 0;
    uint64_t messageId = 0;
    uint64_t replyTo = 0;
    uint32_t bodyLength = 0;
    uint32_t fdCount = 0;
};

void encodeHeader(const FrameHeader& header, uint8_t out[kHeaderSize]);
// False (with a reason) when the header is not a valid frame header.
bool decodeHeader(const uint8_t* bytes, size_t length, FrameHeader& header, std::string* error);

// Appends the encoding of value to body and the descriptors it holds to fds (borrowed: they stay
// owned by the value). Fails for values that cannot travel (connections, errors) and for bodies or
// descriptor counts over the limits.
bool encodeBody(const Object& value, std::vector<uint8_t>& body, std::vector<int>& fds,
                std::string* error);

// Whether a string can travel: valid UTF-8 without NUL characters.
bool isEncodableString(std::string_view text);

// How many values a body of this length may decode to.
size_t maxItemsForBody(size_t length);

// Decodes one body. fds are the descriptors that arrived with the frame; the decoded value takes
// those it refers to, the others are closed with the vector. Null with a reason on malformed input.
ObjectPtr decodeBody(const uint8_t* bytes, size_t length,
                     std::vector<std::shared_ptr<OwnedFd>>& fds, std::string* error);

// A whole frame (header and body) in one buffer, for tests, the fuzz target and relmctl.
bool encodeFrame(const Object& value, const FrameHeader& header, std::vector<uint8_t>& frame,
                 std::vector<int>& fds, std::string* error);

}  // namespace relm::wire
