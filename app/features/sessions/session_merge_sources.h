#pragma once

#include "core/models/session_context_snapshot.h"
#include "features/chat/ports.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <firebase/value.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace SQLite {
class Database;
}
namespace firebase {
class Firestore;
}

// A topic the merged session may join.
struct SessionMergeTopic {
    std::optional<qint64> localId;  // none for a team topic
    std::optional<QString> firestoreId;
    std::optional<QString> orgId;   // set for a team topic
};

// What one recap or detailed-notes generation of the merged session is asked for.
struct SessionMergeGenerationRequest {
    QString transcript;
    QDateTime date;
    std::optional<nlohmann::ordered_json> customSessionTypeSnapshot;  // JSON map form
    qint64 durationMinutes = 0;
    std::optional<QString> firestoreId;
    QString meetingTypeId;
    std::optional<nlohmann::ordered_json> sessionContextSnapshot;  // JSON map form
    std::optional<qint64> sessionId;
    std::optional<QString> chatHistory;
    bool identityResolutionAttempted = false;
};

// The generated fields copied to the merged session's cloud document.
struct SessionMergeCloudFields {
    QString firestoreId;
    qint64 duration = 0;
    QString conversations;
    std::optional<QString> customSessionTypeId;
    std::optional<firebase::Map> customSessionTypeSnapshot;
    QString recap;
    std::optional<firebase::Map> sessionContextSnapshot;
    std::optional<QString> sessionType;
    QString title;
    QString transcript;
    std::optional<QString> userTodos;  // JSON text
    std::optional<QString> meetingMinutes;
};

// A transcript with the speaker names of an identification, for one generation.
struct SessionMergeNamedTranscript {
    QString transcript;
    bool identityResolutionAttempted = false;
    nlohmann::ordered_json identification;  // the identification result, handed back for the next generation
};

// What a session merge reads and changes of the App: the account, the history store, the saved
// contexts, the chats, the cloud, the topics, the audio join and the meeting AI. The App's is made
// by the shell; tests script their own.
class SessionMergeSources {
public:
    using Json = nlohmann::ordered_json;
    virtual ~SessionMergeSources() = default;

    // ---- the account and the AI route
    virtual QString signedInUid() = 0;  // empty: nobody signed in
    // Fails when the selected AI route cannot serve the enrichment ("off" allowed).
    virtual QCoro::Task<void> requireAiReady() = 0;

    // ---- the history store
    virtual SQLite::Database *database() = 0;  // null while not open
    // The full saved session map of (local id, cloud id), or none.
    virtual QCoro::Task<std::optional<Json>> fullSessionData(std::optional<QVariant> localId, std::optional<QString> cloudId) = 0;
    virtual QCoro::Task<void> reloadSessions() = 0;
    // The snapshot of a saved context id now, or none when no saved context has that id.
    virtual std::optional<SessionContextSnapshot> savedContextSnapshot(QString contextId) = 0;
    // The sessions' chats; null: no chat is copied.
    virtual std::shared_ptr<session_chat::MergeChatCopySource> chat() = 0;

    // ---- the cloud
    virtual bool cloudSyncOn() = 0;
    // The signed-in user's regional cloud database; null while it is not ready.
    virtual firebase::Firestore *cloud() = 0;
    virtual QCoro::Task<bool> readUploadPermission(QString owner, std::optional<qint64> localId, std::optional<QString> cloudId) = 0;
    // A session document reduced to what it keeps while cloud sync is off.
    virtual firebase::Map syncOffDocument(firebase::Map document) = 0;
    virtual QCoro::Task<void> syncCloudFields(SessionMergeCloudFields fields) = 0;

    // ---- topics
    virtual std::optional<SessionMergeTopic> resolveTopic(QString selection) = 0;
    virtual QCoro::Task<void> updateTopicStats(qint64 topicLocalId) = 0;

    // ---- the merged recording
    // The application documents directory, where the merged recording goes.
    virtual QString documentsDirectory() = 0;
    // first + 2 s of silence + second, encoded as AAC into output; throws on failure.
    virtual QCoro::Task<void> concatenateAudio(QString first, QString second, QString output) = 0;
    virtual qint64 nowMs() = 0;

    // ---- the meeting AI
    // Begins a local generation burst; the returned function ends it (empty: nothing to end).
    virtual std::function<void()> beginGenerationBurst() = 0;
    // Names the speakers of the merged transcript (cloud id, purpose, session key, transcript);
    // never fails. None: no speaker naming, the plain transcript is used.
    virtual QCoro::Task<std::optional<SessionMergeNamedTranscript>> identifySpeakers(std::optional<QString> cloudId, QString purpose,
                                                                                     QString key, QString transcript) = 0;
    // The transcript with the names of an earlier identification (cloud id, purpose, its
    // identification, session key, transcript); never fails.
    virtual QCoro::Task<SessionMergeNamedTranscript> namedTranscript(std::optional<QString> cloudId, QString purpose, Json identification,
                                                                     QString key, QString transcript) = 0;
    // The summary result map ({title, recap, user_todos} or the failure summary).
    virtual QCoro::Task<Json> generateSummary(SessionMergeGenerationRequest request) = 0;
    virtual QCoro::Task<QString> generateMinutes(SessionMergeGenerationRequest request) = 0;
    virtual bool isCancellation(const std::exception_ptr &error) = 0;
    // Whether recap e-mails can go out at all; when not, the user's auto-recap setting is not read.
    virtual bool sendsRecapEmails() = 0;
    // Sends the recap e-mail payload; answers why nothing went out when it was skipped (none: sent).
    virtual QCoro::Task<std::optional<QString>> sendRecapEmail(Json payload) = 0;
    virtual QString mergedSuffix() = 0;  // "(merged)" in English
};
