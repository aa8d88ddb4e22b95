#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "features/chat/ports.h"
#include "features/history/session_history_cloud_ports.h"

namespace firebase {
class Firestore;
class Map;
}  // namespace firebase
namespace SQLite {
class Database;
}
class SessionUploadEligibility;

// Uploads a session recorded while cloud sync was off, once sync is on: its local content becomes
// the cloud session document, its chat joins the session's cloud messages and its highlights go to
// the user's cloud highlights. Every step re-checks that the same account is signed in, that cloud
// sync is still on, that the regional database belongs to that account and that the session is not
// being recorded. Failures are std::logic_error (a state that changed or forbids the upload) or
// std::invalid_argument (a stored column that does not decode), with the texts the callers show.
class EarlierSessionsUploadService {
public:
    using Json = nlohmann::ordered_json;

    // What the upload uses of its neighbours: the App's (the shell's session history wiring) or a
    // test's twin.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        virtual bool isCloudSyncEnabled() const = 0;
        // The session store's open database; null while it is not open.
        virtual SQLite::Database *database() const = 0;
        // The signed-in user's regional database, asked for per operation (may throw).
        virtual firebase::Firestore *cloud() = 0;
        // Whether this device is recording the session of that cloud id.
        virtual bool isLive(const QString &firestoreId) const = 0;
        // The session's chat (the chat store's copy of it, its records and its cloud exchanges).
        virtual QCoro::Task<ChatCopyHistory> loadCopyHistory(Json row) = 0;
        virtual std::vector<PromotedChatMessage> buildPromoted(std::vector<QuestionAnswerModel> history, std::vector<Json> rows,
                                                               QString date) = 0;
        virtual QCoro::Task<std::vector<QuestionAnswerModel>> loadCompleteHistory(Json row, QString ownerUid) = 0;
        // Gives the in-memory highlight of that local id its cloud ids; nothing without a highlight store.
        virtual void stampHighlightInMemory(QString highlightId, QString cloudId, QString sessionFirestoreId) = 0;
        // The topic store's signed-in uid; none when there is no topic store.
        virtual std::optional<QString> topicStoreUid() const = 0;
        virtual QCoro::Task<void> updateTopicStats(qint64 topicId) = 0;
        virtual QCoro::Task<void> updateTopicStatsByFirestoreId(QString topicFirestoreId) = 0;
        // Wakes the attachment push of a user; nothing without an attachment sync.
        virtual QCoro::Task<void> pushPendingAttachments(QString uid) = 0;
    };
    // Both are required (std::invalid_argument otherwise).
    struct Environment {
        // The signed-in uid and whether the regional database was opened for it.
        std::shared_ptr<SessionHistoryAccount> account;
        std::shared_ptr<Neighbours> neighbours;
    };

    explicit EarlierSessionsUploadService(Environment environment);
    ~EarlierSessionsUploadService();

    // Whether the session may be uploaded now; false for an ineligible session, read failures propagate.
    QCoro::Task<bool> isEligible(qint64 localId, QString firestoreId);
    // Uploads the session; while an upload of the same cloud id by the same user runs (from any
    // service), a further call waits for that one and shares its outcome.
    QCoro::Task<void> upload(qint64 localId, QString firestoreId);
    // Whether an upload of that user's session with that cloud id runs now (from any service).
    static bool isUploadRunning(const QString &uid, const QString &firestoreId);

    // Which messages go up: the records with their final ids, the ids already present in the
    // cloud, the exchanges the cloud's chat already covers, and the figures of the document.
    struct MessagePlan {
        std::vector<PromotedChatMessage> records;
        std::vector<QString> presentIds;
        std::vector<int> coveredExchanges;
        std::vector<QString> cloudIds;
        qint64 existingCount = 0;
        qint64 newCount = 0;
        std::optional<firebase::Timestamp> latestNewTime;
        std::optional<firebase::Timestamp> latestExistingTime;
    };
    // `cloudHistory` is asked only when the cloud holds a message of its own and the chat is not empty.
    struct CloudMessage {
        QString id;
        firebase::Map data;
    };
    static QCoro::Task<MessagePlan> reconcileMessages(std::vector<PromotedChatMessage> records, std::vector<QuestionAnswerModel> history,
                                                      std::vector<CloudMessage> cloud,
                                                      std::function<QCoro::Task<std::vector<QuestionAnswerModel>>()> cloudHistory);

    struct State;

private:
    std::shared_ptr<State> state_;
};
