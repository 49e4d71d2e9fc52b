// The framework's configuration store.
#pragma once

#include <cstdint>
#include <memory>

class PXConfigurationManager {
  public:
    // The store shared by every user of the device.
    static std::shared_ptr<PXConfigurationManager> sharedManagerForAllUsers();

    // Announces the store's current generation to the framework's clients: posts
    // "com.korvane.pxconfigurationchanged" with the generation as its state.
    void postGeneration();
    uint64_t generation() const;

  private:
    uint64_t generation_ = 1;
};
