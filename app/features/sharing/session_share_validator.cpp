/*
 * Decides whether a session is ready to be shared and provides the tolerant duration and id
 * readers that the upload uses too. The local checks come first, so the caller's `read` function
 * is used only for a session with a transcript, a duration and usable ids.
 */
#include "features/sharing/session_share_validator.h"

#include "core/transcript/transcript_normalizer.h"
#include "runtime/logger.h"
#include "runtime/shared_task.h"

#include <chrono>
#include <cmath>

namespace session_share_validator {

// Accepts whole numbers, floats and text: 90, 90.9 and " 90 " all give 90, while "90.5" is not a
// whole number and gives 0.
qint64 durationOf(const nlohmann::ordered_json &session) {
    if (!session.is_object()) return 0;
    auto it = session.find("duration");
    if (it == session.end()) return 0;
    if (it->is_number_integer()) return it->get<qint64>();
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // Converting a NaN, an infinity or a double too large for qint64 is undefined in C++, so
        // these give 0.
        return std::isfinite(d) && std::abs(d) < 9.0e15 ? qint64(d) : 0;
    }
    if (it->is_string()) {
        bool ok = false;
        const qint64 v = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? v : 0;
    }
    return 0;
}

// The text "42" gives 42, but a float such as 42.0 gives none.
std::optional<qint64> localIdOf(const nlohmann::ordered_json &session) {
    if (!session.is_object()) return std::nullopt;
    auto it = session.find("id");
    if (it == session.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<qint64>();
    if (it->is_string()) {
        bool ok = false;
        const qint64 v = QString::fromStdString(it->get<std::string>()).toLongLong(&ok);
        if (ok) return v;
    }
    return std::nullopt;
}

QCoro::Task<ShareValidationResult> validateForSharing(nlohmann::ordered_json session, QString uid, ReadDocument read) {
    const ShareValidationResult notInCloud{false, true, QStringLiteral("shareSync.needsCloudSync")};
    if (normalizeTranscript(session.value("transcript", nlohmann::ordered_json())).isEmpty())
        co_return ShareValidationResult{false, false, QStringLiteral("shareSync.missingTranscript")};
    // Unreadable durations arrive here as 0, and 0.9 is cut to 0, so both are refused.
    if (durationOf(session) < 1) co_return ShareValidationResult{false, false, QStringLiteral("shareSync.missingDuration")};
    QString cloudId;
    if (auto it = session.find("firestore_id"); it != session.end() && it->is_string())
        cloudId = QString::fromStdString(it->get<std::string>()).trimmed();
    if (cloudId.isEmpty() || cloudId.contains(QLatin1Char('/')) || uid.isEmpty() || uid.contains(QLatin1Char('/'))) co_return notInCloud;
    try {
        SharedTask<std::optional<firebase::Map>> reading(read(QStringLiteral("users/") + uid + QStringLiteral("/sessions/") + cloudId));
        auto waiting = reading.get(std::chrono::seconds(10));
        const std::optional<firebase::Map> doc = co_await std::move(waiting);
        if (!doc) co_return notInCloud;
        // Only a boolean true counts; a missing field or the text "true" does not.
        if (doc->value(u"cloudSyncEnabled") == firebase::Value(true) || doc->value(u"manuallySyncedForShare") == firebase::Value(true))
            co_return ShareValidationResult{true, false, QString()};
    } catch (const std::exception &e) {
        // After a failed read the answer is the same as for a session not yet uploaded.
        logger().e(QStringLiteral("[ShareService] Failed to validate Firestore session for sharing"), e);
    }
    co_return notInCloud;
}

}  // namespace session_share_validator
