/*
 * Lets a test tool drive two pieces of server behaviour through ordinary messages. The factory
 * admits peers by entitlement, and handleMessage then picks the action from "operation". Each path
 * sends one reply, and an unknown operation is refused.
 */
#include "PlexauxTest.h"

#include <cstring>

#include "PlexauxConfigurationMaintenance.h"
#include "PlexauxServer.h"

namespace {
constexpr const char* kTestControlEntitlement = "com.korvane.private.plexon.test-control";
constexpr uint64_t kSimulateUninstall = 1;
constexpr uint64_t kSetAllowedContentFilterApp = 2;
constexpr size_t kMaxBundleIDBytes = 1024;
}  // namespace

const PlexauxDelegateClass& PlexauxTest::delegateClass() {
    static const PlexauxDelegateClass cls{
        "PlexauxTest", [](const relm_object_t& first) -> std::shared_ptr<PlexauxDelegate> {
            relm_connection_t c = relm_dictionary_get_remote_connection(first);
            if (!c || !PlexauxServer::connection(c, kTestControlEntitlement)) return nullptr;
            return std::make_shared<PlexauxTest>();
        }};
    return cls;
}

void PlexauxTest::handleMessage(const relm_object_t& message) {
    uint64_t operation = relm_dictionary_get_uint64(message, "operation");
    const char* bundleID = relm_dictionary_get_string(message, "app-bundle-id");
    // Both operations need the key to be present, but an empty string passes here because it has a
    // meaning for one of them.
    if (!bundleID || std::strlen(bundleID) > kMaxBundleIDBytes) {
        PlexauxServer::sendReplyToMessage(message, kPlexauxResultRefused);
        return;
    }
    if (operation == kSetAllowedContentFilterApp) {
        std::string id = bundleID;
        // An empty identifier clears the setting: "" becomes nullopt, while "com.example.filter"
        // is stored as given.
        setCurrentAllowedContentFilterApp(id.empty() ? std::nullopt : std::optional(id));
        PlexauxServer::sendReplyToMessage(message, kPlexauxResultSuccess);
        return;
    }
    // An empty identifier names no app to uninstall, so it falls through to the refusal at the
    // end.
    if (operation == kSimulateUninstall && *bundleID) {
        // Builds an event with its name at the top level and the identifiers in an array under
        // "UserInfo", then hands it straight to the server's launch-event handler, so the server's
        // own event code does the work.
        relm_object_t event = relm_dictionary_create();
        relm_dictionary_set_string(event, RELM_EVENT_KEY_NAME, "ApplicationUninstalled");
        relm_object_t ids = relm_array_create();
        relm_array_append_value(ids, relm_string_create(bundleID));
        relm_object_t userInfo = relm_dictionary_create();
        relm_dictionary_set_value(userInfo, "bundleIDs", ids);
        relm_dictionary_set_value(event, "UserInfo", userInfo);
        if (auto server = PlexauxServer::sharedServer())
            server->handleLaunchEvent(event, "com.korvane.murmexd.matching");
        PlexauxServer::sendReplyToMessage(message, kPlexauxResultSuccess);
        return;
    }
    PlexauxServer::sendReplyToMessage(message, kPlexauxResultRefused);
}
