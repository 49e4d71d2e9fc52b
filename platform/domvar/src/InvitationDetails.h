// The non-secret details of an invitation, kept beside its token.
#pragma once

#include <optional>
#include <string>

#include "fundra/FKError.h"
#include "fundra/FKUUID.h"

namespace domvar {

bool writeInvitationDetails(const FKUUID& invitation, const std::string& shareURL,
                            const std::optional<FKUUID>& user,
                            const std::optional<FKUUID>& fromUser, FKErrorPtr* error);

}  // namespace domvar
