/*
 * Extracts the custom playback queue from a command's options as a copy; a missing key or non-data
 * value yields nullopt.
 */
#include "plavoraqueuecontroller/PLVVXRemoteMediaPlaybackUtility.h"

#include "vaxtra/VXVaxtraCommands.h"

std::optional<FKData> PLVVXRemoteMediaPlaybackUtility::dataFromCustomPlaybackQueue(
    const FKDictionary& options) {
    auto it = options.find(kVXVaxtraOptionCustomPlaybackQueue);
    if (it == options.end() || !it->second.asData()) return std::nullopt;
    return *it->second.asData();
}
