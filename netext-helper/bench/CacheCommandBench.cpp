// Cache command 3 (resolve an identifier and record the answer in a 10,000-entry UUID cache)
// against its reference: a bare relm round trip plus an atomic replace of a file of the UUID
// cache's size. Subject and reference alternate in every iteration; the figures are medians of
// wall-clock times. "notify_us" is a figure apart, not part of either side: one state set and one
// post of a notification of the benchmark's own, which every UUID cache write also makes.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <vector>

#include "PlexauxCacheManager.h"
#include "PlexauxEntry.h"
#include "PlexauxServer.h"
#include "fundra/BenchFigures.h"
#include "fundra/DeviceRoot.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKPropertyListSerialization.h"
#include "system/Notify.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each identifier, such as "com.example.app42", maps to an array with one random 16-byte UUID. The
// file is written directly, without the service, so it has to be in place before the first
// request.
void seedUUIDCache() {
    FKDictionary mappings;
    for (int i = 0; i < 10000; ++i) {
        FKUUID::Bytes b = FKUUID::UUID().bytes();
        mappings["com.example.app" + std::to_string(i)] =
            FKValue(FKArray{FKValue(FKData(b.begin(), b.end()))});
    }
    FKPropertyListWriteFile(FKDevicePath(kUUIDCachePath),
                            FKValue(FKDictionary{{"os-version", FKValue("Nerith 1.0")},
                                                 {"uuid-mappings", FKValue(std::move(mappings))}}),
                            FKPropertyListFormat::Binary);
}

// Runs once for each repetition: the cache file is seeded and the connections are made anew, while
// the device root and the service last for the whole process.
void BM_CacheCommand3VersusRoundTripAndReplace(benchmark::State& state) {
    // Comes before seeding, because the cache path is resolved through FKDevicePath. It is static
    // since the service, started only once, goes on using files below it in later repetitions.
    static FKTemporaryDeviceRoot root("plexaux-bench");
    seedUUIDCache();
    // A second repetition must not start the service again in the same process.
    static dispatch_once_t once;
    dispatch_once(&once, [] { PlexauxStartServing(); });

    dispatch_queue_t clientQueue = dispatch_queue_create("bench client", nullptr);
    relm_connection_t subject =
        relm_connection_create_named_service(kPlexauxServiceName, clientQueue, 0);
    // Events are ignored: the benchmark takes its answers from the synchronous sends.
    relm_connection_set_event_handler(subject, [](relm_object_t) {});
    relm_connection_resume(subject);
    relm_object_t request = relm_dictionary_create();
    relm_dictionary_set_uint64(request, "delegate-class-id", 1);
    relm_dictionary_set_uint64(request, kCacheCommandKey, 3);
    // This identifier is not among the seeded "com.example.app" names. The request is sent once
    // before the timed loop, so the cost of first use stays out of the samples.
    relm_dictionary_set_string(request, "cache-signing-identifier", "com.bench.unknown");
    (void)relm_connection_send_message_with_reply_sync(subject, request);

    // The reference: an echo listener in the same process and a file of the cache's size.
    dispatch_queue_t echoQueue = dispatch_queue_create("bench echo", nullptr);
    // The listener has no name; the client reaches it through an endpoint made from it.
    relm_connection_t listener = relm_connection_create(nullptr, echoQueue);
    relm_connection_set_event_handler(listener, [echoQueue](relm_object_t e) {
        relm_connection_t peer = relm_connection_from_object(e);
        // Events that carry no peer connection, such as an error event, are dropped here.
        if (!peer) return;
        relm_connection_set_target_queue(peer, echoQueue);
        relm_connection_set_event_handler(peer, [](relm_object_t m) {
            // Only dictionaries are requests that can be answered; other events on the peer are
            // skipped.
            if (relm_get_type(m) != RELM_TYPE_DICTIONARY) return;
            relm_object_t reply = relm_dictionary_create_reply(m);
            relm_dictionary_set_int64(reply, "result-code", 0);
            relm_connection_send_message(relm_dictionary_get_remote_connection(m), reply);
        });
        relm_connection_resume(peer);
    });
    relm_connection_resume(listener);
    relm_connection_t echo = relm_connection_create_from_endpoint(relm_endpoint_create(listener));
    relm_connection_set_event_handler(echo, [](relm_object_t) {});
    relm_connection_resume(echo);
    struct stat st {};
    ::stat(FKDevicePath(kUUIDCachePath).c_str(), &st);
    // The filler has the size of the cache file after the warm-up request, so the reference
    // replaces as many bytes as that file holds.
    FKData bytes(size_t(st.st_size), 0x5a);
    std::string referenceFile = FKDevicePath("/tmp/bench-reference.plist");

    int notifyToken = -1;
    // notify_set_state needs a token registered for the name; the check form delivers nothing to
    // this process by itself.
    notify_register_check("com.nerith.bench.plexaux-cache", &notifyToken);
    uint64_t notifyState = 0;

    std::vector<double> subjectTimes, referenceTimes, notifyTimes;
    for (auto _ : state) {
        // Four time points cut the iteration into three adjoining spans. With t0 = 0, t1 = 900, t2
        // = 1500 and t3 = 1520 µs, the subject took 900, the reference 600 and the notification
        // 20.
        auto t0 = Clock::now();
        relm_object_t reply = relm_connection_send_message_with_reply_sync(subject, request);
        auto t1 = Clock::now();
        relm_object_t echoed = relm_connection_send_message_with_reply_sync(echo, request);
        FKWriteFileAtomically(referenceFile, bytes);
        auto t2 = Clock::now();
        notify_set_state(notifyToken, ++notifyState);
        notify_post("com.nerith.bench.plexaux-cache");
        auto t3 = Clock::now();
        // Both replies are kept from being optimised away, after the last clock reading so that
        // this is not timed.
        benchmark::DoNotOptimize(reply);
        benchmark::DoNotOptimize(echoed);
        subjectTimes.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        referenceTimes.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        notifyTimes.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
    }
    // Medians keep a few slow iterations from moving the figures. Medians of 900 and 600 give a
    // ratio of 1.5; a reference of 0 gives 0 instead of a division by zero.
    double s = BenchMedian(subjectTimes), r = BenchMedian(referenceTimes);
    state.counters["subject_us"] = s;
    state.counters["reference_us"] = r;
    state.counters["ratio"] = r > 0 ? s / r : 0;
    state.counters["notify_us"] = BenchMedian(notifyTimes);
    state.counters["cache_bytes"] = double(st.st_size);
    // The token and the three connections belong to this repetition and are given up here; the
    // service keeps running for the next one.
    notify_cancel(notifyToken);
    relm_connection_cancel(echo);
    relm_connection_cancel(listener);
    relm_connection_cancel(subject);
}
// The fixed count gives each median 300 samples, whatever the speed of the machine.
BENCHMARK(BM_CacheCommand3VersusRoundTripAndReplace)
    ->Iterations(300)
    ->Repetitions(3)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
