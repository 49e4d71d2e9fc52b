// The assistant's multi-user service: which home user a shared user (or the recognised speaker)
// is. Answered from the fixture "/var/db/helpora/fixture.json" below the device root:
//
//   {"sharedUsers": {"<shared user id>": "<home user text>"},
//    "recognizedUser": "<home user text>",
//    "errors": {"<shared user id>": 7}, "recognizedUserError": 3}
//
// An unknown shared user answers an error (code 1 of "HLErrorDomain"), as does a missing
// recognised user. Answers arrive on a thread of the framework's choosing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fundra/FKError.h"
#include "helpora/HLInstanceContext.h"

extern const char* const HLErrorDomain;  // "HLErrorDomain"

class HLMultiUserConnection {
  public:
    using Completion = std::function<void(std::optional<std::string> homeUserId, FKErrorPtr)>;

    static std::shared_ptr<HLMultiUserConnection> initWithConnectionFactory(
        HLInstanceContextPtr context);
    explicit HLMultiUserConnection(HLInstanceContextPtr context) : context_(std::move(context)) {}

    const HLInstanceContextPtr& context() const { return context_; }
    void getHomeUserIdForSharedUserId(const std::string& sharedUserId, Completion completion);
    void getHomeUserIdOfRecognizedUserWithCompletion(Completion completion);

  private:
    HLInstanceContextPtr context_;
};
