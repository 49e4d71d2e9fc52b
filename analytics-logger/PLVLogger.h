// The analytics logger of one identity: measures how long the steps of repeated flows take and
// how often their events occur, and reports the figures of each period as analytics events.
// The figures persist in the preference suite "<identity>.Metrics".
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "PLVLoggingSession.h"
#include "fundra/FKUserDefaults.h"
#include "fundra/FKValue.h"
#include "system/Dispatch.h"
#include "system/Lock.h"

class PLVLogger : public std::enable_shared_from_this<PLVLogger> {
  public:
    using SendEventBlock = std::function<void(const std::string& eventName, const FKDictionary&)>;
    using RenamingDictionary = std::map<std::string, std::string, std::less<>>;

    // initForIdentity: loads the identity's persisted figures and report interval.
    static std::shared_ptr<PLVLogger> initForIdentity(const std::string& identity);
    // Only initForIdentity makes loggers: the state load needs the logger to be shared.
    struct Construction {
      private:
        friend class PLVLogger;
        Construction() = default;
    };
    PLVLogger(Construction, std::string identity);
    ~PLVLogger();
    PLVLogger(const PLVLogger&) = delete;
    PLVLogger& operator=(const PLVLogger&) = delete;

    const std::string& logIdentity() const { return logIdentity_; }

    // Event names; nothing sends no events of that kind.
    std::optional<std::string> performanceLog() const;
    void setPerformanceLog(std::optional<std::string> name);
    std::optional<std::string> occuranceLog() const;
    void setOccuranceLog(std::optional<std::string> name);
    // Names under which edges, "Count" and event types appear in sent payloads.
    RenamingDictionary entryRenamingDictionary() const;
    void setEntryRenamingDictionary(RenamingDictionary renaming);

    // The report timer's interval, 0 without a timer.
    double reportFrequency() const { return reportInterval_.load(); }
    // On the main queue: replaces the report timer by one repeating every max(seconds, 3600)
    // seconds, and reports at once when more than `seconds` have passed since the last report.
    void setReportFrequency(double seconds);

    SendEventBlock sendEvent() const;
    // Replaced on the logging queue, so that a report in progress finishes with the old block.
    void setSendEvent(SendEventBlock block);

    std::shared_ptr<PLVLoggingSession> createNewSessionForType(const std::string& sessionType,
                                                               FKDictionary metadata);
    // A session of the type "" with empty metadata.
    std::shared_ptr<PLVLoggingSession> defaultSession();

    // The serial queue shared by every logger and session of the process.
    static dispatch_queue_t _LoggingQueue();

    // Logging queue: folds one ended session into the period's figures, and saves.
    void _sumbitFromSessionType(const std::string& sessionType, const FKDictionary& metadata,
                                const FKDictionary& eventDurations,
                                const FKDictionary& eventOccurance);
    // Logging queue: sends the period's figures, starts a new period, and saves.
    void _fileMetrics();
    std::shared_ptr<FKUserDefaults> _loggerStorage() const;
    void _saveAnalyticsData();
    void _loadAnalyticsData();
    // Whether value is a dictionary whose keys are all of keyKind and values all of valueKind.
    static bool _checkDictionary(const FKValue& value, FKValueKind keyKind, FKValueKind valueKind);

  private:
    void scheduleReportTimer(double seconds);
    void fireReport();

    const std::string logIdentity_;

    mutable os_unfair_lock propertiesLock_;  // the three properties below
    std::optional<std::string> performanceLog_;
    std::optional<std::string> occuranceLog_;
    RenamingDictionary entryRenamingDictionary_;

    mutable os_unfair_lock sendEventLock_;
    SendEventBlock sendEvent_;

    // Seconds since the reference date of the start of the current period.
    std::atomic<double> lastReportTime_;
    std::atomic<double> reportInterval_{0};
    dispatch_source_t reportTimer_ = nullptr;  // main queue only

    // Logging queue only (and the initializer, before the logger is shared).
    FKDictionary metadata_;
    FKDictionary performanceData_;
    FKDictionary performanceDataCount_;
    FKDictionary occuranceData_;
};
