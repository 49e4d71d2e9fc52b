// Feeds arbitrary bytes to the frame-header and body decoders, with a few descriptors on hand.
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "relm/WireCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    relm::wire::FrameHeader header;
    std::string error;
    if (relm::wire::decodeHeader(data, size, header, &error)) {
        data += relm::wire::kHeaderSize;
        size -= relm::wire::kHeaderSize;
    }
    std::vector<std::shared_ptr<relm::OwnedFd>> fds;
    for (int i = 0; i < 3; ++i) fds.push_back(std::make_shared<relm::OwnedFd>(::dup(2)));
    auto value = relm::wire::decodeBody(data, size, fds, &error);
    if (value) {
        // Whatever decodes must encode again.
        std::vector<uint8_t> body;
        std::vector<int> out;
        relm::wire::encodeBody(*value, body, out, &error);
    }
    return 0;
}
