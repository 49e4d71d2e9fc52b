// The inter-process protocol of the service; the reply of an operation is its last argument.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"
#include "model/LGIDScheme.h"
#include "model/LGIDSecret.h"
#include "relm/FKRelmInterface.h"

// Declares what a client can ask of the service and ties each method to the selector string that
// names it. The service side implements it in LGRelmConnection, and ServiceDelegate exports it
// through protocol().
class LGRelmServiceInterface : public FKRelmExported {
  public:
    using Schemes = std::vector<std::shared_ptr<const LGIDScheme>>;

    // The completion takes both a secret and an error; a failed request passes a null secret.
    virtual void secretForScheme(
        std::shared_ptr<const LGIDScheme> scheme, FKDictionary options,
        std::function<void(std::shared_ptr<const LGIDSecret>, FKErrorPtr)> completion) = 0;
    virtual void doResetSchemes(Schemes schemes, FKDictionary options,
                                std::function<void(FKErrorPtr)> completion) = 0;
    // This operation and doClearLocalData have no completion, so the caller is not told when they
    // end or whether they failed.
    virtual void doMaintainSchemes(Schemes schemes, FKDictionary options) = 0;
    virtual void doClearLocalData() = 0;
    virtual void syncForSchemes(Schemes schemes, FKDictionary options,
                                std::function<void(FKErrorPtr)> completion) = 0;

    // The table is built once, on first call. ServiceDelegate repeats three of these selector
    // strings when it sets the allowed classes, so a renamed selector has to be changed in both
    // places.
    static const FKRelmProtocol<LGRelmServiceInterface>& protocol() {
        static const auto p =
            FKRelmProtocol<LGRelmServiceInterface>("LGRelmServiceInterface")
                .operation<&LGRelmServiceInterface::secretForScheme>(
                    "secretForScheme:options:completion:")
                .operation<&LGRelmServiceInterface::doResetSchemes>(
                    "doResetSchemes:options:completion:")
                .operation<&LGRelmServiceInterface::doMaintainSchemes>("doMaintainSchemes:options:")
                .operation<&LGRelmServiceInterface::doClearLocalData>("doClearLocalData")
                .operation<&LGRelmServiceInterface::syncForSchemes>(
                    "syncForSchemes:options:completion:");
        return p;
    }
};
