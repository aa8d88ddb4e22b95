#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

// The states and the stored outcome of the device self-test (local_ai_device_test.json).
enum class LocalAiDeviceTestStatus {
    notTested,
    running,
    checking,
    loadingModel,
    processingSample,
    generating,
    cleaningUp,
    stopping,
    completed,
    busy,
    cancelled,
    timedOut,
    interrupted,
    invalidOutput,
    workloadIncomplete,
    insufficientCapacity,
    restartRequired,
    unavailable,
    staleConfiguration,
};
QString localAiDeviceTestStatusName(LocalAiDeviceTestStatus status);
std::optional<LocalAiDeviceTestStatus> localAiDeviceTestStatusFromName(const QString &name);

enum class LocalAiDeviceTestWorkloadVerdict { completed, workloadIncomplete, insufficientCapacity, missingUsage };

struct LocalAiDeviceTestUsage {
    int64_t promptTokens = -1;
    int64_t generatedTokens = -1;  // −1 when not measured
    std::optional<int64_t> effectiveMaxTokens;

    LocalAiDeviceTestWorkloadVerdict evaluateCompletedWorkload() const;
};

// What a result was measured with.
struct LocalAiDeviceTestFingerprint {
    static constexpr int kTestRevision = 3;
    QString modelSha256;
    QString modelName;
    QString appVersion;
    QString buildNumber;
    QString osVersion;
    int64_t testRevision = kTestRevision;

    static std::optional<LocalAiDeviceTestFingerprint> tryParse(const nlohmann::ordered_json &map);
    bool matches(const LocalAiDeviceTestFingerprint &other) const;
};

struct LocalAiDeviceTestRecord {
    static constexpr int kSchemaRevision = 3;
    LocalAiDeviceTestFingerprint fingerprint;
    LocalAiDeviceTestStatus status = LocalAiDeviceTestStatus::notTested;
    QDateTime startedAt;
    std::optional<QDateTime> finishedAt;
    std::optional<int64_t> workMs, totalMs, promptTokens, generatedTokens, totalTokens, effectiveMaxTokens;
    std::optional<bool> responseValid;
    std::optional<int64_t> decodeMs, measuredDecodeTokens;

    // Nothing for damaged, foreign or older files and for completed records that miss the workload rules.
    static std::optional<LocalAiDeviceTestRecord> tryParse(const QByteArray &text);
    // The same run, ended by the application's exit: measurements dropped, finished now when it had no end.
    LocalAiDeviceTestRecord asInterrupted(const QDateTime &now) const;
    // The file's text, keys in the writer's order.
    std::string toJson() const;
};
