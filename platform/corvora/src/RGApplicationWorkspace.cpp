/*
 * Builds the workspace and extension lookups on the application records. Each walk starts from a
 * fresh list of all applications, so registry changes made during a walk don't show up in it.
 * Opening a URL only appends it to the journal and reports whether that worked.
 */
#include "corvora/RGApplicationWorkspace.h"

#include "fundra/DeviceRoot.h"
#include "fundra/FKJournal.h"
#include "fundra/FKProcessShared.h"

std::shared_ptr<RGApplicationWorkspace> RGApplicationWorkspace::defaultWorkspace() {
    static const auto& shared = FKMakeProcessShared<RGApplicationWorkspace>();
    return shared;
}

void RGApplicationWorkspace::enumerateApplicationsOfType(
    int,
    const std::function<void(const std::shared_ptr<RGApplicationRecord>&, bool*)>& block) const {
    for (const auto& app : RGApplicationRecord::allApplications()) {
        if (app->isPlaceholder() || !app->isInstalled()) continue;
        // Reset for each application, so a block that never touches stop sees the whole list.
        bool stop = false;
        block(app, &stop);
        if (stop) return;
    }
}

bool RGApplicationWorkspace::openSensitiveURL(const std::string& url, const FKDictionary&) const {
    return FKJournalAppendLine(kRGOpenedURLJournalPath, url);
}

std::shared_ptr<RGExtorraProxy> RGExtorraProxy::extorraProxyForIdentifier(
    const std::string& identifier) {
    for (const auto& app : RGApplicationRecord::allApplications())
        for (const auto& plugin : app->plugins())
            if (plugin->bundleIdentifier() == identifier)
                return std::make_shared<RGExtorraProxy>(app, plugin);
    return nullptr;
}

std::string RGExtorraProxy::protocol() const {
    // A proxy built from a containing app alone has no extension to ask.
    if (!extension_) return std::string();
    FKValue p = extension_->infoDictionary().objectForKey("PlexonProviderProtocol");
    return p.isString() ? *p.asString() : std::string();
}
