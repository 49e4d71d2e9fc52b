// Set-playback-queue (command 122) with a cached configuration until the queue plays, against
// one GET round trip to the same fake cloud extension, alternated in one run. Reports the
// medians of both (wall time) and their ratio; the target is at most 3.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "fundra/BenchFigures.h"
#include "fundra/DeviceRootTesting.h"
#include "plavorainterfacekit/PLVHTTP.h"
#include "plavorainterfacekit/PLVPlaybackQueueContext.h"
#include "player/PLVPlayer.h"
#include "support/FakeCloudService.h"
#include "vaxtra/VXVaxtraCommands.h"

namespace {

// Each iteration times two adjacent phases, queue start and then GET, so that slow drift of the
// machine affects both medians alike.
void SetQueueToPlayAgainstOneGet(benchmark::State& state) {
    FKTemporaryDeviceRoot root("plavorad-bench");
    root.write("/etc/plavora/features.conf", "home_media_settings = 0\n");
    FakeCloudService service;
    // Parsed once before the loop, which keeps URL parsing out of the GET's time.
    const PLVURL getURL = *PLVURL::parse(service.configurationURL());
    std::vector<double> subject, reference;
    int n = 0;
    for (auto _ : state) {
        // A fresh player per iteration, so no queue left from the previous round can already be
        // playing.
        auto player = PLVPlayer::initWithPlayerPath(VXPlayerPath::pathForRoute("bench"),
                                                    VDAudioSession::auxiliarySession());
        auto pointer = std::make_shared<PLVPlayerPointer>();
        // The counter gives every iteration its own session identifier: B0, B1 and so on.
        pointer->sessionIdentifier = "B" + std::to_string(n++);
        pointer->appBundleIdentifier = "com.example.tunes";
        pointer->cachedEndpointConfigurationURL = service.configurationURL();
        pointer->cachedEndpointConfigurationDictionary =
            FKDictionary{{"queueEndpoint", FKValue("/v1/queue")}};
        pointer->sessionAuthHeader = "Bearer bench";
        PLVPlaybackQueueContext context;
        context.playerPointer = pointer;
        FKDictionary options{
            {kVXVaxtraOptionCustomPlaybackQueue, FKValue(*PLVPlaybackQueueContextToData(context))}};

        // The clock starts only after the player, pointer and options are built, so setup is not
        // measured.
        auto start = std::chrono::steady_clock::now();
        player->commandHandler(*player->commandHandler(), kVXVaxtraCommandSetPlaybackQueue,
                               options);
        // Polls until the queue plays, yielding between looks. The content manager or its queue
        // controller may still be null at first, and there is no time limit, so a queue that never
        // plays hangs the benchmark.
        for (;;) {
            auto cm = player->contentManager();
            auto q = cm ? cm->queueController() : nullptr;
            if (q && q->playState() == PLVQueuePlayState::Playing) break;
            std::this_thread::yield();
        }
        // One reading ends the first phase and starts the second, leaving no gap between them.
        auto middle = std::chrono::steady_clock::now();
        PLVHTTPRequest request;
        request.url = getURL;
        PLVHTTPResponse response;
        FKErrorPtr error;
        PLVHTTPPerform(request, {}, &response, &error);
        auto end = std::chrono::steady_clock::now();

        double s = std::chrono::duration<double>(middle - start).count();
        double r = std::chrono::duration<double>(end - middle).count();
        subject.push_back(s);
        reference.push_back(r);
        // The reported iteration time is the sum of both phases; the separate figures appear only
        // in the counters.
        state.SetIterationTime(s + r);
    }
    // Medians keep a few slow rounds from dominating. With 900 us against 300 us the ratio is 3,
    // just within the target.
    double ms = BenchMedian(subject), mr = BenchMedian(reference);
    state.counters["subject_median_us"] = ms * 1e6;
    state.counters["get_median_us"] = mr * 1e6;
    state.counters["ratio"] = mr > 0 ? ms / mr : 0;
}

}  // namespace

// Manual time makes the library use SetIterationTime. Each of the three repetitions runs the
// function anew with its own device root, service and samples, so each median covers 300 rounds.
BENCHMARK(SetQueueToPlayAgainstOneGet)->UseManualTime()->Iterations(300)->Repetitions(3);
BENCHMARK_MAIN();
