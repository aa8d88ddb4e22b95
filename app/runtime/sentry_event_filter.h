#pragma once

#include "crash_reports/crash_report_types.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <chrono>
#include <optional>

// The one filter between the App and the crash-report service. Every event, structured log and
// breadcrumb passes through it: SQL arguments, file-system paths and excerpts of parsed source are
// scrubbed, known noise is dropped, and at most 5 events per user and fingerprint are let through
// within 6 hours (on the Clock).
class SentryEventFilter {
public:
    static constexpr int maxEventsPerWindow = 5;
    static constexpr std::chrono::seconds window{6 * 60 * 60};
    static constexpr int cleanupInterval = 100;
    // The type name of the App's format error (a text that could not be parsed).
    static constexpr const char *formatErrorType = "FormatException";
    // The type name of a wait that ran out of time (TimeoutError of the concurrency helpers).
    static constexpr const char *timeoutErrorType = "TimeoutError";

    SentryEventFilter() = default;

    // Installs the three hooks into `options`; nothing else is touched. The filter must outlive
    // the client that uses the options.
    void applyTo(CrashReportOptions &options);

    // The event scrubbed, or nullopt when it is dropped (noise or over the rate limit).
    std::optional<CrashEvent> beforeSend(CrashEvent event, const CrashHint &hint = {});
    // The log scrubbed, or nullopt for a repeated local-AI capacity rejection within 60 seconds.
    std::optional<CrashLogRecord> beforeSendLog(CrashLogRecord log);
    // The breadcrumb scrubbed in place; never dropped.
    std::optional<CrashBreadcrumb> beforeBreadcrumb(std::optional<CrashBreadcrumb> breadcrumb, const CrashHint &hint = {});

    // Removes SQL arguments, file-system paths and parsed-source excerpts from `text`.
    static QString scrubSensitiveText(const QString &text);
    // Replaces user ids, UUIDs, long hex runs and numbers by placeholders; at most 80 characters.
    static QString normalize(const QString &text);
    // The grouping part of the rate-limit key of a (scrubbed) event.
    static QString deriveFingerprint(const CrashEvent &event);
    // Whether a drop rule holds for a (scrubbed) event.
    static bool shouldDrop(const CrashEvent &event);

    int eventCounter() const { return eventCounter_; }
    // Rate-limit keys currently remembered.
    int trackedKeys() const { return int(acceptedEventTimes_.size()); }

private:
    static void scrubEvent(CrashEvent &event);
    static void scrubBreadcrumb(CrashBreadcrumb &breadcrumb);
    bool isWithinRateLimit(const CrashEvent &event);
    bool isDuplicateCapacityRejection(const CrashLogRecord &log);
    void cleanupStaleKeys(qint64 nowMs);

    int eventCounter_ = 0;
    QHash<QString, QVector<qint64>> acceptedEventTimes_;
    QHash<QString, qint64> lastCapacityRejection_;
};
