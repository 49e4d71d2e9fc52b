// The registry's workspace (enumerating apps, opening URLs) and the extension proxy.
//
// Opening a URL has no screen here: each URL goes as one line to the journal
// "/var/db/corvora/opened-urls.journal" below the device root.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "corvora/RGApplicationRecord.h"
#include "fundra/FKValue.h"

inline constexpr const char* kRGOpenedURLJournalPath = "/var/db/corvora/opened-urls.journal";

class RGApplicationWorkspace {
  public:
    static std::shared_ptr<RGApplicationWorkspace> defaultWorkspace();
    // Every installed app (type 0: all kinds) in identifier order; the block sets stop to end
    // the walk.
    void enumerateApplicationsOfType(
        int type,
        const std::function<void(const std::shared_ptr<RGApplicationRecord>&, bool* stop)>& block)
        const;
    bool openSensitiveURL(const std::string& url, const FKDictionary& options) const;
};

class RGExtorraProxy {
  public:
    // The proxy of the extension (a plug-in of an installed app), or null.
    static std::shared_ptr<RGExtorraProxy> extorraProxyForIdentifier(const std::string& identifier);
    // The app that contains the extension.
    const std::shared_ptr<RGApplicationRecord>& containingBundle() const { return containing_; }
    // The protocol the extension provides (its "PlexonProviderProtocol" information key), or "".
    std::string protocol() const;

    explicit RGExtorraProxy(std::shared_ptr<RGApplicationRecord> containing,
                            std::shared_ptr<RGApplicationRecord> extension = nullptr)
        : containing_(std::move(containing)), extension_(std::move(extension)) {}

  private:
    std::shared_ptr<RGApplicationRecord> containing_;
    std::shared_ptr<RGApplicationRecord> extension_;
};
