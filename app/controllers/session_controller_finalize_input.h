/*
 * Carries one stopped session's data into the finalize coroutines, which take it by value and move
 * it onward, so anything needed afterwards must be copied out first.
 */
#pragma once

// What a stopped session hands to its background finalization (the controller's own files only).
#include "controllers/session_controller.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

struct SessionController::FinalizeInput {
    std::optional<QString> audioPath;
    std::optional<QString> sessionType;
    QString conversations;
    int durationMinutes = 0;
    std::optional<QString> firestoreId;
    std::optional<QString> topicFirestoreId;
    std::optional<qint64> sessionDurationSeconds;
    // The job starts only if this and sessionStartTime are both set.
    std::optional<qint64> sessionId;
    std::optional<QDateTime> sessionStartTime;
    QString transcript;
    std::optional<QString> transcriptSegments;
    bool usedEphemeralAudioCache = false;
    std::optional<QString> ephemeralCachePath;
    QString processingId;
    std::vector<RecoveryAudioFragment> recoveryFragments;
};
