#pragma once

// The reads of one saved session of the signed-in user: its row (a blank transcript rebuilt from
// its turns), its identity, notes, chat inputs and topic state, and the fullest view of it, the row
// merged with its own cloud document or another user's shared copy.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session/session_list_row.h"
#include <qcoro/qcorotask.h>

#include "features/history/session_history_cloud_ports.h"

namespace SQLite {
class Database;
}
namespace session_record {
class LocalTopicIds;
}
class SessionHistoryNeighbours;

class SavedSessionReader : public QObject {
    Q_OBJECT
public:
    using Session = nlohmann::ordered_json;
    // Bounds the cloud read of a session whose row already holds a transcript.
    static constexpr std::chrono::seconds kServerFetchTimeout{10};

    // The history store around the reads: its database, its in-memory list, the topics it maps
    // cloud references with, and its speaker map writer.
    class Store {
    public:
        virtual ~Store() = default;
        // The open handle; throws std::logic_error before the first successful open.
        virtual SQLite::Database &database() = 0;
        virtual bool hasSuggestedTopicColumn() const = 0;
        // Runs `job` after every earlier database mutation, never inside this call.
        virtual QCoro::Task<std::optional<Session>> serializeDatabaseMutation(std::function<QCoro::Task<std::optional<Session>>()> job) = 0;
        // The in-memory session list.
        virtual const SessionList &sessions() const = 0;
        // The local topic of a cloud topic reference; none without a match.
        virtual std::optional<qint64> localTopicIdOf(const QString &reference, const QString &caller) const = 0;
        // The same for a document's mapping, logged as `caller`.
        virtual std::shared_ptr<const session_record::LocalTopicIds> localTopicIds(QString caller) const = 0;
        // Local speaker names the cloud copy lacks are pushed back to it (not awaited).
        virtual void reconcileSpeakerMapAfterCloudMerge(const Session &cloud, const QString &cloudId, const Session &merged,
                                                        const QString &uid) = 0;
    };

    struct LocalSessionIdentity {
        std::optional<QString> firestoreId;
        qint64 localId = 0;
    };
    // The stored notes: a record with no text when the row has none.
    struct LocalSessionNotes {
        std::optional<QString> notesJson;
    };

    // Null collaborators are refused (std::invalid_argument).
    SavedSessionReader(std::shared_ptr<Store> store, SessionHistoryCloudAccess cloud, std::shared_ptr<SessionHistoryNeighbours> neighbours,
                       QObject *parent = nullptr);

    // A local id given as an integer or, with `allowText`, as the decimal text of one.
    static std::optional<qint64> localIdIn(const QVariant &value, bool allowText);

    // The user's row by local id (blank transcript repaired, upload flags dropped); throws
    // "No user logged in" / "Session not found".
    QCoro::Task<Session> getSession(qint64 localId);
    // The fullest view: the local row (and its twins) merged with the own cloud document, or the
    // shared copy; none when neither is found or nobody is signed in.
    QCoro::Task<std::optional<Session>> getFullSessionData(std::optional<QVariant> localId, std::optional<QString> cloudId,
                                                           std::optional<QString> sharedOwnerId);
    QCoro::Task<std::optional<LocalSessionIdentity>> resolveLocalSessionIdentity(QVariant localId, std::optional<QString> cloudId);
    QCoro::Task<std::optional<Session>> getSessionByFirestoreId(QString cloudId);
    QCoro::Task<bool> sessionExistsLocally(qint64 localId);
    // The row's conversations and date; throws like getSession.
    QCoro::Task<Session> getSessionChatInputs(qint64 localId);
    // None without a row.
    QCoro::Task<std::optional<LocalSessionNotes>> getLocalSessionNotes(std::optional<QVariant> localId, std::optional<QString> cloudId);
    // The row's topic columns (and the suggested topic when the column exists); none when signed out.
    QCoro::Task<std::optional<Session>> readTopicSuggestionState(qint64 localId);

private:
    // Fills a row whose transcript is NULL with the cloud copy's bodies; answers the row as read.
    QCoro::Task<std::optional<Session>> hydrateSparseRow(QString uid, QString cloudId, Session cloudMap);
    std::optional<Session> repairBlankTranscript(Session row, qint64 localId, const QString &uid);

    std::shared_ptr<Store> store_;
    SessionHistoryCloudAccess cloud_;
    std::shared_ptr<SessionHistoryNeighbours> neighbours_;
};
