#pragma once

#include "core/models/highlight.h"
#include "core/models/highlight_analysis.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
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

// What a capture reaches outside the highlights: the shell implements it over the registered
// services, tests script it.
class HighlightCaptureSources {
public:
    using Json = nlohmann::ordered_json;
    virtual ~HighlightCaptureSources() = default;

    // The session controller's active flag.
    virtual bool isSessionActive() const = 0;
    // The session store's current session row (`id`, `firestore_id`, `date`, `topic_id`, …).
    virtual std::optional<Json> currentSession() const = 0;
    // The live session's engine transcript at this moment.
    virtual QString liveTranscript() const = 0;
    // The signed-in uid; empty when signed out.
    virtual QString signedInUid() const = 0;
    // The language model's note on the quote; throws only a cancellation (or when there is no
    // analysis to ask).
    virtual QCoro::Task<HighlightAnalysis> analyse(QString quote, QString transcript, std::optional<QString> sessionFirestoreId,
                                                   QString sessionId) = 0;
    // Whether a failure is the local runtime's lifecycle cancellation.
    virtual bool isCancellation(const std::exception_ptr &error) const = 0;
    // The user text of a failed capture.
    virtual QString failureDescription(const std::exception_ptr &error) const = 0;
    // The cloud-sync switch, read at the moment of use.
    virtual bool isCloudSyncEnabled() const = 0;
    // Whether the session may be written to the user's cloud tree now.
    virtual QCoro::Task<bool> mayUpload(QString uid, std::optional<qint64> localId, std::optional<QString> firestoreId) = 0;
    // The "highlight_saved" analytics event; nothing when no analytics service is registered.
    virtual void logHighlightSaved(bool hasTopic, bool cloudSyncEnabled) = 0;
    // The "highlight.created" webhook event for an uploaded highlight (its row form).
    virtual QCoro::Task<void> createHighlightEvent(Json highlightRow) = 0;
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

// The text shown for a failed capture when the sources give none of their own.
QString defaultFailureDescription();

// The sources of a controller not given the App's: no session, nobody signed in, no analysis (a
// capture fails with "Highlight analysis is not available"), sync off, nothing logged or sent.
std::shared_ptr<HighlightCaptureSources> noCaptureSources();

}  // namespace highlight_capture
