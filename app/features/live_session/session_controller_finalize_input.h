#pragma once

// What a stopped session hands to its background finalization (the controller's own files only):
// the finalize request's fields, still nullable where the stop may lack them, and what only the
// background finalization uses (cache file, capture diagnostics, engine label).
#include "features/live_session/session_controller.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

struct SessionController::BackgroundFinalizeInput {
    std::optional<QString> audioPath;
    nlohmann::ordered_json captureForensics = nlohmann::ordered_json::object();
    std::optional<QString> sessionType;
    QString conversations;
    int durationMinutes = 0;
    QString engineLabel = QStringLiteral("unknown");
    std::optional<QString> ephemeralCachePath;
    std::optional<QString> firestoreId;
    std::optional<QString> topicFirestoreId;
    bool recordingFragmentedByRecovery = false;
    std::vector<RecoveryAudioFragment> recoveryFragments;
    std::optional<nlohmann::ordered_json> sessionContextSnapshot;
    std::optional<qint64> sessionDurationSeconds;
    std::optional<qint64> sessionId;
    std::optional<QDateTime> sessionStartTime;
    std::optional<QString> transcriptSegments;
    QString transcript;
    bool transcriptEditedByUser = false;
    bool usedEphemeralAudioCache = false;
    // The frozen Whisper timing ledger (none when it was not eligible), and whether the session's
    // speakers were to come from the offline separation.
    std::shared_ptr<const WhisperOfflineFinalizeRequest> whisperOfflineRequest;
    bool whisperLabelsExpected = false;
    // The plug-in's source activity log taken at stop, or none.
    std::optional<QByteArray> sourceActivityLog;
    // The cloud id, else the local id as text, else empty.
    QString processingId;
};
