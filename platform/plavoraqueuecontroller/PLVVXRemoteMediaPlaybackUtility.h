// Reading the custom playback queue of a set-playback-queue command's options.
#pragma once

#include <optional>

#include "fundra/FKValue.h"

class PLVVXRemoteMediaPlaybackUtility {
  public:
    // dataFromCustomPlaybackQueue: the data under kVXVaxtraOptionCustomPlaybackQueue, or none.
    static std::optional<FKData> dataFromCustomPlaybackQueue(const FKDictionary& options);
};
