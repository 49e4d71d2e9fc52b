/*
 * Brings the daemon up in a fixed order and probes the application registry in the background.
 * Stream handlers and the probe hold the server weakly and do their server work on its queue,
 * where it is serialized with client messages.
 */
#include "PlexauxEntry.h"

#include "PlexauxEntryTesting.h"
#include "PlexauxQueueAttributes.h"
#include "PlexauxServer.h"
#include "corvora/RGApplicationRecord.h"
#include "netvora/NVPrivilegedHelper.h"
#include "plexon/PXConfigurationManager.h"
#include "plexon/PXLog.h"

namespace {

constexpr const char* kFileSystemMatchingStream = "com.korvane.fsvigil.matching";
constexpr const char* kNotificationMatchingStream = "com.korvane.murmexd.matching";
constexpr const char* kEffectiveSettingsStream = "com.korvane.Manavex.effective-settings.changed";
constexpr const char* kRegistryProbeBundleID = "com.korvane.mobileroamly";

// The queue of the application-registry probe, kept so a test can wait for the probe.
dispatch_queue_t gRegistryProbeQueue;

}  // namespace

void PlexauxStartServing() {
    static dispatch_once_t helperOnce;
    dispatch_once(&helperOnce, [] {
        NVPrivilegedHelperStart(
            dispatch_queue_create("nv_privileged_queue", PlexauxPoolPerWorkItem()));
    });

    std::shared_ptr<PlexauxServer> server = PlexauxServer::sharedServer();
    if (!server) return;

    PXConfigurationManager::sharedManagerForAllUsers()->postGeneration();

    std::weak_ptr<PlexauxServer> weak = server;
    for (const char* stream : {kFileSystemMatchingStream, kNotificationMatchingStream}) {
        relm_set_event_stream_handler(stream, server->queue(), [weak, stream](relm_object_t event) {
            if (auto self = weak.lock()) self->handleLaunchEvent(event, stream);
        });
    }
    // Events of this stream are received but lead to no work here.
    relm_set_event_stream_handler(kEffectiveSettingsStream, server->queue(), [](relm_object_t) {});

    // Resumed only after the stream handlers are registered, so clients are not accepted before
    // then.
    relm_connection_resume(server->listener());

    // The lookup has its own queue, so a slow answer does not hold up client messages.
    dispatch_queue_t probe = dispatch_queue_create("check enlistra", nullptr);
    gRegistryProbeQueue = probe;
    dispatch_async(probe, [weak] {
        os_log(px_log_obj(), "Querying Enlistra");
        // Result and error are both dropped: the lookup's return is what counts, even when it
        // found nothing.
        FKErrorPtr error;
        (void)RGApplicationRecord::initWithBundleIdentifier(kRegistryProbeBundleID, false, &error);
        auto self = weak.lock();
        if (!self) return;
        dispatch_async(self->queue(), [weak] {
            os_log(px_log_obj(), "Enlistra is available");
            if (auto server = weak.lock()) server->setRGAvailable();
        });
    });
}

void PlexauxEntryTestingWaitForRegistryProbe() {
    // The probe queue is drained first because its block queues the follow-up on the server queue.
    // Calling this from either queue would deadlock.
    if (gRegistryProbeQueue) dispatch_sync(gRegistryProbeQueue, [] {});
    if (auto server = PlexauxServer::sharedServer()) dispatch_sync(server->queue(), [] {});
}
