// Testing face of the audio sessions: refused categories and the media-services events.
#pragma once

#include <memory>

#include "audisa/VDAudioSession.h"

void AudisaTestingSetCategoryFailure(const std::shared_ptr<VDAudioSession>& session, bool fail);
// Posts VDAudioSessionMediaServicesWereLostNotification / ...WereResetNotification on the
// calling thread.
void AudisaTestingPostMediaServicesLost();
void AudisaTestingPostMediaServicesReset();
