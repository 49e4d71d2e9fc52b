// Socket address records of the socket factory and the interface manager: the check and the
// conversion to Linux addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "corvex/Corvex.h"
#include "plexon/PXSockaddr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool valid = px_is_sockaddr_valid(data, size);
    sockaddr_storage address;
    socklen_t length = 0;
    bool converted = cv_sockaddr_from_record(data, size, &address, &length);
    if (valid != converted || (converted && length > sizeof address)) std::abort();
    return 0;
}
