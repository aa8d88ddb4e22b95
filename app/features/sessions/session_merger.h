#pragma once

#include "features/sessions/session_merge_plan_builder.h"
#include "features/sessions/session_merge_sources.h"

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

    using MergeTopic = SessionMergeTopic;
    using GenerationRequest = SessionMergeGenerationRequest;
    using CloudFields = SessionMergeCloudFields;
    using NamedTranscript = SessionMergeNamedTranscript;

    using DetailedNotesErrorReporter = std::function<void(const QString &message, const std::exception_ptr &error, const QString &stack)>;

    static constexpr int kMessageBatchSize = 400;

    // `sources` must not be null (std::invalid_argument).
    explicit SessionMerger(std::shared_ptr<SessionMergeSources> sources, DetailedNotesErrorReporter reporter = {}, QObject *parent = nullptr);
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

    std::shared_ptr<SessionMergeSources> sources_;
    DetailedNotesErrorReporter reporter_;
};
