// The interface the request server exports to each admitted peer: the home-settings questions
// and the accounts requests, with the classes allowed for each object argument and answer.
#pragma once

#include <memory>

#include "provisa/PVAccountsImplementer.h"
#include "provisa/PVHomeSettingsProviding.h"
#include "relm/FKRelmInterface.h"

class PVServerProtocol : public PVHomeSettingsProviding, public PVAccountsImplementer {
  public:
    static const FKRelmProtocol<PVServerProtocol>& protocol();
};

// The interface made from the protocol, with the allowed classes set (one per process).
std::shared_ptr<FKRelmInterface> PVServerExportedInterface();
