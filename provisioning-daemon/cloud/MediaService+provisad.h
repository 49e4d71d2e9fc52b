// Filling a MediaService's presentation fields from its public catalogue entry.
#pragma once

#include <memory>
#include <optional>

#include "fundra/FKUUID.h"
#include "provisa/MediaService.h"
#include "provisa/PVPublicDBInfo.h"

// populateMediaService:homeID:homeUserID: — the first-party music service also gets the home
// user's store account name; no entry leaves the presentation fields empty; iconImageURL is
// always left empty (no local icon path is resolved). The home is not used.
void populateMediaService(MediaService& service, const std::shared_ptr<const PVPublicDBInfo>& info,
                          const std::optional<FKUUID>& homeID,
                          const std::optional<FKUUID>& homeUserID);
