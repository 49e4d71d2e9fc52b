/*
 * Checks durations, load errors and the decoding of file URLs against real files in a temporary
 * root. The load helper turns the asynchronous call into a blocking one, so the cases can run one
 * after another. The path cases need no files, as they only look at the URL text.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "avidra/VDURLAsset.h"
#include "fundra/DeviceRootTesting.h"
#include "system/Dispatch.h"

namespace {

struct Loaded {
    double seconds = 0;
    FKErrorPtr error;
};

Loaded load(const std::string& url) {
    Loaded out;
    auto done = dispatch_semaphore_create(0);
    // The handler runs on a worker thread and writes both results before it signals, so they are
    // complete once the wait below succeeds.
    VDURLAsset::assetWithURL(url)->loadDuration([&](TBTime t, FKErrorPtr e) {
        out.seconds = TBTimeGetSeconds(t);
        out.error = e;
        dispatch_semaphore_signal(done);
    });
    EXPECT_EQ(dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 10'000'000'000)), 0);
    return out;
}

}  // namespace

TEST(Avidra, DurationsOfLocalAudioFiles) {
    FKTemporaryDeviceRoot root("avidra");
    const std::string wav = root.path() + "/a b.wav";
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(wav.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f);
    // Two channels need two samples per frame, hence 24000 values for 12000 frames. At 8000 Hz
    // that makes the 1.5 seconds expected below.
    std::vector<short> frames(2 * 12000, 0);
    sf_writef_short(f, frames.data(), 12000);
    sf_close(f);
    root.write("/text.wav", "plain text");

    // The file name has a real space, so this load succeeds only if "%20" is decoded.
    Loaded ok = load("file://" + root.path() + "/a%20b.wav");
    EXPECT_FALSE(ok.error);
    EXPECT_DOUBLE_EQ(ok.seconds, 1.5);
    struct Case {
        std::string url;
        int64_t code;
    };
    // The bare path names a file that exists but lacks the "file:" form, so it counts as not
    // local. The root itself exists as a directory and still gives "not found", while text.wav
    // passes that check and fails only in libsndfile.
    for (const Case& c : {Case{"http://host/a.wav", kVDErrorFileNotLocal},
                          Case{"file://otherhost/a.wav", kVDErrorFileNotLocal},
                          Case{root.path() + "/a b.wav", kVDErrorFileNotLocal},
                          Case{"file://" + root.path() + "/missing.wav", kVDErrorFileNotFound},
                          Case{"file://" + root.path(), kVDErrorFileNotFound},
                          Case{"file://" + root.path() + "/text.wav", kVDErrorNotAudio}}) {
        SCOPED_TRACE(c.url);
        Loaded bad = load(c.url);
        ASSERT_TRUE(bad.error);
        EXPECT_EQ(bad.error->code(), c.code);
    }
}

TEST(Avidra, LocalPathsOfFileURLs) {
    EXPECT_EQ(VDURLAsset::localPathOfURL("file:///tmp/a.wav"), "/tmp/a.wav");
    EXPECT_EQ(VDURLAsset::localPathOfURL("file://localhost/tmp/a%2Fb.wav"), "/tmp/a/b.wav");
    EXPECT_EQ(VDURLAsset::localPathOfURL("file:///tmp/a.wav?x#y"), "/tmp/a.wav");
    // An escaped NUL and a cut-off escape must reject the URL, not give a shortened path.
    EXPECT_FALSE(VDURLAsset::localPathOfURL("file:///tmp/a%00.wav"));
    EXPECT_FALSE(VDURLAsset::localPathOfURL("file:///tmp/a%4"));
    EXPECT_FALSE(VDURLAsset::localPathOfURL("FILE:/tmp/a.wav"));
    // A default TBTime, which a failed load hands over with its error, has no number of seconds.
    EXPECT_TRUE(std::isnan(TBTimeGetSeconds(TBTime{})));
    EXPECT_EQ(TBTimeGetSeconds(TBTimeMake(3, 2)), 1.5);
}
