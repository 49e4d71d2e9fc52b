// The exported object of the installation helper service, one per accepted connection.
#pragma once

#include <memory>
#include <string>

#include "AppstagerProtocol.h"
#include "ZTLimitedConcurrencyQueue.h"
#include "fundra/FKURL.h"
#include "relm/FKRelmConnection.h"

// Declares the object that serves one client of the installation helper. AppstagerDelegate checks
// the gate entitlement, creates the object, gives it the connection and exports it before resuming
// that connection, so an incoming operation finds the back reference already set. Operations take
// loosely typed values and answer through a completion, while the _onQueue_ methods carry the
// staging and safe harbor bodies.
extern const char* const kAppstagerAllowedEntitlement;           // gate of the connection
extern const char* const kAppstagerInstallDaemonOpsEntitlement;  // right of the operations

// Must be owned by a shared_ptr, as the delegate does with make_shared: shared_from_this on an
// object built any other way throws std::bad_weak_ptr.
class Appstager : public AppstagerProtocol, public std::enable_shared_from_this<Appstager> {
  public:
    // Locks the weak reference, so the result is null before setRelmConnection and again once the
    // connection is destroyed; check it before use.
    std::shared_ptr<FKRelmConnection> relmConnection() const { return relmConnection_.lock(); }
    void setRelmConnection(const std::shared_ptr<FKRelmConnection>& c) { relmConnection_ = c; }

    // Nothing when the peer holds the entitlement as the boolean true, else the error.
    FKErrorPtr _verifyBooleanEntitlement(const std::string& entitlement) const;
    std::string clientName() const;
    std::shared_ptr<ZTLimitedConcurrencyQueue> installAndStagingQueue() const;

    void migrateMobileContentWithCompletion(ErrorReply completion) override;
    void wipeStagingRootAndSetUpPerUserDataDirWithCompletion(ErrorReply completion) override;
    void stageItemAtURL(FKValue url, FKValue options, StageReply completion) override;
    void createSafeHarborWithIdentifier(FKValue identifier, FKValue persona, FKValue containerType,
                                        FKValue incomingURL, ErrorReply completion) override;
    void moveItemInStagingDirectory(FKValue stagingRoot, FKValue relativePath,
                                    FKValue destinationURL, FKValue auditToken,
                                    ErrorReply completion) override;
    void getPidForTestingWithCompletion(std::function<void(int32_t)> completion) override;
    // Has no completion, unlike the other operations, so a client gets no reply from it.
    void dieForTesting() override;

    // The queued bodies and private steps.
    void _onQueue_stageItemAtURL(const FKURLPtr& url, const FKValue& options,
                                 const StageReply& completion);
    void _onQueue_createSafeHarborWithIdentifier(const FKValue& identifier, const FKValue& persona,
                                                 const FKValue& containerType,
                                                 const FKValue& incomingURL,
                                                 const ErrorReply& completion);
    uint64_t _changeOwnerTo(uid_t uid, const FKURLPtr& url);
    bool _moveAndUpdateOwnershipFromURL(const FKURLPtr& from, const FKURLPtr& to,
                                        FKErrorPtr* error);
    void _writeMigrationFileToDiskAtURL(const FKURLPtr& url);
    bool _createDirectoryAndSetToDaemonOwnershipAt(const FKURLPtr& url, FKErrorPtr* error);
    bool _validateArgsForMethodWithName(const char* method, const FKValue& bundleIdentifier,
                                        const FKValue& wrapperURL, FKErrorPtr* error);
    // Adds only data to the overload above, so the number of arguments selects the check.
    bool _validateArgsForMethodWithName(const char* method, const FKValue& bundleIdentifier,
                                        const FKValue& wrapperURL, const FKValue& data,
                                        FKErrorPtr* error);

  private:
    // Weak because the delegate drops its own reference after handing this object to the
    // connection; a strong pointer back would make a cycle that keeps both alive.
    std::weak_ptr<FKRelmConnection> relmConnection_;
};

// The file URL a value holds, or nothing.
FKURLPtr AppstagerURLFromValue(const FKValue& value);
