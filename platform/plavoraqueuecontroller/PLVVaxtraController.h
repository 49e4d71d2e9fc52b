// The next, previous and within-track executor of a content manager: moves the queue
// controller's current item and position. Statuses: 0 done, 200 not possible.
#pragma once

#include <cstdint>
#include <memory>

#include "fundra/FKValue.h"
#include "plavoraqueuecontroller/PLVQueueController.h"

class PLVVaxtraController {
  public:
    explicit PLVVaxtraController(std::weak_ptr<PLVQueueController> queueController)
        : queueController_(std::move(queueController)) {}

    int64_t handleVXNextTrackCommand(uint32_t command, const FKDictionary& options);
    int64_t handleVXPreviousTrackCommand(uint32_t command, const FKDictionary& options);
    // 17 and 18 skip by kVXVaxtraOptionSkipInterval seconds (15 without it); 24 seeks to
    // kVXVaxtraOptionPlaybackPosition (a number of seconds, not negative).
    int64_t handleTransitionWithinTrack(uint32_t command, const FKDictionary& options);

  private:
    std::weak_ptr<PLVQueueController> queueController_;
};
