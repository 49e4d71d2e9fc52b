// The artwork manager against a local HTTP server: downloads once, falls back to the generic
// icon for errors, slow answers, refused URLs and missing URLs, and renders the first-party icon.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "PVDArtworkManager.h"
#include "TestDeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "provisa/ProvisaConstants.h"
#include "system/ClockTesting.h"

namespace {

// Well-formed UUID text. The manager names the cached file after it, so the first test expects
// this string plus ".png".
const char* const kTunes = "CCCCCCCC-0000-0000-0000-000000000001";

// Serves the icon URLs from its own thread, one path per outcome: a good image, an error page, an
// oversized body, an answer that stalls and a redirect. Tests build addresses with url() and read
// hits to see how many requests arrived on the two counted paths.
class IconServer {
  public:
    IconServer() {
        server_.Get("/icon.png", [this](const httplib::Request&, httplib::Response& r) {
            ++hits;
            r.set_content("PNG-BYTES", "image/png");
        });
        server_.Get("/missing.png", [this](const httplib::Request&, httplib::Response& r) {
            ++hits;
            r.status = 404;
            r.set_content("<html>not here</html>", "text/html");
        });
        // One byte over the limit is the smallest body that has to be refused.
        server_.Get("/huge.png", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(std::string(PVDArtworkManager::kMaximumImageBytes + 1, 'x'), "image/png");
        });
        // The handler holds the request until release() or 20 s have passed. The limit keeps a
        // test that fails before calling release() from blocking the server for good.
        server_.Get("/slow.png", [this](const httplib::Request&, httplib::Response& r) {
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
            r.set_content("LATE", "image/png");
        });
        server_.Get("/elsewhere.png", [](const httplib::Request&, httplib::Response& r) {
            r.set_redirect("file:///etc/passwd");
        });
        // The port is bound before the thread starts, so url() has the real number as soon as the
        // constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Bounded: the listener is up almost at once.
        for (int i = 0; i < 10000 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The order matters: release() frees a handler still waiting in /slow.png, stop() makes
    // listen_after_bind() return, and only then can join() finish. Destroying a thread that was
    // not joined would end the process.
    ~IconServer() {
        release();
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mu_);
        released_ = true;
        cv_.notify_all();
    }
    // Atomic because the handlers count on server threads while the test reads on its own.
    std::atomic<int> hits{0};

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
};

// A file that can't be read gives an empty string, so comparing with expected bytes fails instead
// of crashing.
std::string contents(const std::string& path) {
    auto data = FKReadFile(path, 1 << 20);
    return data ? std::string(data->begin(), data->end()) : std::string();
}
bool isPNG(const std::string& path) {
    // rfind with position 0 tests the start of the text only. The escape ends after 89 because P
    // is not a hex digit. The served "PNG-BYTES" lacks that first byte and so does not count as a
    // PNG.
    return contents(path).rfind("\x89PNG", 0) == 0;
}

class Artwork : public ::testing::Test {
  protected:
    // The tests share service IDs, so an icon left in the cache by one could answer for the next.
    void TearDown() override {
        auto caches = FKFileManager::defaultManager()->URLForDirectory(FKCachesDirectory, false);
        if (caches) std::filesystem::remove_all(*caches + "/com.korvane.provisad");
    }
    IconServer server_;
};

TEST_F(Artwork, AReachableIconIsDownloadedOnceThenServedFromTheCache) {
    auto manager = PVDArtworkManager::initWithServiceID(kTunes, server_.url("/icon.png"));
    ASSERT_TRUE(manager);
    auto path = manager->getLocalCachedImageURL();
    ASSERT_TRUE(path);
    EXPECT_EQ(std::filesystem::path(*path).filename(), std::string(kTunes) + ".png");
    EXPECT_EQ(contents(*path), "PNG-BYTES");
    EXPECT_EQ(manager->getLocalCachedImageURL(), path);
    EXPECT_EQ(server_.hits, 1) << "the second call used the cached file";

    // The first removal deletes the downloaded file; the second reports false because no file is
    // left.
    EXPECT_TRUE(manager->removeCachedIconImage());
    EXPECT_FALSE(manager->removeCachedIconImage()) << "nothing left to remove";
}

TEST_F(Artwork, WithoutAnImageTheGenericIconAnswers) {
    struct Row {
        const char* what;
        std::optional<std::string> url;
    } rows[] = {
        {"404 with a body", server_.url("/missing.png")},
        {"a body over the bound", server_.url("/huge.png")},
        {"a redirect to a local file", server_.url("/elsewhere.png")},
        {"not a web URL", std::string("file:///etc/passwd")},
        {"nothing listening", std::string("http://127.0.0.1:1/icon.png")},
        {"no URL", std::nullopt},
    };
    // The same service ID is used for the whole table, so a row that wrongly stored an image would
    // also spoil the rows after it. The last check in the loop catches that at the row that caused
    // it.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto manager = PVDArtworkManager::initWithServiceID(kTunes, row.url);
        ASSERT_TRUE(manager);
        auto path = manager->getLocalCachedImageURL();
        ASSERT_TRUE(path);
        EXPECT_EQ(std::filesystem::path(*path).filename(), "genericIcon.png");
        EXPECT_TRUE(isPNG(*path));
        EXPECT_FALSE(manager->removeCachedIconImage()) << "no icon of the service was stored";
    }
}

TEST_F(Artwork, ADownloadSlowerThanTheWaitGivesTheGenericIcon) {
    ManualClock clock;
    auto manager = PVDArtworkManager::initWithServiceID(kTunes, server_.url("/slow.png"));
    // The call blocks until the manual clock moves, so it runs on another thread while this one
    // advances time. One advance might come before the wait has begun, hence the repeated
    // one-second steps.
    auto answer = std::async(std::launch::async, [&] { return manager->getLocalCachedImageURL(); });
    for (int i = 0;
         i < 5000 && answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready;
         ++i)
        clock.advance(1);
    // This wait is in real time. With the loop's roughly 5 s it stays below the 20 s the server
    // holds the request, so the answer can't be the late body.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto path = answer.get();
    server_.release();
    ASSERT_TRUE(path);
    EXPECT_EQ(std::filesystem::path(*path).filename(), "genericIcon.png");
}

TEST_F(Artwork, TheFirstPartyIconIsRenderedAndServiceIDsMustBeUUIDs) {
    auto manager =
        PVDArtworkManager::initWithServiceID(kKorvaneMusicServiceIdentifier, std::nullopt);
    ASSERT_TRUE(manager);
    auto path = manager->getLocalCachedImageURL();
    ASSERT_TRUE(path);
    EXPECT_TRUE(isPNG(*path));
    // The icon was made without any request to the server.
    EXPECT_EQ(server_.hits, 0);

    // The ID becomes a file name, so text that is not a UUID yields no manager at all, and neither
    // does a missing ID.
    for (const char* bad : {"../../etc/passwd", "", "not-a-uuid"})
        EXPECT_FALSE(PVDArtworkManager::initWithServiceID(std::string(bad), std::nullopt)) << bad;
    EXPECT_FALSE(PVDArtworkManager::initWithServiceID(std::nullopt, std::nullopt));
}

}  // namespace
