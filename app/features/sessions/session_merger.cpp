/*
 * Joins two stored sessions into a new one, then has it summarised. mergeSessions loads both
 * sources, checks their owner, builds a plan, makes the audio file, writes the cloud document and
 * then the local row; processWithLLM fills in title, recap and notes. Audio and cloud come before
 * the row because the row stores their path and id. Until the row is committed, a failure sets off
 * the removal of what was made. The work is a chain of coroutines, so the merger can go away or
 * the account change during a wait, and MergeAbandoned then ends the merge.
 */
#include "features/sessions/session_merger.h"

#include "core/session/session_helpers.h"
#include "core/session/sqlite_json.h"
#include "features/history/ports.h"
#include "runtime/async_event.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

#include <stdexcept>

using session_helpers::field;
using session_helpers::textOf;
using Json = nlohmann::ordered_json;

namespace {

// The merge waits for the recap e-mail before it reloads the list and returns, so this bounds how
// long a slow send can hold it up.
constexpr std::chrono::seconds kRecapEmailLimit{15};

// A merge that outlived its merger or its account stops here.
class MergeAbandoned : public std::runtime_error {
public:
    MergeAbandoned() : std::runtime_error("The merge was abandoned: the signed-in account changed") { }
};

// Called after a wait, when the merger may be gone or the account changed. The caller passes null
// sources once the merger is gone, and self is tested first, so a dead merger is not touched.
// Signing out counts as a change too: the uid is then empty and no longer equal.
void check(const QPointer<SessionMerger> &self, SessionMergeSources *sources, const QString &uid) {
    if (!self || !sources || sources->signedInUid() != uid) throw MergeAbandoned();
}

std::optional<QString> nonBlank(const std::optional<QString> &text) {
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    return text;
}

std::optional<QString> nonBlankText(const Json &map, const char *key) {
    const Json &v = field(map, key);
    if (v.is_null()) return std::nullopt;
    const QString text = textOf(v);
    if (text.trimmed().isEmpty()) return std::nullopt;
    return text;
}

// The local id: a whole number, or its text.
std::optional<qint64> localIdOf(const SessionRecord &session) {
    // An integer id wins; otherwise the list id must be a number as a whole, so "42" gives 42, and
    // "abc" or an empty one gives none.
    if (session.localId) return session.localId;
    bool ok = false;
    const qint64 id = session.listId.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// The signed-in user's own, unshared session.
bool isOwnSession(const SessionRecord &session, const QString &uid) {
    // A session with no owner recorded is not treated as the user's own, so a merge with it is
    // refused.
    if (session.isShared) return false;
    const std::optional<QString> owner = nonBlank(session.ownerId);
    return owner && *owner == uid;
}

QString fileExtension(const QString &path) {
    // The suffix is the part after the last dot: "talk.wav" gives "wav", and a name without one
    // falls back to "m4a".
    const QString suffix = QFileInfo(path).suffix();
    return suffix.isEmpty() ? QStringLiteral("m4a") : suffix;
}

struct ShellWrite {
    AsyncEvent settled;
};

// Runs beside the merge, which does not wait for it. A failure is only logged, and the event is
// set after success and failure alike, because a clean-up may be waiting for it.
QCoro::Task<void> writeShellDocument(firebase::DocumentReference ref, firebase::Map data, std::shared_ptr<ShellWrite> shell, QString owner) {
    try {
        co_await ref.set(std::move(data), firebase::SetOptions::mergeAll());
    } catch (...) {
        logger().w(QStringLiteral("Merged Session shell unavailable user_id=%1 firestore_id=%2").arg(owner, ref.id()),
                   LogError::fromCurrentException());
    }
    shell->settled.set();
}

void removeShellWhenSettled(firebase::DocumentReference ref, std::shared_ptr<ShellWrite> shell, QString owner) {
    // Deleting before the write has settled could let a late write bring the document back, so the
    // delete is sent only afterwards.
    shell->settled.onSet([ref, owner] {
        fireAndForget(ref.deleteDocument(),
                      QStringLiteral("Merged Session shell cleanup failed user_id=%1 firestore_id=%2").arg(owner, ref.id()),
                      FailureLogLevel::Warning);
    });
}

void removeFileQuietly(const std::optional<QString> &path) {
    // The path is noted before the file is written, so a failed merge can name a file that was not
    // created.
    if (!path || path->isEmpty() || !QFileInfo::exists(*path)) return;
    if (!QFile::remove(*path)) logger().w(QStringLiteral("[SessionMerger] Could not remove merged audio after a failed merge"));
}

Json optionalJson(const std::optional<QString> &v) { return v ? Json(v->toStdString()) : Json(); }

// Deletes the messages in batches, then the parent document; throws on failure. Needs nothing of the
// merger, so a clean-up started by a merger that goes away still ends.
QCoro::Task<void> removeMergedDestination(QPointer<firebase::Firestore> cloud, std::vector<session_chat::MergedChatMessage> messages,
                                          QString owner, QString documentId) {
    // Firestore does not remove a subcollection with its parent document, so each message is
    // deleted by its own path and the parent goes last. The database pointer is tested again after
    // each commit because it can go away during the wait.
    const QString parent = "users/" + owner + "/sessions/" + documentId;
    for (std::size_t start = 0; start < messages.size(); start += SessionMerger::kMessageBatchSize) {
        if (!cloud) throw std::runtime_error("The cloud database went away");
        firebase::WriteBatch batch = cloud->batch();
        const std::size_t end = std::min(messages.size(), start + std::size_t(SessionMerger::kMessageBatchSize));
        for (std::size_t i = start; i < end; ++i) batch.deleteDocument(cloud->doc(parent + "/messages/" + messages[i].id));
        co_await batch.commit();
    }
    if (!cloud) throw std::runtime_error("The cloud database went away");
    co_await cloud->doc(parent).deleteDocument();
}

}  // namespace

// The sources are required; a missing reporter is replaced by one that logs, so reporter_ can be
// called without a test.
SessionMerger::SessionMerger(std::shared_ptr<SessionMergeSources> sources, DetailedNotesErrorReporter reporter, QObject *parent)
    : QObject(parent), sources_(std::move(sources)), reporter_(std::move(reporter)) {
    if (!sources_) throw std::invalid_argument("SessionMerger needs its sources");
    if (!reporter_)
        reporter_ = [](const QString &message, const std::exception_ptr &error, const QString &stack) {
            logger().e(message, LogError::fromException(error), stack);
        };
}

SessionMerger::~SessionMerger() = default;

firebase::Firestore &SessionMerger::cloudOrThrow() const {
    firebase::Firestore *cloud = sources_->cloud();
    if (!cloud) throw std::runtime_error("The cloud database is not ready");
    return *cloud;
}

// The store's full map is preferred; the caller's map is used only if it already holds the full
// data. Otherwise the merge fails rather than join incomplete texts.
QCoro::Task<Json> SessionMerger::hydrateMergeSource(Json session) {
    const SessionRecord record = session_record::recordOf(session);
    const std::optional<QString> cloudId = nonBlank(record.firestoreId);
    std::optional<QVariant> localId;
    if (const auto id = localIdOf(record)) localId = QVariant(*id);
    const QString name = cloudId ? *cloudId : record.listId;
    {
        // The merger can be destroyed while this waits, so the pointer is tested before the merge
        // goes on.
        QPointer self(this);
        std::optional<Json> full = co_await sources_->fullSessionData(localId, cloudId);
        if (!self) throw MergeAbandoned();
        if (full && full->is_object()) co_return *full;
    }
    if (session_record::holdsFullSessionData(session)) {
        logger().w(QStringLiteral("SessionMerger: full Session hydration unavailable; using caller-provided full Session %1").arg(name));
        co_return session;
    }
    throw std::logic_error(("Full Session data unavailable for merge source " + name).toStdString());
}

std::optional<SessionContextSnapshot> SessionMerger::contextSnapshotForMerge(const QString &contextId) {
    const QString id = contextId.trimmed();
    // There are three outcomes: blank or "none" gives an explicit empty snapshot, a known id its
    // snapshot, and an unknown id no snapshot at all. The last is logged and the merge goes on.
    if (id.isEmpty() || id == QLatin1String("none")) return SessionContextSnapshot::none();
    std::optional<SessionContextSnapshot> snapshot = sources_->savedContextSnapshot(id);
    if (!snapshot)
        logger().w(QStringLiteral("SessionMerger: selected merge context \"%1\" was not found; generating without context.").arg(id));
    return snapshot;
}

std::optional<SessionMerger::Destination> SessionMerger::allocateDestinationRef() {
    try {
        const QString uid = sources_->signedInUid();
        if (uid.isEmpty()) return std::nullopt;
        // doc() without a name makes an id on this device and writes nothing, so the merge can
        // plan with the id before the document exists.
        const firebase::DocumentReference ref = cloudOrThrow().collection("users/" + uid + "/sessions").doc();
        return Destination{uid, ref.id()};
    } catch (...) {
        // A failure here does not stop the merge: without a destination it goes on as a local
        // session only.
        logger().e(QStringLiteral("Error preparing Firestore document for merged session"), LogError::fromCurrentException());
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> SessionMerger::mergeAudioFiles(std::optional<QString> firstPath, std::optional<QString> secondPath,
                                                                   qint64 stamp, std::shared_ptr<std::optional<QString>> partialOutput) {
    const bool firstExists = firstPath && !firstPath->isEmpty() && QFileInfo(*firstPath).isFile();
    const bool secondExists = secondPath && !secondPath->isEmpty() && QFileInfo(*secondPath).isFile();
    const QString directory = sources_->documentsDirectory();
    // Tested before the directory, so a merge without audio does not need one.
    if (!firstExists && !secondExists) {
        logger().i(QStringLiteral("Neither session has audio files - no audio merging needed"));
        co_return std::nullopt;
    }
    if (directory.isEmpty()) throw std::runtime_error("No documents directory for the merged audio");
    QDir().mkpath(directory);
    if (firstExists && secondExists) {
        logger().i(QStringLiteral("Both sessions have audio - concatenating with 2-second gap"));
        // The stamp goes into the name, so 5000 gives merged_5000.m4a. The path is handed to the
        // caller before the join starts, so that a half-written file can be removed after a
        // failure.
        const QString output = QDir(directory).filePath(QStringLiteral("merged_%1.m4a").arg(stamp));
        *partialOutput = output;
        QPointer self(this);
        co_await sources_->concatenateAudio(*firstPath, *secondPath, output);
        if (!self) throw MergeAbandoned();
        co_return output;
    }
    const QString source = firstExists ? *firstPath : *secondPath;
    logger().i(firstExists ? QStringLiteral("Only first session has audio - using first session audio")
                           : QStringLiteral("Only second session has audio - using second session audio"));
    // A copy keeps its own format, so the name keeps its extension.
    const QString output = QDir(directory).filePath(QStringLiteral("merged_%1.%2").arg(stamp).arg(fileExtension(source)));
    *partialOutput = output;
    // The source keeps its own file and the merged session gets a copy, so deleting one does not
    // take the other's audio.
    if (!QFile::copy(source, output)) throw std::runtime_error("Could not copy the session audio for the merge");
    co_return output;
}

QCoro::Task<void> SessionMerger::writeMergedChatMessages(std::vector<session_chat::MergedChatMessage> messages, Destination destination) {
    QPointer self(this);
    const QString base = "users/" + destination.owner + "/sessions/" + destination.documentId + "/messages/";
    // Each batch is committed as a whole, but the batches are separate commits: if the third
    // fails, the first two stay written and the caller has to remove them. The last batch is cut
    // off at messages.size().
    for (std::size_t start = 0; start < messages.size(); start += kMessageBatchSize) {
        firebase::WriteBatch batch = cloudOrThrow().batch();
        const std::size_t end = std::min(messages.size(), start + kMessageBatchSize);
        for (std::size_t i = start; i < end; ++i) batch.set(cloudOrThrow().doc(base + messages[i].id), messages[i].toFirestoreMap());
        co_await batch.commit();
        if (!self) throw MergeAbandoned();
    }
}

QCoro::Task<void> SessionMerger::copyMergedChatOrCleanUp(std::vector<session_chat::MergedChatMessage> messages, firebase::Map data,
                                                         Destination destination) {
    // Held apart from the merger: the clean-up runs even when the merger goes away meanwhile.
    const QPointer<firebase::Firestore> cloud = &cloudOrThrow();
    // co_await is not allowed inside a catch block, so the failure is kept here and the clean-up
    // runs after the try.
    std::exception_ptr failure;
    try {
        // Messages go first and the parent document last, so the session's document does not
        // appear in the cloud with only part of its chat. The messages are copied into the call
        // because the clean-up needs their ids.
        co_await writeMergedChatMessages(messages, destination);
        if (!cloud) throw std::runtime_error("The cloud database went away");
        co_await cloud->doc("users/" + destination.owner + "/sessions/" + destination.documentId).set(std::move(data));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    logger().e(QStringLiteral("Failed to copy merged chat or commit its parent; removing partial destination"), LogError::fromException(failure));
    try {
        co_await removeMergedDestination(cloud, std::move(messages), destination.owner, destination.documentId);
    } catch (...) {
        logger().e(QStringLiteral("Failed to remove partial merged session %1; it may need manual cleanup").arg(destination.documentId),
                   LogError::fromCurrentException());
    }
    // Thrown whether or not the clean-up worked, and it carries the first failure, not that of the
    // clean-up.
    throw ChatHistoryUnavailableException(destination.documentId, QStringLiteral("merged chat could not be written to the new session: ") +
                                                                      exceptionText(failure));
}

QCoro::Task<QString> SessionMerger::mergeSessions(QString contextId, Json first, QString sessionType, Json second, QString topicSelection) {
    QPointer self(this);
    // Stands before the try: if the AI cannot serve the merge, it ends with nothing made and
    // nothing to clean up.
    co_await sources_->requireAiReady();
    if (!self) throw MergeAbandoned();
    const QString uid = sources_->signedInUid();
    const auto current = [&] { check(self, self ? sources_.get() : nullptr, uid); };

    // What the merge has made so far, for the clean-up of a failure before the new row exists.
    auto partialAudio = std::make_shared<std::optional<QString>>();
    std::optional<Destination> fullDocument;
    // The database it was written to: a clean-up after an account change still reaches it.
    QPointer<firebase::Firestore> fullDocumentCloud;
    std::vector<session_chat::MergedChatMessage> messages;
    bool rowExists = false;
    try {
        if (uid.isEmpty()) throw std::logic_error("No user logged in");

        // Both sources at once.
        QCoro::Task<Json> firstLoad = hydrateMergeSource(first);
        QCoro::Task<Json> secondLoad = hydrateMergeSource(second);
        // Both loads are awaited even if the first fails, so neither is still running when the
        // merge ends. If both fail, the first one's error is reported.
        std::exception_ptr loadFailure;
        try {
            first = co_await std::move(firstLoad);
        } catch (...) {
            loadFailure = std::current_exception();
        }
        try {
            second = co_await std::move(secondLoad);
        } catch (...) {
            if (!loadFailure) loadFailure = std::current_exception();
        }
        if (loadFailure) std::rethrow_exception(loadFailure);
        current();
        // Only the user's own sessions are merged, whatever the caller passed.
        const SessionRecord firstRecord = session_record::recordOf(first);
        const SessionRecord secondRecord = session_record::recordOf(second);
        if (!isOwnSession(firstRecord, uid)) throw MergeSourceNotOwnedError(session_merge::sessionLogId(first));
        if (!isOwnSession(secondRecord, uid)) throw MergeSourceNotOwnedError(session_merge::sessionLogId(second));

        const std::optional<SessionContextSnapshot> contextSnapshot = contextSnapshotForMerge(contextId);

        std::vector<session_chat::CopiedExchange> firstChat, secondChat;
        if (const std::shared_ptr<session_chat::MergeChatCopySource> chat = sources_->chat()) {
            firstChat = co_await chat->loadCopyHistoryOrThrow(first);
            current();
            secondChat = co_await chat->loadCopyHistoryOrThrow(second);
            current();
        }
        messages = session_chat::buildMergedChatMessages(firstChat, secondChat);
        const QString chatQaText = session_chat::mergedChatAsQaString(firstChat, secondChat);

        const bool syncOn = sources_->cloudSyncOn();
        const std::optional<Destination> destination = syncOn ? allocateDestinationRef() : std::nullopt;

        // uploadAllowed is also false when sync is off or no destination was made;
        // deviceOnlySource is true only after a source refused. Sync off gives false and false,
        // one refusing source gives false and true, and two permitting sources give true and
        // false.
        bool uploadAllowed = destination.has_value();
        bool deviceOnlySource = false;
        if (destination) {
            for (const SessionRecord *source : {&firstRecord, &secondRecord}) {
                const bool allowed = co_await sources_->readUploadPermission(destination->owner, localIdOf(*source), nonBlank(source->firestoreId));
                current();
                if (!allowed) {
                    uploadAllowed = false;
                    deviceOnlySource = true;
                    break;
                }
            }
        }

        std::optional<MergeTopic> topic;
        const QString selection = topicSelection.trimmed();
        if (!selection.isEmpty() && selection != QLatin1String("none")) topic = sources_->resolveTopic(selection);
        // A topic with an orgId is dropped when a source must stay on this device; a topic without
        // one is kept.
        if (topic && deviceOnlySource && topic->orgId) {
            logger().i(QStringLiteral("Merged Session kept outside Team Topic user_id=%1 topic_id=%2 org_id=%3")
                           .arg(uid, topic->firestoreId.value_or(QString()), *topic->orgId));
            topic.reset();
        }
        const std::optional<qint64> topicLocalId = topic && !topic->orgId ? topic->localId : std::nullopt;

        // Throws on an unreadable date, and stands before the audio and cloud steps so that
        // nothing has been made by then.
        SessionMergePlan plan = session_merge::buildSessionMergePlan(first, second, sessionType, chatQaText, contextSnapshot,
                                                                     topic ? topic->firestoreId : std::nullopt,
                                                                     topic ? topic->orgId : std::nullopt);
        // The new session belongs to whoever merges it.
        plan.userId = uid;
        logger().i(QStringLiteral("Starting session merge: %1 + %2").arg(plan.firstSourceLogId, plan.secondSourceLogId));

        const qint64 stamp = sources_->nowMs();
        const std::optional<QString> audioPath =
            co_await mergeAudioFiles(nonBlank(firstRecord.audioFilePath), nonBlank(secondRecord.audioFilePath), stamp, partialAudio);
        current();

        // The cloud document.
        std::optional<QString> documentId;
        std::shared_ptr<ShellWrite> shell;
        // Asked again because sync can have been switched off during the waits since syncOn was
        // read. The local row is then made without a cloud id.
        if (destination && sources_->cloudSyncOn()) {
            firebase::Map data = plan.toInitialFirestoreData(plan.deviceId, destination->owner);
            // The chat fields are set only with messages. lastMessageTime is taken from the last
            // element, so it depends on the order of the messages.
            if (!messages.empty()) {
                data.set(QStringLiteral("hasModernChat"), firebase::Value(true));
                data.set(QStringLiteral("messageCount"), firebase::Value(qint64(messages.size())));
                data.set(QStringLiteral("lastMessageTime"), firebase::Value(firebase::Timestamp::fromMilliseconds(messages.back().timeMs)));
            }
            const firebase::DocumentReference ref = cloudOrThrow().doc("users/" + destination->owner + "/sessions/" + destination->documentId);
            fullDocumentCloud = &cloudOrThrow();
            // There are two ways to the cloud. If a source must stay on this device, a reduced
            // shell document is written without waiting; otherwise the full document is written
            // and awaited.
            if (!uploadAllowed) {
                try {
                    data.set(QStringLiteral("cloudSyncEnabled"), firebase::Value(false));
                    firebase::Map reduced = sources_->syncOffDocument(data);
                    if (const firebase::Value *topicId = reduced.find(u"topicId");
                        topicId && topicId->toString().startsWith(QLatin1String("local_")))
                        reduced.remove(u"topicId");
                    shell = std::make_shared<ShellWrite>();
                    // The task starts at once and runs on by itself. The row gets the document id
                    // right away, even if this write fails later; the catch below sees only
                    // failures in preparing it.
                    writeShellDocument(ref, std::move(reduced), shell, destination->owner);
                    documentId = destination->documentId;
                } catch (...) {
                    logger().w(QStringLiteral("Merged Session shell unavailable user_id=%1 firestore_id=%2").arg(destination->owner, destination->documentId),
                               LogError::fromCurrentException());
                }
            } else {
                if (!messages.empty()) {
                    co_await copyMergedChatOrCleanUp(messages, std::move(data), *destination);
                } else {
                    co_await ref.set(std::move(data));
                }
                // Written: from here a failure, also a change of account, removes it.
                fullDocument = destination;
                current();
                documentId = destination->documentId;
            }
            if (documentId)
                logger().i(QStringLiteral("Created Firestore document for merged session: %1 with %2 message(s)")
                               .arg(*documentId)
                               .arg(messages.size()));
        }

        // The local row and its chat rows, in one transaction.
        qint64 newId = 0;
        try {
            SQLite::Database *db = sources_->database();
            if (!db) throw std::runtime_error("The session database is not open");
            // Rolls back in its destructor unless commit() was reached, so a failed chat insert
            // takes the session row with it.
            SQLite::Transaction transaction(*db);
            // For a shell the row holds the cloud id but cloud_upload_allowed is 0; without a
            // document the id is null and the flag is 0 as well. has_modern_chat needs both a
            // document and messages.
            const Json row = plan.toLocalInsertData(audioPath, uploadAllowed && documentId.has_value(), documentId,
                                                    documentId.has_value() && !messages.empty(), topicLocalId);
            std::string columns, marks;
            // Column list and marks come from the same keys, in the same order as the values bound
            // below, since ordered_json keeps insertion order. The two keys user_id and date would
            // give "user_id, date" and "?, ?".
            for (auto it = row.begin(); it != row.end(); ++it) {
                columns += (columns.empty() ? "" : ", ") + it.key();
                marks += marks.empty() ? "?" : ", ?";
            }
            SQLite::Statement insert(*db, "INSERT INTO sessions (" + columns + ") VALUES (" + marks + ")");
            int index = 1;
            for (auto it = row.begin(); it != row.end(); ++it) sqlite_json::bindValue(insert, index++, it.value());
            insert.exec();
            // Read before the chat rows go in, because another insert on this connection would
            // change it.
            newId = db->getLastInsertRowid();
            if (!messages.empty()) {
                try {
                    session_chat::insertMergedChatRows(*db, uid, newId, messages);
                } catch (...) {
                    throw ChatHistoryUnavailableException(documentId.value_or(QString::number(newId)),
                                                          QStringLiteral("local merged chat could not be written"));
                }
            }
            transaction.commit();
        } catch (...) {
            if (shell && documentId) {
                if (firebase::Firestore *cloud = sources_->cloud())
                    removeShellWhenSettled(cloud->doc("users/" + uid + "/sessions/" + *documentId), shell, uid);
            }
            throw;
        }
        // Both lines must follow the commit: from here later failures leave the audio, document
        // and row of the new session in place.
        rowExists = true;
        fullDocument.reset();

        if (topicLocalId) {
            co_await sources_->updateTopicStats(*topicLocalId);
            current();
        }

        const QString chatHistory = chatQaText.isEmpty() ? plan.conversations : chatQaText;
        // A failure in here is rethrown and ends the merge with an exception, although the session
        // stays in the store. A cancelled generation, or a summary marked as failed, returns
        // normally and the merge completes.
        co_await processWithLLM(QString::number(newId), plan, chatHistory, sessionType);
        current();

        logger().i(QStringLiteral("Session merge completed: %1").arg(newId));
        co_await sources_->reloadSessions();
        current();
        co_return QString::number(newId);
    } catch (...) {
        logger().e(QStringLiteral("Error merging sessions"), LogError::fromCurrentException());
        // Nothing is awaited here, since co_await is not allowed in a catch block; the cloud
        // removal runs on by itself and needs nothing of this merger.
        if (!rowExists) {
            removeFileQuietly(*partialAudio);
            // A full cloud document whose local row never came would show "Processing..." on
            // every device, and each retry would add another.
            if (fullDocument)
                fireAndForget(removeMergedDestination(fullDocumentCloud, messages, fullDocument->owner, fullDocument->documentId),
                              QStringLiteral("Failed to remove partial merged session %1; it may need manual cleanup").arg(fullDocument->documentId));
        }
        throw;
    }
}

// The cloud id is tried first, then a numeric text as local id. For "57" with no such cloud id,
// row 57 is read, and the cloud id is taken from that row or is none. A text that finds no row is
// returned as the cloud id alone, and a database error ends the same way.
SessionMerger::LookupResult SessionMerger::lookupSessionIdentifiers(SQLite::Database *database, const QString &sessionId) {
    LookupResult result;
    if (sessionId.isEmpty()) return result;
    try {
        if (!database) throw std::runtime_error("no database");
        const auto rowWhere = [&](const char *sql, const auto &value) -> std::optional<Json> {
            SQLite::Statement q(*database, sql);
            q.bind(1, value);
            if (!q.executeStep()) return std::nullopt;
            return sqlite_json::rowToJson(q);
        };
        if (auto row = rowWhere("SELECT * FROM sessions WHERE firestore_id = ? LIMIT 1", sessionId.toStdString())) {
            result.localId = session_record::localIdOf(*row);
            result.cloudId = sessionId;
            result.row = row;
            return result;
        }
        bool numeric = false;
        const qint64 id = sessionId.toLongLong(&numeric);
        if (numeric) {
            logger().w(QStringLiteral("SessionMerger: falling back to local lookup for numeric session identifier \"%1\".").arg(sessionId));
            if (auto row = rowWhere("SELECT * FROM sessions WHERE id = ? LIMIT 1", static_cast<int64_t>(id))) {
                result.localId = session_record::localIdOf(*row);
                result.cloudId = nonBlank(session_record::cloudIdOf(*row));
                result.row = row;
                return result;
            }
        }
        result.cloudId = sessionId;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Error resolving session identifiers for %1: %2").arg(sessionId, QString::fromUtf8(e.what())));
        result.cloudId = sessionId;
    }
    return result;
}

Json SessionMerger::formatMergedConversations(const QString &text) {
    Json out = Json::array();
    if (text.trimmed().isEmpty()) return out;
    // For "Q: a", "A: b", an empty line, "Q: c" and "A: d" the split gives two pieces. It takes
    // the "Q: " mark off the second, while the first still has it and loses it below.
    for (const QString &piece : text.split(QStringLiteral("\n\nQ: "))) {
        const QStringList parts = piece.split(QStringLiteral("\nA: "));
        // A piece without exactly one answer mark is left out, so plain text with no such mark
        // gives an empty array.
        if (parts.size() != 2) continue;
        QString question = parts[0];
        if (const qsizetype at = question.indexOf(QStringLiteral("Q: ")); at >= 0) question.remove(at, 3);
        question = question.trimmed();
        const QString answer = parts[1].trimmed();
        out.push_back(Json{{"type", question.isEmpty() ? "suggestion" : "qa"},
                           {"question", question.isEmpty() ? Json() : Json(question.toStdString())},
                           {"answer", answer.toStdString()}});
    }
    return out;
}

// Fills in the row that mergeSessions has just inserted. A summary call that throws is noted in
// the row as an error and rethrown, unless it was cancelled. Notes, cloud sync and e-mail are
// extras: their failures are logged or reported and the work goes on.
QCoro::Task<void> SessionMerger::processWithLLM(QString sessionId, SessionMergePlan plan, QString chatHistory, QString chosenType) {
    QPointer self(this);
    const QString uid = sources_->signedInUid();
    const auto current = [&] { check(self, self ? sources_.get() : nullptr, uid); };
    std::function<void()> endBurst = sources_->beginGenerationBurst();
    // Ends the burst when the coroutine is left, by return or by exception; an empty function
    // means there is nothing to end.
    struct BurstEnd {
        std::function<void()> end;
        ~BurstEnd() {
            if (end) end();
        }
    } burst{std::move(endBurst)};

    const std::optional<QString> planType = plan.sessionType;
    const auto db = [this]() -> SQLite::Database & {
        SQLite::Database *d = sources_->database();
        if (!d) throw std::runtime_error("The session database is not open");
        return *d;
    };
    try {
        const LookupResult ids = lookupSessionIdentifiers(sources_->database(), sessionId);
        std::optional<QString> cloudId = ids.cloudId;
        if (!cloudId && ids.row) cloudId = nonBlank(session_record::cloudIdOf(*ids.row));
        if (!ids.localId && !cloudId) {
            logger().w(QStringLiteral("Unable to resolve identifiers for session %1 during merge processing.").arg(sessionId));
            co_return;
        }
        // The row of the merged session: by local id when there is one.
        const auto bindFilter = [&](SQLite::Statement &q, int index) {
            if (ids.localId) q.bind(index, static_cast<int64_t>(*ids.localId));
            else q.bind(index, cloudId->toStdString());
        };
        // This and bindFilter must choose the same column. Both go by ids.localId; otherwise a
        // local id would be compared with firestore_id or the reverse.
        const std::string filter = ids.localId ? "id = ?" : "firestore_id = ?";

        // The shared base for both generations, with the plain transcript. Each one gets its own
        // copy, in which the transcript can be replaced by one with speaker names.
        GenerationRequest request;
        request.transcript = plan.transcript;
        request.date = plan.date;
        if (plan.customSessionTypeSnapshot) request.customSessionTypeSnapshot = plan.customSessionTypeSnapshot->toJsonMap();
        request.durationMinutes = plan.duration;
        request.firestoreId = cloudId;
        request.meetingTypeId = chosenType;
        if (plan.sessionContextSnapshot) request.sessionContextSnapshot = plan.sessionContextSnapshot->toJsonMap();
        request.sessionId = ids.localId;
        if (!chatHistory.isEmpty()) request.chatHistory = chatHistory;

        // Speaker names where a naming service is there; the plain transcript otherwise.
        std::optional<NamedTranscript> named;
        {
            const QString key = ids.localId ? QString::number(*ids.localId) : cloudId.value_or(sessionId);
            QCoro::Task<std::optional<NamedTranscript>> naming =
                sources_->identifySpeakers(cloudId, QStringLiteral("session_merger_native_summary"), key, plan.transcript);
            named = co_await std::move(naming);
            current();
        }
        GenerationRequest summaryRequest = request;
        if (named) {
            summaryRequest.transcript = named->transcript;
            summaryRequest.identityResolutionAttempted = named->identityResolutionAttempted;
        }

        const Json summary = co_await sources_->generateSummary(summaryRequest);
        current();
        // A failed summary can arrive as a result instead of an exception. The step then ends
        // normally: notes, cloud sync and e-mail are skipped, and mergeSessions still returns the
        // new id.
        if (summary.is_object() && summary.value("generation_failed", false)) {
            logger().i(QStringLiteral("SessionMerger enrichment stopped (error_kind=%1, error_code=%2, web=false)")
                           .arg(textOf(field(summary, "error_kind")), textOf(field(summary, "error_code"))));
            co_return;
        }
        const QString generatedTitle = nonBlankText(summary, "title").value_or(QStringLiteral("Merged Session"));
        const QString recap = field(summary, "recap").is_string() ? textOf(field(summary, "recap")) : QString();
        const Json todos = field(summary, "user_todos").is_array() ? field(summary, "user_todos") : Json::array();
        const QString suffix = sources_->mergedSuffix();
        const QString title = generatedTitle + u' ' + suffix;
        {
            SQLite::Transaction tx(db());
            const std::string sql = std::string("UPDATE sessions SET title = ?, recap = ?, session_type = ?") +
                                    (todos.empty() ? "" : ", user_todos = ?") + " WHERE " + filter;
            SQLite::Statement q(db(), sql);
            q.bind(1, title.toStdString());
            q.bind(2, recap.toStdString());
            sqlite_json::bindValue(q, 3, optionalJson(planType));
            int next = 4;
            if (!todos.empty()) q.bind(next++, todos.dump());
            bindFilter(q, next);
            q.exec();
            tx.commit();
        }

        // Detailed notes: optional.
        std::optional<QString> minutes;
        {
            GenerationRequest minutesRequest = request;
            try {
                // The speakers are not identified again: the earlier identification is handed back
                // and applied to the plain transcript.
                if (named) {
                    const QString key = cloudId ? *cloudId : ids.localId ? QString::number(*ids.localId) : sessionId;
                    QCoro::Task<NamedTranscript> naming = sources_->namedTranscript(cloudId, QStringLiteral("session_merger_native_minutes"),
                                                                              named->identification, key, plan.transcript);
                    const NamedTranscript forMinutes = co_await std::move(naming);
                    current();
                    minutesRequest.transcript = forMinutes.transcript;
                    minutesRequest.identityResolutionAttempted = forMinutes.identityResolutionAttempted;
                }
                minutes = co_await sources_->generateMinutes(minutesRequest);
                current();
            } catch (const MergeAbandoned &) {
                // This handler must stand before the general one, which would log an abandoned
                // merge as failed notes and go on.
                throw;
            } catch (...) {
                const std::exception_ptr error = std::current_exception();
                if (sources_->isCancellation(error))
                    logger().i(QStringLiteral("Detailed notes generation for merged Session cancelled (non-fatal)"));
                else
                    logger().w(QStringLiteral("Detailed notes generation failed for merged session"), LogError::fromException(error));
            }
        }
        // The new row has no notes until these are stored.
        bool minutesStored = false;
        if (minutes) {
            try {
                SQLite::Transaction tx(db());
                SQLite::Statement q(db(), "UPDATE sessions SET meeting_minutes = ? WHERE " + filter);
                q.bind(1, minutes->toStdString());
                bindFilter(q, 2);
                q.exec();
                tx.commit();
                // Set only after the commit, so the cloud is not sent notes that the row does not
                // have.
                minutesStored = true;
            } catch (...) {
                reporter_(QStringLiteral("Detailed notes persistence failed for merged session"), std::current_exception(), QString());
            }
        }

        std::optional<SessionRecord> row;
        {
            // The row is read back so that sync and e-mail use what is stored. It can be gone if
            // the session was deleted during the generation; then neither happens.
            SQLite::Statement q(db(), "SELECT * FROM sessions WHERE " + filter + " LIMIT 1");
            bindFilter(q, 1);
            if (q.executeStep()) row = session_record::recordOf(sqlite_json::rowToJson(q));
        }

        const std::optional<QString> rowCloudId = row ? nonBlank(row->firestoreId) : std::nullopt;
        if (row && rowCloudId && sources_->cloudSyncOn()) {
            logger().i(QStringLiteral("[MergedSession] Syncing merged session to Firestore: %1").arg(*rowCloudId));
            try {
                CloudFields fields;
                fields.firestoreId = *rowCloudId;
                fields.duration = plan.duration;
                fields.conversations = plan.conversations;
                if (plan.customSessionTypeSnapshot) {
                    fields.customSessionTypeId = plan.customSessionTypeSnapshot->customSessionTypeId;
                    fields.customSessionTypeSnapshot = plan.customSessionTypeSnapshot->toFirestoreMap();
                }
                fields.recap = recap;
                if (plan.sessionContextSnapshot) fields.sessionContextSnapshot = plan.sessionContextSnapshot->toFirestoreMap();
                fields.sessionType = planType;
                fields.title = title;
                fields.transcript = plan.transcript;
                fields.userTodos = QString::fromStdString(todos.dump());
                if (minutesStored) fields.meetingMinutes = row->meetingMinutes;
                co_await sources_->syncCloudFields(std::move(fields));
                current();
                logger().i(QStringLiteral("[MergedSession] Firestore sync completed"));
            } catch (const MergeAbandoned &) {
                throw;
            } catch (...) {
                logger().e(QStringLiteral("[MergedSession] Error syncing to Firestore"), LogError::fromCurrentException());
            }
        }

        logger().i(QStringLiteral("[MergedSession] Checking auto-recap email setting..."));
        // Tested before the user's document is read, so no cloud read is made when no e-mail can
        // go out.
        if (!sources_->sendsRecapEmails() || uid.isEmpty()) {
            logger().i(QStringLiteral("[MergedSession] Auto-recap email skipped (disabled)"));
        } else {
            try {
                // Stays false unless the user document exists and autoRecapEnabled is true in it;
                // no cloud database also means no e-mail.
                bool enabled = false;
                if (firebase::Firestore *cloud = sources_->cloud()) {
                    const firebase::DocumentSnapshot user = co_await cloud->doc("users/" + uid).get();
                    current();
                    enabled = user.exists() && user.data().value(u"autoRecapEnabled").toBool(false);
                }
                if (!enabled) {
                    logger().i(QStringLiteral("[MergedSession] Auto-recap email skipped (disabled)"));
                } else {
                    logger().i(QStringLiteral("[MergedSession] Auto-recap enabled, sending email..."));
                    if (row) {
                        // Title, recap, transcript and notes come from the stored row, date and
                        // duration from the plan. formatMergedConversations turns the chat text,
                        // or the joined conversations, into typed entries.
                        Json payload{{"title", row->title.toStdString()},
                                     {"date", plan.date.toString(Qt::ISODateWithMs).toStdString()},
                                     {"duration", plan.duration},
                                     {"recap", row->recap.toStdString()},
                                     {"transcript", row->transcript.toStdString()},
                                     {"meeting_minutes", row->meetingMinutes.toStdString()},
                                     {"user_todos", todos},
                                     {"session_firebase_id", optionalJson(row->firestoreId)},
                                     {"structured_conversations", formatMergedConversations(chatHistory)}};
                        // Running past the limit is logged as a warning below, and the merge goes
                        // on.
                        QCoro::Task<std::optional<QString>> sending = withTimeout(sources_->sendRecapEmail(std::move(payload)), kRecapEmailLimit);
                        const std::optional<QString> skipped = co_await std::move(sending);
                        current();
                        if (skipped)
                            logger().i(QStringLiteral("[MergedSession] Recap email skipped: ") + *skipped);
                        else
                            logger().i(QStringLiteral("[MergedSession] Recap email sent successfully"));
                    }
                }
            } catch (const MergeAbandoned &) {
                throw;
            } catch (const TimeoutError &e) {
                logger().w(QStringLiteral("[MergedSession] Timeout sending recap email (non-fatal)"), LogError(e));
            } catch (...) {
                logger().e(QStringLiteral("[MergedSession] Error sending recap email (non-fatal)"), LogError::fromCurrentException());
            }
        }
    } catch (const MergeAbandoned &) {
        // Nothing is written to the row here: the account it belongs to may no longer be the
        // signed-in one.
        throw;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A cancellation leaves the row as far as it was filled and counts as a normal end.
        if (sources_->isCancellation(error)) {
            logger().i(QStringLiteral("Merged Session enrichment cancelled"));
            co_return;
        }
        logger().e(QStringLiteral("Error processing merged session with LLM"), LogError::fromException(error));
        try {
            SQLite::Transaction tx(db());
            // The row now shows the error in place of its title and recap. mergeSessions made
            // sessionId from the new row's id, so it converts back to that number.
            SQLite::Statement q(db(), "UPDATE sessions SET title = ?, recap = ?, session_type = ? WHERE id = ?");
            q.bind(1, std::string("Error processing merged session"));
            q.bind(2, ("Error: " + exceptionText(error)).toStdString());
            sqlite_json::bindValue(q, 3, optionalJson(planType));
            q.bind(4, static_cast<int64_t>(sessionId.toLongLong()));
            q.exec();
            tx.commit();
        } catch (...) {
            // A failure to store the error is only logged, so the caller still gets the original
            // one from the rethrow.
            logger().e(QStringLiteral("Error processing merged session with LLM"), LogError::fromCurrentException());
        }
        std::rethrow_exception(error);
    }
}
