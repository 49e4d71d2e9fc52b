// Testing face of the refresh runs: while a hook is set, a run that is started hands its reason,
// delay and completion to the hook instead of running. Tests only.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "PVDDataRefresh.h"

class PVDHomeManager;

namespace PVDDataRefreshTesting {

using RunHook = std::function<void(const PVDDataRefresh& run, PVDBoolCompletion completion)>;
// An empty hook lets runs run again.
void setRunHook(RunHook hook);
// The home manager runs consult in place of the shared one (nothing: the shared one again).
void setHomeManager(std::shared_ptr<PVDHomeManager> manager);

// Records every run as "refresh <reason name>" and answers (YES, no error) at once; removes the
// hook when it ends.
class RecordingRuns {
  public:
    RecordingRuns() {
        setRunHook([this](const PVDDataRefresh& run, PVDBoolCompletion completion) {
            {
                std::lock_guard<std::mutex> lock(mu_);
                runs_.push_back(std::string("refresh ") +
                                PVDDataRefreshReasonToString(run.refreshReason()));
            }
            if (completion) completion(true, nullptr);
        });
    }
    ~RecordingRuns() { setRunHook({}); }
    RecordingRuns(const RecordingRuns&) = delete;
    RecordingRuns& operator=(const RecordingRuns&) = delete;

    std::vector<std::string> runs() const {
        std::lock_guard<std::mutex> lock(mu_);
        return runs_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mu_);
        runs_.clear();
    }

  private:
    mutable std::mutex mu_;
    std::vector<std::string> runs_;
};

}  // namespace PVDDataRefreshTesting
