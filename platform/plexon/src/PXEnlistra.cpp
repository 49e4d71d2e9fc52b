/*
 * Resolves a bundle identifier to an installed application record; when the caller passes a
 * plug-in vector, it also searches the plug-ins of installed apps.
 */
#include "plexon/PXEnlistra.h"

std::shared_ptr<RGApplicationRecord> PXEnlistra::bundleProxyForIdentifier(
    const std::string& identifier, uint32_t,
    std::vector<std::shared_ptr<RGApplicationRecord>>* plugins) {
    if (plugins) plugins->clear();
    auto record = RGApplicationRecord::initWithBundleIdentifier(identifier, false, nullptr);
    if (record && record->isInstalled()) {
        if (plugins) *plugins = record->plugins();
        return record;
    }
    // A plug-in match is reported only through the vector; the return value is null even when
    // matches were added.
    if (!plugins) return nullptr;
    // A plug-in's own identifier finds it inside its app.
    for (const auto& app : RGApplicationRecord::allApplications()) {
        if (app->isPlaceholder() || !app->isInstalled()) continue;
        for (const auto& plugin : app->plugins())
            if (plugin->bundleIdentifier() == identifier) plugins->push_back(plugin);
    }
    return nullptr;
}
