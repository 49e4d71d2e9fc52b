/*
 * Hands out one database object per scope and answers questions about the signed-in account.
 * Account calls are wrapped in an operation and given to OperationRunner, which supplies the
 * context that the handler's answer is built from. The databases point back to the container
 * weakly, so the container must be owned by a shared_ptr and stay alive while its databases are in
 * use.
 */
#include "cirrak/CRContainer.h"

#include "Runtime.h"
#include "cirrak/CRDatabase.h"

namespace {

// The account calls of a container run as operations too, so that fault rules, delays and the
// journal cover them ("accountInfo", "fetchUserRecordID").
class AccountOperation final : public CROperation {
  public:
    using Body = std::function<void(cirrak::OperationContext&)>;
    // kind is kept as a bare pointer, so it must outlive the operation; the callers here pass
    // string literals.
    AccountOperation(const char* kind, Body body) : kind_(kind), body_(std::move(body)) {}
    const char* kind() const override { return kind_; }

  private:
    void describe(cirrak::CallDescription&) const override {}
    // The body must look at context.failure() itself, since nothing in this class checks it before
    // the call.
    void perform(cirrak::OperationContext& context) override { body_(context); }
    const char* kind_;
    Body body_;
};

}  // namespace

CRContainer::CRContainer(CRContainerID id, CRContainerOptions options)
    : id_(std::move(id)), options_(options) {
    // Class registration comes before the container can be used, so that IDs and change tokens can
    // already be decoded by class name. Repeated calls for further containers do nothing.
    CRRegisterSecureCodingClasses();
    cirrak::startAccountWatcher();
}

std::shared_ptr<CRContainer> CRContainer::containerWithIdentifier(const std::string& identifier) {
    return initWithContainerID(CRContainerID(identifier, CRContainerEnvironmentProduction));
}

std::shared_ptr<CRContainer> CRContainer::initWithContainerID(const CRContainerID& containerID,
                                                              const CRContainerOptions& options) {
    return std::make_shared<CRContainer>(containerID, options);
}

CRDatabasePtr CRContainer::databaseWithDatabaseScope(int64_t scope) {
    // The range check has to come first, because scope - 1 is used as an array index below.
    if (scope < CRDatabaseScopePublic || scope > CRDatabaseScopeShared) return nullptr;
    // The lock covers both the lookup and the creation, so two threads asking for the same scope
    // at once get the same database.
    std::lock_guard<std::mutex> lock(mutex_);
    CRDatabasePtr& slot = databases_[scope - 1];
    if (!slot) slot = std::make_shared<CRDatabase>(weak_from_this(), scope);
    return slot;
}

CRDatabasePtr CRContainer::privateCloudDatabase() {
    return databaseWithDatabaseScope(CRDatabaseScopePrivate);
}
CRDatabasePtr CRContainer::sharedCloudDatabase() {
    return databaseWithDatabaseScope(CRDatabaseScopeShared);
}
CRDatabasePtr CRContainer::publicCloudDatabase() {
    return databaseWithDatabaseScope(CRDatabaseScopePublic);
}

void CRContainer::addOperation(const CROperationPtr& operation) {
    // Scope 0 lies outside the range that databaseWithDatabaseScope accepts; it marks work that
    // belongs to the container and not to one of its databases.
    cirrak::OperationRunner::start(operation, id_, 0);
}

void CRContainer::accountInfoWithCompletionHandler(
    std::function<void(CRAccountInfoPtr, FKErrorPtr)> handler) {
    addOperation(std::make_shared<AccountOperation>(
        "accountInfo", [handler = std::move(handler)](cirrak::OperationContext& context) {
            if (!handler) return;
            if (FKErrorPtr e = context.failure()) return handler(nullptr, e);
            // Being signed out is a valid answer here, not an error: the handler gets an info with
            // status NoAccount and a null error.
            if (context.caller.account.empty())
                return handler(
                    std::make_shared<CRAccountInfo>(CRAccountStatusNoAccount, false, false),
                    nullptr);
            auto facts = context.server->account(context.caller.account, true);
            if (!facts)
                return handler(nullptr,
                               CRMakeError(CRErrorInternalError, "Cannot read the account"));
            handler(std::make_shared<CRAccountInfo>(facts->status, facts->deviceToDeviceEncryption,
                                                    facts->validCredentials, facts->userRecordName),
                    nullptr);
        }));
}

void CRContainer::accountStatusWithCompletionHandler(
    std::function<void(int64_t, FKErrorPtr)> handler) {
    // Runs as an "accountInfo" operation, so rules and journal entries for that kind apply to this
    // call as well. When no info arrives, the status becomes CouldNotDetermine and the error is
    // passed along.
    accountInfoWithCompletionHandler(
        [handler = std::move(handler)](CRAccountInfoPtr info, FKErrorPtr e) {
            if (handler)
                handler(info ? info->accountStatus() : CRAccountStatusCouldNotDetermine, e);
        });
}

void CRContainer::fetchUserRecordIDWithCompletionHandler(
    std::function<void(std::shared_ptr<CRRecordID>, FKErrorPtr)> handler) {
    addOperation(std::make_shared<AccountOperation>(
        "fetchUserRecordID", [handler = std::move(handler)](cirrak::OperationContext& context) {
            if (!handler) return;
            if (FKErrorPtr e = context.failure()) return handler(nullptr, e);
            // Unlike accountInfo, a missing account, an unreadable one and one whose status is not
            // Available end in the same NotAuthenticated error. The empty name is tested first so
            // that the server is not asked about it.
            auto facts = context.caller.account.empty()
                             ? std::nullopt
                             : context.server->account(context.caller.account, true);
            if (!facts || facts->status != CRAccountStatusAvailable)
                return handler(nullptr,
                               CRMakeError(CRErrorNotAuthenticated, "No account is signed in"));
            handler(std::make_shared<CRRecordID>(facts->userRecordName, CRRecordZoneID()), nullptr);
        }));
}

std::string CRContainer::serverPreferredPushEnvironmentWithError(FKErrorPtr* error) {
    (void)error;
    // The configuration is loaded anew on each call. The error pointer is left untouched, so
    // callers must not read it without having set it themselves.
    return CRDeviceConfiguration::load().pushEnvironment;
}
