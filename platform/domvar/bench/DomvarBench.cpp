// A change of the home store reaching another process's callback, against inotify of a plain
// file renamed into a watched directory, between the same two processes. The writer is this
// process; the other process answers over a pipe when its callback (or its inotify watch) sees
// the change. Rounds of subject and reference alternate; the ratio of the median times is
// printed (target at most 2).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "domvar/DVHomeManager.h"
#include "domvar/DomvarStore.h"
#include "fundra/BenchFigures.h"
#include "fundra/FKFileManager.h"

namespace {

std::string gPlainDir;
int gAnswer = -1;  // read end: a byte per change seen

class Watcher : public DVHomeManagerDelegatePrivate {
  public:
    explicit Watcher(int fd) : fd_(fd) {}
    void homeManagerDidUpdateStatus(const std::shared_ptr<DVHomeManager>&, uint64_t) override {
        if (!loaded_.exchange(true)) return;  // the first report is the initial load
        char b = 1;
        (void)::write(fd_, &b, 1);
    }

    std::atomic<bool> loaded_{false};

  private:
    int fd_;
};

[[noreturn]] void serve(int answer, int ready) {
    // The reference: a plain inotify watch, on its own thread.
    int in = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(in, gPlainDir.c_str(), IN_MOVED_TO);
    std::thread([in, answer] {
        alignas(struct inotify_event) char buf[4096];
        for (;;)
            if (::read(in, buf, sizeof buf) > 0) {
                char b = 2;
                (void)::write(answer, &b, 1);
            }
    }).detach();
    auto watcher = std::make_shared<Watcher>(answer);
    auto manager = DVHomeManager::initWithHomeMangerConfiguration(nullptr);
    manager->setDelegate(watcher);
    while (!watcher->loaded_) usleep(1000);
    char b = 1;
    (void)::write(ready, &b, 1);
    for (;;) pause();
}

uint64_t gStatus = 0;

void storeChange() {
    gStatus ^= 0x02;  // a status change: one callback
    FKErrorPtr e;
    domvar::modifyStore(
        [](domvar::StoreState& s) {
            s.status = gStatus;
            return true;
        },
        &e);
    char b;
    (void)::read(gAnswer, &b, 1);
}

void plainRename() {
    std::string tmp = gPlainDir + "/../plain.tmp", to = gPlainDir + "/plain.json";
    static const std::string text = domvar::serializeStore(domvar::StoreState{});
    FKWriteFileAtomically(tmp, text.data(), text.size());
    std::rename(tmp.c_str(), to.c_str());
    char b;
    (void)::read(gAnswer, &b, 1);
}

void BM_StoreChangeToCallback(benchmark::State& state) {
    for (auto _ : state) storeChange();
}
void BM_PlainRenameToInotify(benchmark::State& state) {
    for (auto _ : state) plainRename();
}
BENCHMARK(BM_StoreChangeToCallback)->UseRealTime();
BENCHMARK(BM_PlainRenameToInotify)->UseRealTime();

void reportRatio() {
    BenchPrintRatio("store change to another process's callback", "plain rename to inotify",
                    BenchAlternate(15, 300, storeChange, plainRename), 2.0);
}

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/domvar-bench-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    ::setenv("NERITH_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(root + "/etc");
    std::ofstream(root + "/etc/log.conf") << "stderr = 0\nfile = 0\n";
    gPlainDir = root + "/plain/watched";
    std::filesystem::create_directories(gPlainDir);
    FKErrorPtr e;
    domvar::writeStoreText(R"({"status": 0, "homes": [{"id": "11111111-1111-1111-1111-111111111111",
        "users": [{"id": "AAAAAAAA-0000-0000-0000-000000000001", "settings": {"a": true}}],
        "accessories": [{"id": "BBBBBBBB-0000-0000-0000-000000000001", "category": "speaker"}]}]})",
                           &e);
    int answer[2], ready[2];
    if (::pipe(answer) != 0 || ::pipe(ready) != 0) return 1;
    pid_t server = ::fork();
    if (server == 0) {
        ::close(answer[0]);
        ::close(ready[0]);
        serve(answer[1], ready[1]);
    }
    ::close(answer[1]);
    ::close(ready[1]);
    char b;
    if (::read(ready[0], &b, 1) != 1) return 1;
    gAnswer = answer[0];
    BenchRunBetweenReports(argc, argv, reportRatio);
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
