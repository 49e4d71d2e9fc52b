// The operations of the installation helper service "com.korvane.Appstager".
//
// Every argument travels as a value of any property-list kind or a file URL, so that a missing
// or wrong-kind value reaches the operation's own check (code 104) instead of failing the call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"
#include "relm/FKRelmInterface.h"

inline constexpr const char* kAppstagerServiceName = "com.korvane.Appstager";

class AppstagerProtocol : public FKRelmExported {
  public:
    using ErrorReply = std::function<void(FKErrorPtr)>;
    // (staged URL or nothing, has-symlink, error or nothing)
    using StageReply = std::function<void(FKValue, bool, FKErrorPtr)>;

    virtual void migrateMobileContentWithCompletion(ErrorReply completion) = 0;
    virtual void wipeStagingRootAndSetUpPerUserDataDirWithCompletion(ErrorReply completion) = 0;
    // url: a file URL; options: a dictionary or nothing.
    virtual void stageItemAtURL(FKValue url, FKValue options, StageReply completion) = 0;
    // identifier, persona: texts; containerType: a number; incomingURL: a file URL.
    virtual void createSafeHarborWithIdentifier(FKValue identifier, FKValue persona,
                                                FKValue containerType, FKValue incomingURL,
                                                ErrorReply completion) = 0;
    // stagingRoot: a number; relativePath: a text; destinationURL: a file URL; auditToken: an
    // array of eight unsigned 32-bit numbers.
    virtual void moveItemInStagingDirectory(FKValue stagingRoot, FKValue relativePath,
                                            FKValue destinationURL, FKValue auditToken,
                                            ErrorReply completion) = 0;
    virtual void getPidForTestingWithCompletion(std::function<void(int32_t)> completion) = 0;
    virtual void dieForTesting() = 0;

    static const FKRelmProtocol<AppstagerProtocol>& protocol() {
        static const auto p =
            FKRelmProtocol<AppstagerProtocol>("AppstagerProtocol")
                .operation<&AppstagerProtocol::migrateMobileContentWithCompletion>(
                    "migrateMobileContentWithCompletion:")
                .operation<&AppstagerProtocol::wipeStagingRootAndSetUpPerUserDataDirWithCompletion>(
                    "wipeStagingRootAndSetUpPerUserDataDirWithCompletion:")
                .operation<&AppstagerProtocol::stageItemAtURL>("stageItemAtURL:options:completion:")
                .operation<&AppstagerProtocol::createSafeHarborWithIdentifier>(
                    "createSafeHarborWithIdentifier:forPersona:containerType:andMigrateDataFrom:"
                    "completion:")
                .operation<&AppstagerProtocol::moveItemInStagingDirectory>(
                    "moveItemInStagingDirectory:atRelativePath:toDestinationURL:onBehalfOf:"
                    "completion:")
                .operation<&AppstagerProtocol::getPidForTestingWithCompletion>(
                    "getPidForTestingWithCompletion:")
                .operation<&AppstagerProtocol::dieForTesting>("dieForTesting");
        return p;
    }
};

// The interface description of AppstagerProtocol (file URLs allowed wherever a URL travels),
// shared while anyone holds it.
std::shared_ptr<FKRelmInterface> AppstagerProtocolInterface();
