// What the home owner's side answered to a share established with it: the owner's client
// information (its acceptance token, never described).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "domvar/DVUserCloudShareManager.h"

// The owner's devices gave no answer within the configured time.
enum : int64_t { DVErrorShareAnswerTimedOut = 8 };

class DVHomeCloudShareResponse {
  public:
    explicit DVHomeCloudShareResponse(std::shared_ptr<DVUserCloudShareClientInfo> clientInfo)
        : clientInfo_(std::move(clientInfo)) {}
    const std::shared_ptr<DVUserCloudShareClientInfo>& clientInfo() const { return clientInfo_; }
    std::string description() const { return "<DVHomeCloudShareResponse>"; }

  private:
    std::shared_ptr<DVUserCloudShareClientInfo> clientInfo_;
};

using DVHomeCloudShareCompletionHandler =
    std::function<void(std::shared_ptr<DVHomeCloudShareResponse>, FKErrorPtr)>;
