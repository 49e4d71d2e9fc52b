// Testing face of the now-playing session manager: sessions made, ended, re-routed and
// interrupted, told to the registered delegate on the calling thread.
#pragma once

#include <memory>

#include "plavorainterfacekit/PLVPlaybackSessionManager.h"

std::shared_ptr<PLVNowPlayingSession> PLVPlaybackSessionManagerTestingCreateSession(
    const VXPlayerPath& path, std::shared_ptr<VDAudioSession> audioSession);
void PLVPlaybackSessionManagerTestingDestroySession(const std::shared_ptr<PLVNowPlayingSession>& s);
void PLVPlaybackSessionManagerTestingUpdateAudioSession(
    const std::shared_ptr<PLVNowPlayingSession>& s, std::shared_ptr<VDAudioSession> audioSession);
void PLVPlaybackSessionManagerTestingInterrupt(const std::shared_ptr<VDAudioSession>& audioSession,
                                               int64_t interruptionType);
// Drops the delegate.
void PLVPlaybackSessionManagerTestingReset();
