#pragma once

// Health reports of a live session and the work around it, sent to the crash-report service as
// breadcrumbs and, for some kinds, one standalone record (error event or structured log line).
// Reporting never throws and never waits.
#include "crash_reports/crash_report_types.h"

#include <QString>

#include <array>
#include <map>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

enum class SessionHealthEventKind {
    micFailover,
    captureStallDetected,
    degradeEntry,
    recoveryAttempt,
    recoveryOutcome,
    sttRecoveryTimer,
    sttInitSettled,
    startSettled,
    importSttSettled,
    speechDefaultEvaluated,
    modelDownload,
    nemotronModelRepair,
    speechDefaultSwitched,
    failLoudly,
    audioRecoverySuspend,
    audioRecoveryResume,
    audioRecoveryAbandon,
    recordingOnlyFloor,
    finalizeStarted,
    finalizeSettled,
    nemotron3Diarization,
    chatHistoryCleared,
    recorderPauseDetected,
    nemotronSourceDiscontinuity,
    nemotronSendStalled,
    transcriptWriteCircuitTripped,
};

// "mic_failover", …, "transcript_write_circuit_tripped".
QString sessionHealthWireName(SessionHealthEventKind kind);

// Where health reports go; levels are info or warning.
class SessionHealthTelemetrySink {
public:
    using Json = nlohmann::ordered_json;
    virtual ~SessionHealthTelemetrySink() = default;
    virtual void addBreadcrumb(const QString &message, const Json &data, CrashLevel level) = 0;
    virtual void captureMessage(const QString &message, const Json &data, CrashLevel level) = 0;
    virtual void logMessage(const QString &message, const Json &data, CrashLevel level) = 0;
};

// The crash-report client of the process.
class SentrySessionHealthTelemetrySink final : public SessionHealthTelemetrySink {
public:
    void addBreadcrumb(const QString &message, const Json &data, CrashLevel level) override;
    void captureMessage(const QString &message, const Json &data, CrashLevel level) override;
    void logMessage(const QString &message, const Json &data, CrashLevel level) override;
};

class SessionHealthTelemetry {
public:
    using Json = nlohmann::ordered_json;

    // Cleans `data`, stamps it with the kind and the session generation and sends it within the
    // per-kind caps of the current health session. Never throws.
    static void record(SessionHealthEventKind kind, const Json &data);
    static void recordMicFailover(const QString &from, const QString &reason, const QString &to);
    // A new health session: the generation grows and the caps start again.
    static void beginSession();
    static qint64 sessionGeneration();

    // What of `data` may leave the device with an event of `kind`: a new object.
    static Json sanitizeData(SessionHealthEventKind kind, const Json &data);

    // Installs `sink`; nullptr restores the crash-report client.
    static void setSink(std::shared_ptr<SessionHealthTelemetrySink> sink);

    static constexpr int kMaxBreadcrumbsPerKindPerSession = 120;
    static constexpr int kMaxEventCapturesPerKindPerSession = 1;
};

// "match", "mismatch" or "unknown" for the sttLanguageMatch field.
QString roziSessionHealthSttLanguageMatch(const std::optional<QString> &detected, const std::optional<QString> &configured,
                                          const QString &engine, const QString &mode);
