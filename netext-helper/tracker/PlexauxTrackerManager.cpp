/*
 * Serves two commands, one returning the merged tracker list and one the approved associated
 * domains of a bundle. The factory creates one dispatch queue for all handlers of this class
 * before it makes the first of them, and each handler then reports that queue as its own. The list
 * itself is not held here: a fetch builds it if needed through the tracker list functions, then
 * answers from a snapshot. Results, refusals included, go into one reply that is sent at the end.
 */
#include "PlexauxTrackerManager.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "PlexauxQueueAttributes.h"
#include "PlexauxServer.h"
#include "TrackerDomainList.h"
#include "credora/CRDServiceDetails.h"
#include "fundra/FKASCIILowercase.h"
#include "plexon/PXLog.h"
#include "relm/PeerRights.h"

namespace {

constexpr const char* kClassName = "PlexauxTrackerManager";
constexpr const char* kTestControlEntitlement = "com.korvane.private.plexon.test-control";
constexpr uint64_t kFetchList = 1, kAssociatedDomains = 2;
constexpr int64_t kNoList = 2;

// Stays null until the factory has run once, so handlerQueue() has a queue to give only for
// handlers made after that.
dispatch_queue_t& sharedQueue() {
    static dispatch_queue_t queue;
    return queue;
}

// Command 2: the approved associated domains of the app, lower-cased and sorted; nothing when
// every claim is unapproved.
std::optional<std::vector<std::string>> approvedDomains(const std::string& bundleID) {
    std::vector<std::string> list;
    FKErrorPtr error;
    auto details = _CRDServiceDetails::serviceDetailsWithServiceSpecifier(
        _CRDServiceSpecifier(std::nullopt, bundleID, std::nullopt), &error);
    // A failed lookup returns an empty list, not nullopt, so the client still gets success with an
    // empty "sorted-domains" array. An app with no claims at all ends the same way.
    if (!details) {
        os_log_error(px_log_obj(), "Error getting info: %@\n", error);
        return list;
    }
    bool anyUnapproved = false;
    for (const auto& detail : *details) {
        if (!detail->isApproved()) {
            anyUnapproved = true;
            continue;
        }
        // Lower-casing comes before the search so that "Ads.example" and "ads.example" count as
        // one domain.
        std::string domain = FKASCIILowercase(detail->domain());
        if (std::find(list.begin(), list.end(), domain) == list.end()) list.push_back(domain);
    }
    std::sort(list.begin(), list.end());
    if (list.empty() && anyUnapproved) return std::nullopt;
    return list;
}

}  // namespace

const PlexauxDelegateClass& PlexauxTrackerManager::delegateClass() {
    static const PlexauxDelegateClass cls{
        kClassName, [](const relm_object_t& first) -> std::shared_ptr<PlexauxDelegate> {
            static dispatch_once_t once;
            dispatch_once(&once, [] {
                sharedQueue() =
                    dispatch_queue_create("PlexauxTrackerManagerQueue", PlexauxPoolPerWorkItem());
            });
            auto handler = std::make_shared<PlexauxTrackerManager>(
                relm_dictionary_get_remote_connection(first));
            os_log_info(px_log_obj(), "%@ Created new PlexauxTrackerManager", kClassName);
            return handler;
        }};
    return cls;
}

dispatch_queue_t PlexauxTrackerManager::handlerQueue() const {
    return sharedQueue();
}

void PlexauxTrackerManager::handleMessage(const relm_object_t& message) {
    os_log_info(px_log_obj(), "%@ processing Tracker Manager request", kClassName);
    relm_object_t reply = relm_dictionary_create_reply(message);
    if (!reply) return;
    relm_connection_t peer = relm_dictionary_get_remote_connection(message);

    switch (relm_dictionary_get_uint64(message, "tracker-command")) {
        case kFetchList: {
            // A client without the entitlement is not refused: its test domains are dropped and
            // the request goes on as a plain fetch.
            relm_object_t testDomains = relm_dictionary_get_value(message, "test-domains");
            // Test domains rewrite the system's trie file: only for test-control clients.
            if (testDomains && !relm::holdsTrueEntitlement(peer, kTestControlEntitlement))
                testDomains = nullptr;
            // The call returns only when the build is over, so the snapshot below sees its
            // outcome. A build that fails leaves the list absent, and the next fetch tries again.
            if (testDomains || !trackerListExists()) fetchTrackerDomainList(testDomains, false);
            // One snapshot supplies all four values, so the dictionary, array and counts in a
            // reply belong to the same build even if another client replaces the list meanwhile.
            TrackerListSnapshot state = trackerListSnapshot();
            if (state.domainDictionary) {
                relm_dictionary_set_int64(reply, kPlexauxResultCodeKey, kPlexauxResultSuccess);
                relm_dictionary_set_value(reply, "domain-dictionary", state.domainDictionary);
                relm_dictionary_set_value(reply, "sorted-domains", state.domainArray);
                relm_dictionary_set_int64(reply, "unique-prefix-count", state.uniquePrefixCount);
                relm_dictionary_set_int64(reply, "total-byte-count", state.totalByteCount);
                os_log_info(px_log_obj(), "%@ sending back domain list of %zu items", kClassName,
                            relm_array_get_count(state.domainArray));
            } else {
                // Reached when the build stored no dictionary, for example because the web list or
                // the app list could not be read.
                relm_dictionary_set_int64(reply, kPlexauxResultCodeKey, kNoList);
            }
            break;
        }
        case kAssociatedDomains: {
            const char* bundleID = relm_dictionary_get_string(message, "bundle-id");
            if (!bundleID) {
                relm_dictionary_set_int64(reply, kPlexauxResultCodeKey, kPlexauxResultRefused);
                break;
            }
            relm_dictionary_set_int64(reply, kPlexauxResultCodeKey, kPlexauxResultSuccess);
            // With nullopt the reply is success without "sorted-domains", which lets a client tell
            // unapproved claims from an empty list.
            if (auto domains = approvedDomains(bundleID)) {
                relm_object_t list = relm_array_create();
                for (const std::string& d : *domains)
                    relm_array_append_value(list, relm_string_create(d.c_str()));
                relm_dictionary_set_value(reply, "sorted-domains", list);
            }
            break;
        }
        default:
            relm_dictionary_set_int64(reply, kPlexauxResultCodeKey, kPlexauxResultRefused);
            break;
    }
    relm_connection_send_message(peer, reply);
}
