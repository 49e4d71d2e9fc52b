/*
 * Registers a named background activity with relm and notes each registration and removal in a
 * process-wide journal that tests can read and clear. Most setters only store a value under the
 * object's lock, and scheduleWithBlock reads those values once to build its criteria, so they have
 * to be set before it is called. Preregistering is the exception and acts at once. Everything is
 * keyed by the identifier, which invalidate uses to unregister.
 */
#include "relm/FKBackgroundActivityScheduler.h"

#include <cmath>

#include "relm/FKBackgroundActivitySchedulerTesting.h"
#include "relm/FKRelmArgumentCodec.h"

namespace {

// The lock and the journal are allocated once and never freed, so threads still running while the
// process exits can use them.
std::mutex& journalLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::vector<FKScheduledActivityRecord>& journal() {
    static auto* j = new std::vector<FKScheduledActivityRecord>;
    return *j;
}

void record(FKScheduledActivityRecord r) {
    std::lock_guard<std::mutex> lock(journalLock());
    // When full, the journal keeps its earliest 10000 records and drops new ones until it is
    // reset.
    if (journal().size() < 10000) journal().push_back(std::move(r));
}

}  // namespace

std::vector<FKScheduledActivityRecord> FKBackgroundActivitySchedulerTestingJournal() {
    std::lock_guard<std::mutex> lock(journalLock());
    return journal();
}

void FKBackgroundActivitySchedulerTestingReset() {
    std::lock_guard<std::mutex> lock(journalLock());
    journal().clear();
}

std::shared_ptr<FKBackgroundActivityScheduler> FKBackgroundActivityScheduler::initWithIdentifier(
    std::string identifier) {
    if (identifier.empty()) return nullptr;
    return std::shared_ptr<FKBackgroundActivityScheduler>(
        new FKBackgroundActivityScheduler(std::move(identifier)));
}

double FKBackgroundActivityScheduler::interval() const {
    std::lock_guard<std::mutex> lock(mu_);
    return interval_;
}
void FKBackgroundActivityScheduler::setInterval(double seconds) {
    std::lock_guard<std::mutex> lock(mu_);
    // NaN, infinity, zero and negative intervals are all stored as 0: 300 stays 300, while -5
    // becomes 0.
    interval_ = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}
long FKBackgroundActivityScheduler::qualityOfService() const {
    std::lock_guard<std::mutex> lock(mu_);
    return qos_;
}
void FKBackgroundActivityScheduler::setQualityOfService(long qos) {
    std::lock_guard<std::mutex> lock(mu_);
    qos_ = qos;
}
bool FKBackgroundActivityScheduler::repeats() const {
    std::lock_guard<std::mutex> lock(mu_);
    return repeats_;
}
void FKBackgroundActivityScheduler::setRepeats(bool repeats) {
    std::lock_guard<std::mutex> lock(mu_);
    repeats_ = repeats;
}
bool FKBackgroundActivityScheduler::preregistered() const {
    std::lock_guard<std::mutex> lock(mu_);
    return preregistered_;
}

void FKBackgroundActivityScheduler::setPreregistered(bool preregistered) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        preregistered_ = preregistered;
    }
    // Clearing the flag changes only the field; nothing is unregistered here.
    if (!preregistered) return;
    record({"preregister", identifier_, 0, false, 0, {}});
    // This handler does no work. The real one is registered under the same identifier by
    // scheduleWithBlock.
    relm_activity_register(identifier_.c_str(), RELM_ACTIVITY_CHECK_IN, [](relm_activity_t) {});
}

void FKBackgroundActivityScheduler::_setAdditionalRelmActivityProperties(relm_object_t properties) {
    std::lock_guard<std::mutex> lock(mu_);
    // A copy is kept so the caller's later changes to the dictionary have no effect. Anything but
    // a dictionary clears the earlier properties.
    additional_ =
        relm_get_type(properties) == RELM_TYPE_DICTIONARY ? relm_copy(properties) : nullptr;
}

relm_object_t FKBackgroundActivityScheduler::additionalRelmActivityProperties() const {
    std::lock_guard<std::mutex> lock(mu_);
    return additional_;
}

void FKBackgroundActivityScheduler::scheduleWithBlock(
    std::function<void(CompletionHandler)> block) {
    if (!block) return;
    auto criteria = relm_dictionary_create();
    FKScheduledActivityRecord r{"schedule", identifier_, 0, false, 0, {}};
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The extra properties go in first, so the interval, repeating and priority values written
        // below win over entries with the same keys.
        if (additional_)
            relm_dictionary_apply(additional_, [&](const char* key, const relm_object_t& v) {
                relm_dictionary_set_value(criteria, key, relm_copy(v));
                return true;
            });
        relm_dictionary_set_value(criteria, RELM_ACTIVITY_INTERVAL, relm_double_create(interval_));
        relm_dictionary_set_bool(criteria, RELM_ACTIVITY_REPEATING, repeats_);
        // The split is at 9: a quality of service of 9 or less runs as maintenance, 10 or more as
        // utility.
        relm_dictionary_set_string(
            criteria, RELM_ACTIVITY_PRIORITY,
            qos_ <= 9 ? RELM_ACTIVITY_PRIORITY_MAINTENANCE : RELM_ACTIVITY_PRIORITY_UTILITY);
        r.interval = interval_;
        r.repeats = repeats_;
        r.qualityOfService = qos_;
    }
    // The journal receives the merged criteria, exactly as they are registered below.
    FKValue c = FKRelmValueFromMessageValue(criteria);
    if (c.asDictionary()) r.criteria = *c.asDictionary();
    record(std::move(r));
    // The handler holds a copy of the block and not this object, so it doesn't depend on the
    // scheduler staying alive.
    relm_activity_register(identifier_.c_str(), criteria, [block](relm_activity_t activity) {
        if (relm_activity_get_state(activity) != RELM_ACTIVITY_STATE_RUN) return;
        // The work may finish later: keep the activity running until its completion.
        relm_activity_set_state(activity, RELM_ACTIVITY_STATE_CONTINUE);
        // The flag is shared by all copies of the completion handler, so only the first result
        // sets the final state. Until one arrives the activity stays in the continue state.
        auto done = std::make_shared<std::once_flag>();
        block([activity, done](Result result) {
            std::call_once(*done, [&] {
                relm_activity_set_state(activity, result == FKBackgroundActivityResultDeferred
                                                      ? RELM_ACTIVITY_STATE_DEFER
                                                      : RELM_ACTIVITY_STATE_DONE);
            });
        });
    });
}

void FKBackgroundActivityScheduler::invalidate() {
    record({"invalidate", identifier_, 0, false, 0, {}});
    relm_activity_unregister(identifier_.c_str());
}
