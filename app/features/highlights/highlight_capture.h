#pragma once

#include "core/models/highlight.h"
#include "core/models/highlight_analysis.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// One press of the highlight button waiting for its analysis: what the live session showed at
// the press, and the account it was made in.
struct CaptureInfo {
    QString sessionId;  // the live session's local row id
    std::optional<QString> sessionFirestoreId;
    QString transcript;  // the live transcript at the press
    qint64 timeIndex = 0;
    QDateTime capturedAt;
    QString uid;  // the signed-in user at the press; only this user's highlights get it
};

// What a capture reaches outside the highlights: start-up fills it from the registered services,
// tests script it. An empty member counts as "not there".
struct HighlightCaptureEnvironment {
    using Json = nlohmann::ordered_json;

    // The session controller's active flag.
    std::function<bool()> isSessionActive;
    // The session store's current session row (`id`, `firestore_id`, `date`, `topic_id`, …).
    std::function<std::optional<Json>()> currentSession;
    // The live session's engine transcript at this moment.
    std::function<QString()> liveTranscript;
    // The signed-in uid; empty when signed out.
    std::function<QString()> signedInUid;
    // The language model's note on the quote; throws only a cancellation.
    std::function<QCoro::Task<HighlightAnalysis>(QString quote, QString transcript, std::optional<QString> sessionFirestoreId,
                                                 QString sessionId)>
        analyse;
    // Whether a failure is the local runtime's lifecycle cancellation.
    std::function<bool(const std::exception_ptr &)> isCancellation;
    // The user text of a failed capture.
    std::function<QString(const std::exception_ptr &)> failureDescription;
    // The cloud-sync switch, read at the moment of use.
    std::function<bool()> isCloudSyncEnabled;
    // Whether the session may be written to the user's cloud tree now.
    std::function<QCoro::Task<bool>(QString uid, std::optional<qint64> localId, std::optional<QString> firestoreId)> mayUpload;
    // The "highlight_saved" analytics event; empty when no analytics service is registered.
    std::function<void(bool hasTopic, bool cloudSyncEnabled)> logHighlightSaved;
    // The "highlight.created" webhook event for an uploaded highlight (its row form).
    std::function<QCoro::Task<void>(Json highlightRow)> createHighlightEvent;
};

namespace highlight_capture {

inline constexpr std::chrono::seconds kAnalysisDelay{10};

// The signed-in account is no longer the one a highlight was made in: it is not stored.
struct AccountChanged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The highlight's session was deleted before the highlight was stored: it is not stored, and what
// of it already reached the table or the cloud goes again (a delete wins over an earlier press).
struct SessionDeleted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The quote of a capture: from the start of the sentence in which the transcript's last 500
// characters begin, at most the last 2000 characters, trimmed; a transcript of at most 500
// characters is the quote as it is.
QString extractQuote(const QString &transcript);

// Milliseconds from the session's start (`date` of the session row, ISO text) to `now`; pauses
// count. A missing or unreadable start counts as `now`.
qint64 timeIndexAt(const std::optional<nlohmann::ordered_json> &session, const QDateTime &now);

// Whether the session row names a topic (`topic_id`, else a non-empty `topic_firestore_id`).
bool sessionHasTopic(const std::optional<nlohmann::ordered_json> &session);

}  // namespace highlight_capture
