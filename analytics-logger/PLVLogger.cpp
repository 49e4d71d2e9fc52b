/*
 * Folds ended sessions into figures per session type and sends them once per period as analytics
 * events. Ended sessions arrive in _sumbitFromSessionType, which updates running means, sample
 * counts and occurrence sums, then saves. A main-queue timer hands the report to the serial
 * logging queue, where _fileMetrics sends and clears the figures but keeps the metadata. The
 * figure dictionaries have no lock: they rely on being touched only on that queue, or while
 * loading before the logger is shared. Names, renaming and the send block can be reached from
 * other threads and so sit behind locks.
 */
#include "PLVLogger.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fundra/FKDate.h"
#include "metrova/AnalyticsSendEvent.h"
#include "system/Dispatch.h"

namespace {
const char* const kLastTransitTimestampKey = "lastTransitTimestamp";
const char* const kPerformanceDataKey = "performanceData";
const char* const kPerformanceDataCountKey = "performanceDataCount";
const char* const kOccuranceDataKey = "occuranceData";
const char* const kMetadataKey = "metadata";
const char* const kReportIntervalKey = "ReportInterval";
// Stored beside the edges of a session type. It cannot clash with one, because an edge name
// contains a "-".
const char* const kSessionCountKey = "Count";

constexpr double kMinimumReportInterval = 3600.0;

// Returns a copy, so a caller that edits it must write it back to the outer dictionary. A missing
// key and a value of another kind both give an empty dictionary.
FKDictionary InnerDictionary(const FKDictionary& outer, const std::string& key) {
    auto it = outer.find(key);
    if (it == outer.end()) return {};
    const FKDictionary* inner = it->second.asDictionary();
    return inner ? *inner : FKDictionary();
}

// A missing key gives a default value, which the fold relies on reading as 0 for a first sample or
// count.
FKValue ValueIn(const FKDictionary& dictionary, const std::string& key) {
    auto it = dictionary.find(key);
    return it == dictionary.end() ? FKValue() : it->second;
}
}  // namespace

// The load runs after make_shared because it may call setReportFrequency, whose weak_from_this
// would be empty inside the constructor.
std::shared_ptr<PLVLogger> PLVLogger::initForIdentity(const std::string& identity) {
    auto logger = std::make_shared<PLVLogger>(Construction(), identity);
    logger->_loadAnalyticsData();
    return logger;
}

// logIdentity_ is declared before the two names in the class, so it is already set when they are
// built from it. The period starts now unless the load finds a saved time.
PLVLogger::PLVLogger(Construction, std::string identity)
    : logIdentity_(std::move(identity)),
      performanceLog_(logIdentity_ + ".Performance"),
      occuranceLog_(logIdentity_ + ".Occurance"),
      sendEvent_(AnalyticsSendEvent),
      lastReportTime_(FKAbsoluteTimeGetCurrent()) {}

PLVLogger::~PLVLogger() {
    // The timer belongs to the main queue; its handler holds the logger weakly and so does
    // nothing once the logger is gone, but it must stop firing.
    if (reportTimer_) dispatch_source_cancel(reportTimer_);
}

// dispatch_once makes one queue for the process even when several threads ask for it first.
dispatch_queue_t PLVLogger::_LoggingQueue() {
    static dispatch_once_t once;
    static dispatch_queue_t queue;
    dispatch_once(&once,
                  [] { queue = dispatch_queue_create("Logging Queue", DISPATCH_QUEUE_SERIAL); });
    return queue;
}

// Returns a copy taken under the lock, since a report reads the name on the logging queue while
// another thread may set it.
std::optional<std::string> PLVLogger::performanceLog() const {
    std::lock_guard<os_unfair_lock> guard(propertiesLock_);
    return performanceLog_;
}

void PLVLogger::setPerformanceLog(std::optional<std::string> name) {
    std::lock_guard<os_unfair_lock> guard(propertiesLock_);
    performanceLog_ = std::move(name);
}

std::optional<std::string> PLVLogger::occuranceLog() const {
    std::lock_guard<os_unfair_lock> guard(propertiesLock_);
    return occuranceLog_;
}

void PLVLogger::setOccuranceLog(std::optional<std::string> name) {
    std::lock_guard<os_unfair_lock> guard(propertiesLock_);
    occuranceLog_ = std::move(name);
}

PLVLogger::RenamingDictionary PLVLogger::entryRenamingDictionary() const {
    std::lock_guard<os_unfair_lock> guard(propertiesLock_);
    return entryRenamingDictionary_;
}

void PLVLogger::setEntryRenamingDictionary(RenamingDictionary renaming) {
    std::lock_guard<os_unfair_lock> guard(propertiesLock_);
    entryRenamingDictionary_ = std::move(renaming);
}

PLVLogger::SendEventBlock PLVLogger::sendEvent() const {
    std::lock_guard<os_unfair_lock> guard(sendEventLock_);
    return sendEvent_;
}

void PLVLogger::setSendEvent(SendEventBlock block) {
    std::weak_ptr<PLVLogger> weakSelf = weak_from_this();
    dispatch_async(_LoggingQueue(), [weakSelf, block = std::move(block)]() mutable {
        auto self = weakSelf.lock();
        if (!self) return;
        // Queue order protects a running report; the lock protects callers of sendEvent() on other
        // threads.
        std::lock_guard<os_unfair_lock> guard(self->sendEventLock_);
        self->sendEvent_ = std::move(block);
    });
}

void PLVLogger::setReportFrequency(double seconds) {
    std::weak_ptr<PLVLogger> weakSelf = weak_from_this();
    dispatch_async(dispatch_get_main_queue(), [weakSelf, seconds] {
        if (auto self = weakSelf.lock()) self->scheduleReportTimer(seconds);
    });
}

// The raw `seconds` decides whether a report is overdue, while the raised interval drives the
// timer: 60 gives a 3600 s timer, yet reports at once if 61 s have passed.
void PLVLogger::scheduleReportTimer(double seconds) {
    // A value that is not a number gives the minimum; one too large for the clock saturates.
    double interval = std::max(kMinimumReportInterval, seconds);
    if (reportTimer_) dispatch_source_cancel(reportTimer_);

    constexpr double kMaximumNanoseconds = 9.0e18;  // below INT64_MAX
    // 3600 s become 3.6e12 ns. For 1e300 the product overflows to infinity and min picks the cap;
    // converting a double beyond the integer's range would be undefined.
    uint64_t intervalNanoseconds = static_cast<uint64_t>(
        std::min(interval * static_cast<double>(NSEC_PER_SEC), kMaximumNanoseconds));
    reportTimer_ =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    std::weak_ptr<PLVLogger> weakSelf = weak_from_this();
    dispatch_source_set_event_handler(reportTimer_, [weakSelf] {
        if (auto self = weakSelf.lock()) self->fireReport();
    });
    dispatch_source_set_timer(
        reportTimer_, dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(intervalNanoseconds)),
        intervalNanoseconds, 0);
    dispatch_activate(reportTimer_);
    // Stored before fireReport, so that a report started below already saves the new interval.
    reportInterval_.store(interval);

    double elapsed = FKAbsoluteTimeGetCurrent() - lastReportTime_.load();
    // A NaN compares false here, so it causes no immediate report.
    if (seconds < elapsed) fireReport();
}

// Moves from the main queue to the logging queue, which owns the figures.
void PLVLogger::fireReport() {
    std::weak_ptr<PLVLogger> weakSelf = weak_from_this();
    dispatch_async(_LoggingQueue(), [weakSelf] {
        if (auto self = weakSelf.lock()) self->_fileMetrics();
    });
}

std::shared_ptr<PLVLoggingSession> PLVLogger::createNewSessionForType(
    const std::string& sessionType, FKDictionary metadata) {
    auto session = std::make_shared<PLVLoggingSession>(sessionType, std::move(metadata));
    // The link is weak, so an open session does not keep its logger alive.
    session->setBelongedLogger(weak_from_this());
    return session;
}

std::shared_ptr<PLVLoggingSession> PLVLogger::defaultSession() {
    return createNewSessionForType("", FKDictionary());
}

void PLVLogger::_sumbitFromSessionType(const std::string& sessionType, const FKDictionary& metadata,
                                       const FKDictionary& eventDurations,
                                       const FKDictionary& eventOccurance) {
    FKDictionary figures = InnerDictionary(performanceData_, sessionType);
    FKDictionary samples = InnerDictionary(performanceDataCount_, sessionType);
    for (const auto& [edge, duration] : eventDurations) {
        // Running mean per edge: with n = 1, mean 2 and a new duration of 4 it becomes (2 * 1 + 4)
        // / 2 = 3. Each edge has its own n because sessions of one type may take different steps.
        int64_t n = ValueIn(samples, edge).integerValue();
        double mean = ValueIn(figures, edge).doubleValue();
        samples[edge] = FKValue(n + 1);
        figures[edge] = FKValue((mean * static_cast<double>(n) + duration.doubleValue()) /
                                static_cast<double>(n + 1));
    }
    // Counts sessions, so it grows by one even for a session without edges.
    figures[kSessionCountKey] = FKValue(ValueIn(figures, kSessionCountKey).integerValue() + 1);
    performanceData_[sessionType] = FKValue(std::move(figures));
    performanceDataCount_[sessionType] = FKValue(std::move(samples));

    FKDictionary occurrences = InnerDictionary(occuranceData_, sessionType);
    for (const auto& [eventType, count] : eventOccurance) {
        occurrences[eventType] =
            FKValue(ValueIn(occurrences, eventType).integerValue() + count.integerValue());
    }
    occuranceData_[sessionType] = FKValue(std::move(occurrences));

    // Replaces the type's whole metadata: the session submitted last decides it.
    metadata_[sessionType] = FKValue(metadata);
    _saveAnalyticsData();
}

void PLVLogger::_fileMetrics() {
    FKDictionary performance = std::exchange(performanceData_, FKDictionary());
    FKDictionary occurrences = std::exchange(occuranceData_, FKDictionary());
    // The sample counts must go with the means. With n = 2 left over, a first duration of 6 in the
    // new period would give (0 * 2 + 6) / 3 = 2.
    performanceDataCount_.clear();

    SendEventBlock send = sendEvent();
    RenamingDictionary renaming = entryRenamingDictionary();
    auto sendFigures = [&](const std::optional<std::string>& eventName, const FKDictionary& data) {
        // An unset name drops this kind's figures, as they have already left the members.
        if (!eventName) return;
        for (const auto& [sessionType, figures] : data) {
            FKDictionary payload;
            if (const FKDictionary* entries = figures.asDictionary()) {
                for (const auto& [key, number] : *entries) {
                    auto renamed = renaming.find(key);
                    payload[renamed == renaming.end() ? key : renamed->second] = number;
                }
            }
            FKValue sessionMetadata = ValueIn(metadata_, sessionType);
            if (const FKDictionary* metadata = sessionMetadata.asDictionary()) {
                // Runs after the figures and without renaming, so metadata replaces a figure that
                // has the same key.
                for (const auto& [key, value] : *metadata) payload[key] = value;
            }
            if (send) send(*eventName, payload);
        }
    };
    sendFigures(performanceLog(), performance);
    sendFigures(occuranceLog(), occurrences);

    // Set before the save, so that a restarted logger measures from this report.
    lastReportTime_.store(FKAbsoluteTimeGetCurrent());
    _saveAnalyticsData();
}

std::shared_ptr<FKUserDefaults> PLVLogger::_loggerStorage() const {
    return FKUserDefaults::initWithSuiteName(logIdentity_ + ".Metrics");
}

void PLVLogger::_saveAnalyticsData() {
    auto storage = _loggerStorage();
    if (!storage) return;
    storage->setDate(FKDate(lastReportTime_.load()), kLastTransitTimestampKey);
    storage->setObject(FKValue(performanceData_), kPerformanceDataKey);
    storage->setObject(FKValue(performanceDataCount_), kPerformanceDataCountKey);
    storage->setObject(FKValue(occuranceData_), kOccuranceDataKey);
    storage->setObject(FKValue(metadata_), kMetadataKey);
    storage->setDouble(reportInterval_.load(), kReportIntervalKey);
    storage->synchronize();
}

void PLVLogger::_loadAnalyticsData() {
    auto storage = _loggerStorage();
    if (!storage) return;
    // A missing or wrongly typed time keeps the one set at construction.
    if (auto last = storage->objectForKey(kLastTransitTimestampKey).asDate()) {
        lastReportTime_.store(last->timeIntervalSinceReferenceDate());
    }
    const std::pair<const char*, FKDictionary*> dictionaries[] = {
        {kPerformanceDataKey, &performanceData_},
        {kPerformanceDataCountKey, &performanceDataCount_},
        {kOccuranceDataKey, &occuranceData_},
        {kMetadataKey, &metadata_},
    };
    for (const auto& [key, target] : dictionaries) {
        FKValue stored = storage->objectForKey(key);
        // A wrongly shaped entry is skipped on its own; the others still load.
        if (!_checkDictionary(stored, FKValueKind::String, FKValueKind::Dictionary)) continue;
        for (const auto& [k, v] : *stored.asDictionary()) target->insert_or_assign(k, v);
    }
    double interval = storage->objectForKey(kReportIntervalKey).doubleValue();
    // A saved 0 means no timer was set. Otherwise the interval is compared with the loaded report
    // time, so an overdue report goes out soon after a restart.
    if (interval > 0) setReportFrequency(interval);
}

bool PLVLogger::_checkDictionary(const FKValue& value, FKValueKind keyKind, FKValueKind valueKind) {
    const FKDictionary* dictionary = value.asDictionary();
    if (!dictionary) return false;
    // Dictionary keys of the value type are always strings.
    if (keyKind != FKValueKind::String) return dictionary->empty();
    return std::all_of(dictionary->begin(), dictionary->end(),
                       [valueKind](const auto& entry) { return entry.second.kind() == valueKind; });
}
