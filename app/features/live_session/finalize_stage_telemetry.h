#pragma once

#include <QString>

#include <map>
#include <optional>

#include <nlohmann/json.hpp>

// Measures one finalize run of a stopped or imported session: the time spent in each of its four
// stages, the stage it ended in, how it ended and a few diagnostics. Reports "finalize_started"
// when the run begins and "finalize_settled" when it ends through session health telemetry. One
// object serves one run; no operation returns a value or throws.
class FinalizeStageTelemetry {
public:
    using Json = nlohmann::ordered_json;

    // The offline speaker separation's choice, as the session controller makes it.
    enum class DiarizationDecision { useOffline, useOfflineTextWithoutLabels, keepStreamingNoOfflineLabels };

    struct StartInput {
        int audioDurationSeconds = 0;
        QString engine = QStringLiteral("unknown");
        QString sessionKey;
        int transcriptChars = 0;
        // The audio capture's forensic snapshot: only its numeric entries are reported.
        std::optional<Json> captureForensics;
    };

    explicit FinalizeStageTelemetry(bool retry = false);

    void start(const StartInput &input);
    // Enters one of "audio_processing", "rediarization", "post_processing", "persist"; time accrues
    // to the current stage.
    void markStage(const QString &stage);
    void setRediarizationMode(const QString &mode);
    void setWavDurationSeconds(std::optional<double> seconds);
    void setCoverageDiagnostics(int count, const QString &reason);
    void setDiarizationSelection(int offlineSpeakerCount, DiarizationDecision decision,
                                 std::optional<int> streamingSpeakerCount);
    void setFullFileMemorySummary(const Json &summary);
    // Ends the run: outcome "success", "error" or "cancelled" (anything else counts as "error").
    void settle(const std::optional<QString> &errorKind, const QString &outcome);

    const QString &attemptId() const { return attemptId_; }
    bool isStarted() const { return started_; }
    bool isSettled() const { return settled_; }
    const QString &lastStage() const { return lastStage_; }
    const QString &rediarizationMode() const { return rediarizationMode_; }
    std::optional<int> wavDurationSeconds() const { return wavDurationSeconds_; }

    static QString createAttemptId();

private:
    qint64 clockMs() const;
    void closeStage(qint64 now);
    Json basePayload() const;
    void startUnguarded(const StartInput &input);
    void settleUnguarded(const std::optional<QString> &errorKind, const QString &outcome);

    QString attemptId_;
    bool retry_ = false;
    QString sessionKey_;
    QString engine_ = QStringLiteral("unknown");
    int audioDurationSeconds_ = 0;
    int transcriptChars_ = 0;
    qint64 stopwatchStart_ = 0;
    std::map<QString, qint64> stageMs_;
    QString lastStage_ = QStringLiteral("audio_processing");
    qint64 stageStartMs_ = 0;
    qint64 startMs_ = 0;
    bool started_ = false;
    bool settled_ = false;
    QString rediarizationMode_ = QStringLiteral("none");
    Json memorySummary_ = Json::object();
    std::optional<QString> coverageUntrustReason_;
    std::optional<int> coverageUntrustCount_;
    std::optional<int> wavDurationSeconds_;
    std::optional<int> streamingSpeakerCount_;
    int offlineSpeakerCount_ = 0;
    std::optional<QString> diarizationSelection_;
};
