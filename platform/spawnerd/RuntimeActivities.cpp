// Activities a program schedules while it runs: kept per label and identifier, run on the
// launcher's clock like those of the launch description, dropped when the program invalidates
// them.
#include <cmath>

#include "Launcher.h"
#include "relm/FKRelmArgumentCodec.h"

namespace {

constexpr size_t kMaxRuntimeActivities = 64;
constexpr size_t kMaxIdentifierBytes = 256;
constexpr double kMaxIntervalSeconds = 366.0 * 86400.0;

// Reads an optional number of seconds. A missing or null value succeeds and leaves out as it was,
// so the caller's default stands; anything that is not a number, or is NaN, infinite, negative or
// above 31,622,400 (366 days), fails.
bool seconds(const relm_object_t& criteria, const char* key, double& out) {
    FKValue v = FKRelmValueFromMessageValue(relm_dictionary_get_value(criteria, key));
    if (v.isNone() || v.isNull()) return true;
    // asBool() answers an optional, so false is refused as well as true: a boolean is never taken
    // for 0 or 1 second.
    if (!v.isNumber() || v.asBool()) return false;
    double d = v.doubleValue();
    if (!std::isfinite(d) || d < 0 || d > kMaxIntervalSeconds) return false;
    out = d;
    return true;
}

}  // namespace

bool Launcher::jobHasActivity(const Job& job, const std::string& activity) const {
    return job.description.activities.count(activity) || job.runtimeActivities.count(activity);
}

std::string Launcher::registerRuntimeActivity(Job& job, const std::string& activity,
                                              const relm_object_t& criteria) {
    // A slash would blur the label/activity key under which the scheduler knows the activity.
    if (activity.empty() || activity.size() > kMaxIdentifierBytes ||
        activity.find('/') != std::string::npos)
        return "activity identifier not valid";
    // Only a new identifier is held to the limit: with 64 stored, a 65th is refused, but one of
    // the 64 can still change its criteria.
    if (!job.runtimeActivities.count(activity) &&
        job.runtimeActivities.size() >= kMaxRuntimeActivities)
        return "too many activities";
    // Filled apart from the job, so refused criteria leave an earlier entry and its schedule
    // untouched.
    ActivityCriteria c;
    if (!seconds(criteria, RELM_ACTIVITY_INTERVAL, c.interval) ||
        !seconds(criteria, RELM_ACTIVITY_GRACE_PERIOD, c.gracePeriod))
        return "activity criteria not valid";
    FKValue repeating =
        FKRelmValueFromMessageValue(relm_dictionary_get_value(criteria, RELM_ACTIVITY_REPEATING));
    c.repeating = repeating.asBool().value_or(false);
    auto known = job.runtimeActivities.find(activity);
    if (known != job.runtimeActivities.end() && known->second.interval == c.interval &&
        known->second.gracePeriod == c.gracePeriod && known->second.repeating == c.repeating)
        return "";  // checked in again with the same criteria: the schedule stands
    job.runtimeActivities[activity] = c;
    scheduler_.add(activityKey(job.description.label, activity), c);
    return "";
}

// Clears the check-in and the waiting run even for an activity known only from the launch
// description; for such a one erase() finds nothing, so its schedule stays and the call still
// succeeds.
std::string Launcher::unregisterRuntimeActivity(Job& job, const std::string& activity) {
    job.activitiesCheckedIn.erase(activity);
    job.pendingRuns.erase(activity);
    if (!job.runtimeActivities.erase(activity)) return "";
    scheduler_.remove(activityKey(job.description.label, activity));
    return "";
}
