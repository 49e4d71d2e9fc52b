/*
 * Answers a request with the privacy tracking domains found in an installed app's application
 * record. The handler adds no state of its own, so a reply rests on the message and the record
 * looked up for it, and each path through it sends one reply.
 */
#include "PlexauxAppTrackerManager.h"

#include "PlexauxServer.h"
#include "corvora/RGApplicationRecord.h"

const PlexauxDelegateClass& PlexauxAppTrackerManager::delegateClass() {
    static const PlexauxDelegateClass cls{
        "PlexauxAppTrackerManager", [](const relm_object_t&) -> std::shared_ptr<PlexauxDelegate> {
            return std::make_shared<PlexauxAppTrackerManager>();
        }};
    return cls;
}

void PlexauxAppTrackerManager::handleMessage(const relm_object_t& message) {
    uint64_t check = relm_dictionary_get_uint64(message, "app-tracker-check");
    const char* signingIdentifier =
        relm_dictionary_get_string(message, "app-tracker-signing-identifier");
    if (!signingIdentifier) {
        PlexauxServer::sendReplyToMessage(message, kPlexauxResultRefused);
        return;
    }
    relm_object_t result = relm_dictionary_create();
    // Only bit 0 asks for the lookup: a check of 2 gets success with an empty dictionary, a check
    // of 3 goes on to the record.
    if (!(check & 1)) {
        PlexauxServer::sendReplyToMessage(message, kPlexauxResultSuccess, result);
        return;
    }
    FKErrorPtr error;
    auto record = RGApplicationRecord::initWithBundleIdentifier(signingIdentifier, false, &error);
    if (!record || error) {
        PlexauxServer::sendReplyToMessage(message, kPlexauxResultRefused);
        return;
    }
    // No domain list means success without the key; an empty list is sent as an empty array.
    if (auto domains = record->privacyTrackingDomains()) {
        relm_object_t list = relm_array_create();
        for (const std::string& d : *domains)
            relm_array_append_value(list, relm_string_create(d.c_str()));
        relm_dictionary_set_value(result, "app-tracker-domains", list);
    }
    PlexauxServer::sendReplyToMessage(message, kPlexauxResultSuccess, result);
}
