// The protocol of the small service that the launcher tests start on demand.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "relm/FKRelmInterface.h"

class TestServiceProtocol : public FKRelmExported {
  public:
    // The service's pid and what it has seen (launch events, activity runs), in order.
    virtual void status(std::function<void(int64_t, std::vector<std::string>)> reply) = 0;

    static const FKRelmProtocol<TestServiceProtocol>& protocol() {
        static const auto p = FKRelmProtocol<TestServiceProtocol>("TestServiceProtocol")
                                  .operation<&TestServiceProtocol::status>("statusWithReply:");
        return p;
    }
};
