/*
 * Supplies the daemon's two cloud containers and runs share operations on a container the caller
 * passes in. Each container is built on first use and then kept for the life of the process. Both
 * share functions work alike: they refuse missing input at once, otherwise wrap the single item in
 * an operation, attach its blocks and hand it to the container. The outcome comes back through an
 * optional completion, and a flag shared by the item's block and the final block keeps that to one
 * call.
 */
#include "CRContainer+PVDCloudDataContainer.h"
#include "PVDLogFacility.h"
#include "cirrak/CRError.h"
#include "cirrak/operations/CRAcceptSharesOperation.h"
#include "cirrak/operations/CRFetchShareMetadataOperation.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

namespace {
constexpr int64_t kUtilityQualityOfService = 17;

// For requests refused before an operation exists; the message travels in the user info.
FKErrorPtr invalidArgument(const char* message) {
    return FKError::errorWithDomain(PVErrorDomain, PVErrorInvalidArgument,
                                    {{PVUserInfoErrorStringKey, FKValue(message)}});
}
}  // namespace

std::string PVDCirrakContainerID() {
    return kProvisaCirrakContainerIdentifier;
}

std::string PVDPublicCirrakContainerID() {
    return kProvisaPublicCirrakContainerIdentifier;
}

CRContainerPtr PVDCirrakContainer() {
    static dispatch_once_t once;
    static CRContainerPtr container;
    // Threads that arrive during the first call wait for the block to finish, so none of them sees
    // an empty container.
    dispatch_once(&once, [] {
        CRContainerOptions options;
        // Set before the container is built, as the options are passed to its initializer. The
        // public container below is made without options.
        options.setUseZoneWidePCS(true);
        container = CRContainer::initWithContainerID(
            CRContainerID(PVDCirrakContainerID(), CRContainerEnvironmentProduction), options);
    });
    return container;
}

CRContainerPtr PVDPublicCirrakContainer() {
    static dispatch_once_t once;
    static CRContainerPtr container;
    dispatch_once(&once, [] {
        container = CRContainer::initWithContainerID(
            CRContainerID(PVDPublicCirrakContainerID(), CRContainerEnvironmentProduction));
    });
    return container;
}

void acceptShareWithShareMetadata(const CRContainerPtr& container,
                                  const CRShareMetadataPtr& shareMetadata,
                                  std::function<void(CRSharePtr, FKErrorPtr)> completion) {
    os_log(PVDLogFacility(), "%s shareMetaData %{private}@", "acceptShareWithShareMetadata",
           shareMetadata);
    // Here the completion runs before the function returns, on the caller's thread; otherwise it
    // is called from the operation's blocks. A missing container gives the same error as missing
    // metadata.
    if (!shareMetadata || !container) {
        if (completion)
            completion(nullptr, invalidArgument("Failed to accept share for Nil ShareMetaData"));
        return;
    }
    auto operation =
        std::make_shared<CRAcceptSharesOperation>(std::vector<CRShareMetadataPtr>{shareMetadata});
    operation->setQualityOfService(kUtilityQualityOfService);
    // The completion is answered once: by the share's own block, or by the operation's end when
    // that block never ran (the operation failed as a whole).
    auto answered = std::make_shared<bool>(false);
    // Both blocks hold the same flag through the shared pointer. It is a plain bool, so this
    // relies on the two blocks not running at the same time.
    operation->setPerShareCompletionBlock(
        [completion, answered](CRShareMetadataPtr, CRSharePtr share, FKErrorPtr error) {
            if (error) os_log_error(PVDLogFacility(), "Error accepting shares %{private}@", error);
            *answered = true;
            if (completion) completion(share, error);
        });
    operation->setAcceptSharesCompletionBlock([completion, answered](FKErrorPtr error) {
        // If the share's block has reported an error, the operation's own error is not passed on.
        // If neither block has one to give, an unknown-item error stands in, so the caller never
        // gets an empty share without a reason.
        if (!*answered && completion)
            completion(nullptr, error ? error : CRMakeError(CRErrorUnknownItem));
    });
    // Added last: the operation may start from here on, so its blocks must already be set.
    container->addOperation(operation);
}

void fetchShareMetadataForShareURL(const CRContainerPtr& container, const std::string& shareURL,
                                   const std::string& shareToken,
                                   std::function<void(CRShareMetadataPtr, FKErrorPtr)> completion) {
    os_log(PVDLogFacility(), "Fetching share metadata for %{private}@", shareURL);
    if (shareURL.empty() || !container) {
        os_log_error(PVDLogFacility(), "Nil share URL");
        if (completion)
            completion(nullptr, invalidArgument("Failed to fetchShareMetadata for Nil Share URL"));
        return;
    }
    auto operation =
        std::make_shared<CRFetchShareMetadataOperation>(std::vector<std::string>{shareURL});
    // The token is keyed by the same URL that the operation was made with. Without a token the map
    // is left unset.
    if (!shareToken.empty())
        operation->setShareInvitationTokensByShareURL({{shareURL, shareToken}});
    operation->setQualityOfService(kUtilityQualityOfService);
    auto answered = std::make_shared<bool>(false);  // as in acceptShareWithShareMetadata
    operation->setPerShareMetadataBlock(
        [completion, answered](const std::string&, CRShareMetadataPtr metadata, FKErrorPtr error) {
            if (error)
                os_log_error(PVDLogFacility(), "Error fetching share meta data %{private}@", error);
            *answered = true;
            if (completion) completion(metadata, error);
        });
    operation->setFetchShareMetadataCompletionBlock([completion, answered](FKErrorPtr error) {
        os_log(PVDLogFacility(), "fetchShareMetadataCompletionBlock, any errors %{private}@",
               error);
        // Reached with the flag still false when the URL's block never ran, for example when the
        // whole operation failed first.
        if (!*answered && completion)
            completion(nullptr, error ? error : CRMakeError(CRErrorUnknownItem));
    });
    container->addOperation(operation);
}
