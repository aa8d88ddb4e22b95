#pragma once

#include <QString>

#include <exception>
#include <memory>
#include <optional>

class LogSink;

// The structured "file_context.*" events of attached files, sent to the crash-report service's
// structured log: numbers clamped, buckets, and texts checked against allow-lists ("other"
// otherwise), so no file name, text or id leaves the device. Failures of one operation and error
// are sent at most 5 times per run; suggestion and reference-answer uses once per session, source
// and path; a session's first 3 live searches and 5 more that overran. Never throws.
class FileContextTelemetry {
public:
    static void failure(const QString &operation, const std::exception_ptr &error);
    static void failure(const QString &operation, const std::exception &error);
    static void added(const QString &kind, const QString &outcome, const QString &path, const QString &surface,
                      const std::optional<QString> &mimeType = std::nullopt, std::optional<qint64> byteSize = std::nullopt);
    static void extracted(qint64 elapsedMs, const std::optional<QString> &failureReason, const QString &mimeType, bool ocrUsed,
                          qint64 passageCount, const QString &result);
    static void used(qint64 elapsedMs, qint64 passages, const QString &path, qint64 photos, const QString &purpose, bool semantic,
                     const std::optional<QString> &sessionKey, const QString &source);
    static void liveSearch(qint64 elapsedMs, const QString &fallback, const std::optional<QString> &sessionKey, bool withinLimit);

    // The buckets and labels (for the tests too).
    static QString sizeBucket(std::optional<qint64> bytes);
    static QString passageCountBucket(qint64 count);
    static QString typeLabel(const std::optional<QString> &mimeType, const QString &path);

    // Tests: where the events go (the crash-report client's structured log when none), and a new run.
    static void setSinkForTesting(std::shared_ptr<LogSink> sink);
    static void resetForTesting();
};
