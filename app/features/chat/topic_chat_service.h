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
    // What the store reads of the App.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The one SQLite database (the session history store's handle); null when it is not open.
        virtual QCoro::Task<SQLite::Database *> database() = 0;
        // The cloud-sync switch.
        virtual bool cloudSyncEnabled() = 0;
        // A new UUID v4.
        virtual QString newId() = 0;
    };

    // `account`: the signed-in account and its regional cloud database (none: nobody signed in).
    // `sources` must not be null (std::invalid_argument).
    TopicChatService(std::shared_ptr<Sources> sources, std::shared_ptr<SessionHistoryAccount> account, QObject *parent = nullptr);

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

    std::shared_ptr<Sources> sources_;
    std::shared_ptr<SessionHistoryAccount> account_;
};
