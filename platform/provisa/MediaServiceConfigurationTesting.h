// Testing face of MediaServiceConfiguration: deliver the client's events to its delegates (on
// the calling thread, as the client's own queue would) and forget them.
#pragma once

#include "provisa/MediaServiceConfiguration.h"

void MediaServiceConfigurationTestingPostServiceSettingUpdate(
    const std::shared_ptr<const MediaService>& service, const std::optional<FKUUID>& homeUserID);
void MediaServiceConfigurationTestingPostServiceRemoved(
    const std::shared_ptr<const MediaService>& service, const std::optional<FKUUID>& homeUserID);
void MediaServiceConfigurationTestingPostConnectionInterrupted();
void MediaServiceConfigurationTestingPostConnectionInvalidated();
// Drops both delegates of the shared instance.
void MediaServiceConfigurationTestingReset();
