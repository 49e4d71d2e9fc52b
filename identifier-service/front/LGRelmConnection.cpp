#include "LGRelmConnection.h"

#include "environment/LGError.h"
#include "system/Log.h"

namespace {

std::vector<LGIDSchemePtr> present(const LGRelmServiceInterface::Schemes& schemes) {
    std::vector<LGIDSchemePtr> out;
    for (const auto& s : schemes)
        if (s) out.push_back(s);
    return out;
}

// Replies once from the promise's finish with its error alone.
void replyWithError(const LGPromisePtr& promise, std::function<void(FKErrorPtr)> completion) {
    if (!promise) {
        completion(nullptr);
        return;
    }
    promise->addFinishBlock(
        [completion](const FKValue&, const FKErrorPtr& error) { completion(error); });
}

}  // namespace

void LGRelmConnection::secretForScheme(
    std::shared_ptr<const LGIDScheme> scheme, FKDictionary options,
    std::function<void(std::shared_ptr<const LGIDSecret>, FKErrorPtr)> completion) {
    if (!scheme) {
        completion(nullptr, LGError(0, std::string("No scheme was given.")));
        return;
    }
    // The request's lines (four of them when all goes well) go to the log together, once its
    // reply is on its way when it is answered on this thread; the store writes what is held
    // before it hands the request to another thread.
    LogLineBatch lines;
    secretStore_->secretForScheme(scheme, options)
        ->addFinishBlock([completion](const FKValue& result, const FKErrorPtr& error) {
            completion(result.asObject<LGIDSecret>(), error);
        });
}

void LGRelmConnection::doResetSchemes(Schemes schemes, FKDictionary options,
                                      std::function<void(FKErrorPtr)> completion) {
    replyWithError(secretStore_->resetSchemes(present(schemes), options), std::move(completion));
}

void LGRelmConnection::doMaintainSchemes(Schemes schemes, FKDictionary options) {
    if (secretStore_->respondsToMaintenance())
        secretStore_->maintainSchemes(present(schemes), options);
}

void LGRelmConnection::doClearLocalData() {
    secretStore_->clearLocalData();
}

void LGRelmConnection::syncForSchemes(Schemes schemes, FKDictionary options,
                                      std::function<void(FKErrorPtr)> completion) {
    replyWithError(secretStore_->syncForSchemes(present(schemes), options), std::move(completion));
}
