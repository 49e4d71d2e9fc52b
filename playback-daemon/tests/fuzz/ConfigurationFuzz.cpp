// Fuzz target: a service's cloud-extension configuration document.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plavorainterfacekit/PLVCloudExtensionConfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const PLVURL base = *PLVURL::parse("https://configuration.example.com/v2/configuration");
    std::string error;
    auto c = PLVCloudExtensionConfiguration::configurationFromText(
        std::string(reinterpret_cast<const char*>(data), size), base, &error);
    if (c) (void)c->description();
    // The same bytes as a URL.
    (void)PLVURL::parse(std::string(reinterpret_cast<const char*>(data), size), &error);
    return 0;
}
