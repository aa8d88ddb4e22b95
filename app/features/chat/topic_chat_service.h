#pragma once

// Saves a topic's chat items, locally in `topic_chat_items` and (with cloud sync on, for questions
// and for answers marked uploadable) as cloud documents under the topic, and watches a topic's chat
// as one list merged from its local rows and its cloud documents.
#include "features/chat/ports.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <firebase/firestore.h>
#include <qcoro/qcorotask.h>

namespace SQLite {
class Database;
}
class SessionHistoryAccount;

// One watch of a topic's chat: `listed` with the whole list (newest first) on every change;
// `failed` once when the cloud stream fails, `ended` once when the watch stops on its own.
class TopicChatWatch : public QObject {
    Q_OBJECT
public:
    explicit TopicChatWatch(QObject *parent = nullptr) : QObject(parent) { }
    ~TopicChatWatch() override { registration_.remove(); }
    // Begins the watch; connect to the signals first.
    void start();
    bool isActive() const { return active_; }

signals:
    void listed(const std::vector<TopicChatItem> &items);
    void failed(const QString &error);
    void ended();

private:
    friend class TopicChatService;
    void finish();
    std::function<void()> starter_;
    firebase::ListenerRegistration registration_;
    bool active_ = true;
};

class TopicChatService : public QObject {
    Q_OBJECT
public:
    struct Environment {
        // The one SQLite database (the session history store's handle).
        std::function<QCoro::Task<SQLite::Database *>()> database;
        // The signed-in account and its regional cloud database.
        std::shared_ptr<SessionHistoryAccount> account;
        // The cloud-sync switch; empty: off.
        std::function<bool()> cloudSyncEnabled;
        // A new UUID v4.
        std::function<QString()> newId;
    };

    explicit TopicChatService(Environment environment, QObject *parent = nullptr) : QObject(parent), env_(std::move(environment)) { }

    // Saves one item and gives it back as saved (id, local row id and cloud id filled as far as the
    // saves went). Throws when nobody is signed in, when another account signed in before the cloud
    // write ("User changed. Cannot save chat item.", nothing goes to the cloud) and on every storage
    // failure; a local row written before a failed cloud write stays. Throws, keeping nothing of the
    // item, when its topic's row is gone before the local save or once the cloud write is done.
    QCoro::Task<TopicChatItem> saveChatItem(TopicChatItem item);
    // The topic's chat; either id may be absent.
    std::unique_ptr<TopicChatWatch> watchChatHistory(std::optional<qint64> topicId, std::optional<QString> topicFirestoreId);

private:
    QCoro::Task<std::vector<TopicChatItem>> readLocalItems(qint64 topicId);
    QCoro::Task<void> runWatch(QPointer<TopicChatWatch> watch, std::optional<qint64> topicId, std::optional<QString> topicFirestoreId);
    // Writes the item's row while its topic's row exists; answers whether it did.
    static bool writeRow(SQLite::Database &db, TopicChatItem &item);

    Environment env_;
};
