#pragma once

#include "core/models/session_context_snapshot.h"
#include "features/chat/ports.h"
#include "features/sessions/session_merge_plan_builder.h"

#include <QDateTime>
#include <QObject>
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

// A merge source that is not the signed-in user's own session: the merge stops before any write.
class MergeSourceNotOwnedError : public std::runtime_error {
public:
    explicit MergeSourceNotOwnedError(const QString &sourceLogId)
        : std::runtime_error(("Merge source " + sourceLogId + " is not one of your own sessions").toStdString()) { }
};

// Turns two stored sessions of the signed-in user into a new third one: both are loaded in full,
// their chats and recordings joined, the new session written locally and (with cloud sync) to the
// cloud with its chat, then enriched by the meeting AI (recap, title, to-dos, detailed notes). The
// sources are only read.
class SessionMerger : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    // A topic the merged session may join.
    struct MergeTopic {
        std::optional<qint64> localId;  // none for a team topic
        std::optional<QString> firestoreId;
        std::optional<QString> orgId;   // set for a team topic
    };

    // What one recap or detailed-notes generation of the merged session is asked for.
    struct GenerationRequest {
        QString transcript;
        QDateTime date;
        std::optional<Json> customSessionTypeSnapshot;  // JSON map form
        qint64 durationMinutes = 0;
        std::optional<QString> firestoreId;
        QString meetingTypeId;
        std::optional<Json> sessionContextSnapshot;  // JSON map form
        std::optional<qint64> sessionId;
        std::optional<QString> chatHistory;
        bool identityResolutionAttempted = false;
    };

    // The generated fields copied to the merged session's cloud document.
    struct CloudFields {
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
    struct NamedTranscript {
        QString transcript;
        bool identityResolutionAttempted = false;
        Json identification;  // the identification result, handed back for the next generation
    };

    using DetailedNotesErrorReporter = std::function<void(const QString &message, const std::exception_ptr &error, const QString &stack)>;

    // The merger's neighbours. A member left empty means that neighbour is missing (nobody signed
    // in, no database, no cloud, no topics, no AI readiness check, no recap e-mail).
    struct Environment {
        std::function<QString()> signedInUid;
        // Fails when the selected AI route cannot serve the enrichment ("off" allowed).
        std::function<QCoro::Task<void>()> requireAiReady;
        std::function<SQLite::Database *()> database;
        // The full saved session map of (local id, cloud id), or none.
        std::function<QCoro::Task<std::optional<Json>>(std::optional<QVariant> localId, std::optional<QString> cloudId)> fullSessionData;
        // The snapshot of a saved context id now, or none when no saved context has that id.
        std::function<std::optional<SessionContextSnapshot>(QString contextId)> savedContextSnapshot;
        std::shared_ptr<session_chat::MergeChatCopySource> chat;
        std::function<bool()> cloudSyncOn;
        // The signed-in user's regional cloud database; null while it is not ready.
        std::function<firebase::Firestore *()> cloud;
        std::function<QCoro::Task<bool>(QString owner, std::optional<qint64> localId, std::optional<QString> cloudId)> readUploadPermission;
        // A session document reduced to what it keeps while cloud sync is off.
        std::function<firebase::Map(firebase::Map)> syncOffDocument;
        std::function<std::optional<MergeTopic>(QString selection)> resolveTopic;
        std::function<QCoro::Task<void>(qint64 topicLocalId)> updateTopicStats;
        // The application documents directory, where the merged recording goes.
        std::function<QString()> documentsDirectory;
        // first + 2 s of silence + second, encoded as AAC into output; throws on failure.
        std::function<QCoro::Task<void>(QString first, QString second, QString output)> concatenateAudio;
        std::function<qint64()> nowMs;
        // Begins a local generation burst; the returned function ends it.
        std::function<std::function<void()>()> beginGenerationBurst;
        // The summary result map ({title, recap, user_todos} or the failure summary).
        // Names the speakers of the merged transcript (cloud id, purpose, session key, transcript);
        // never fails. Empty: no speaker naming.
        std::function<QCoro::Task<NamedTranscript>(std::optional<QString>, QString, QString, QString)> identifySpeakers;
        // The transcript with the names of an earlier identification (cloud id, purpose, its
        // identification, session key, transcript); never fails.
        std::function<QCoro::Task<NamedTranscript>(std::optional<QString>, QString, Json, QString, QString)> namedTranscript;
        std::function<QCoro::Task<Json>(GenerationRequest)> generateSummary;
        std::function<QCoro::Task<QString>(GenerationRequest)> generateMinutes;
        std::function<bool(const std::exception_ptr &)> isCancellation;
        std::function<QCoro::Task<void>(CloudFields)> syncCloudFields;
        // Sends the recap e-mail payload; answers why nothing went out when it was skipped (none: sent).
        std::function<QCoro::Task<std::optional<QString>>(Json payload)> sendRecapEmail;
        std::function<QCoro::Task<void>()> reloadSessions;
        std::function<QString()> mergedSuffix;  // "(merged)" in English
    };

    static constexpr int kMessageBatchSize = 400;

    explicit SessionMerger(QObject *parent = nullptr);
    explicit SessionMerger(Environment environment, DetailedNotesErrorReporter reporter = {}, QObject *parent = nullptr);
    ~SessionMerger() override;

    // The new session's local id as text. `first` is the session that started earlier.
    QCoro::Task<QString> mergeSessions(QString contextId, Json first, QString sessionType, Json second, QString topicSelection);

    // {type, question, answer} items of a chat Q/A text.
    static Json formatMergedConversations(const QString &text);

    struct LookupResult {
        std::optional<qint64> localId;
        std::optional<QString> cloudId;
        std::optional<Json> row;
    };
    // The new session's identifiers; never fails.
    static LookupResult lookupSessionIdentifiers(SQLite::Database *database, const QString &sessionId);

private:
    struct Destination {
        QString owner;
        QString documentId;
    };
    QCoro::Task<Json> hydrateMergeSource(Json session);
    std::optional<SessionContextSnapshot> contextSnapshotForMerge(const QString &contextId);
    std::optional<Destination> allocateDestinationRef();
    QCoro::Task<std::optional<QString>> mergeAudioFiles(std::optional<QString> firstPath, std::optional<QString> secondPath, qint64 stamp,
                                                        std::shared_ptr<std::optional<QString>> partialOutput);
    QCoro::Task<void> copyMergedChatOrCleanUp(std::vector<session_chat::MergedChatMessage> messages, firebase::Map data,
                                              Destination destination);
    QCoro::Task<void> writeMergedChatMessages(std::vector<session_chat::MergedChatMessage> messages, Destination destination);
    firebase::Firestore &cloudOrThrow() const;
    QCoro::Task<void> processWithLLM(QString sessionId, SessionMergePlan plan, QString chatHistory, QString chosenType);

    Environment env_;
    DetailedNotesErrorReporter reporter_;
};
