#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

namespace firebase {
class Firestore;
}
struct SessionRecord;

// Queues webhook events of the signed-in user as new documents of the top-level `webhook-events`
// collection of the user's regional database; the cloud side delivers them. An event is queued
// only while cloud sync is on, when one of the user's webhooks (`users/{uid}/webhooks`, array
// `events`) subscribes to it, and, for an event of a session, when the session may go to the cloud.
// Apart from the to-do event no failure reaches the caller: it is logged.
class WebhookEventService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    enum class ExportResult { success, noWebhooksConfigured, cloudSyncDisabled, missingFirestoreId, error };

    // An exported session's topic: local topic id, organisation id (a team topic), topic cloud id.
    struct TopicTuple {
        std::optional<qint64> topicId;
        std::optional<QString> orgId;
        std::optional<QString> topicFirestoreId;
        bool operator==(const TopicTuple &) const = default;
    };

    // What the queue reads of the App: the account, its database and cloud-sync switch, the
    // session upload check, the session's chat and its topic.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual QString currentUid() = 0;                 // empty: nobody signed in
        virtual firebase::Firestore *database() = 0;      // the signed-in user's regional database; null: none
        virtual bool cloudSyncEnabled() = 0;
        // SessionUploadEligibility: whether the session's content may go to the cloud.
        virtual QCoro::Task<bool> mayUpload(QString uid, std::optional<qint64> localId, QString cloudId) = 0;
        // The session's chat: structured exchanges {type, question, answer, timestamp} and "Q:/A:" text.
        virtual QCoro::Task<Json> structuredHistory(std::optional<QString> cloudId, std::optional<qint64> localId) = 0;
        virtual QCoro::Task<std::optional<QString>> historyAsQa(std::optional<QString> cloudId, std::optional<qint64> localId) = 0;
        // The topics: an exported session's topic (from its cloud map, its local map and its stored
        // row; none on failure), and whether an own topic's overview may go out with it.
        virtual QCoro::Task<std::optional<TopicTuple>> exportTopicTuple(Json cloudSession, Json localSession, QString uid) = 0;
        virtual QCoro::Task<bool> mayAttachTopicInsights(Json topicDocument, QString topicId, TopicTuple tuple, QString uid) = 0;
    };

    static constexpr const char *kCollection = "webhook-events";
    static constexpr std::chrono::seconds kSubscriptionCacheLifetime{10};

    // A null `sources` is refused.
    explicit WebhookEventService(std::shared_ptr<Sources> sources, QObject *parent = nullptr);

    QCoro::Task<void> resetUserData() override;
    void invalidateCache();

    // "session.created" for the session map of a session just started (id, title, date, firestore_id).
    QCoro::Task<void> createSessionStartedEvent(Json session);
    // "session.ended" with the whole session; topic data {topicId, topicName, topicInsights?} or none.
    QCoro::Task<void> createSessionEndedEvent(Json session, std::optional<Json> topicData);
    // "session.exported" to the chosen webhooks (none: every subscribed one).
    QCoro::Task<ExportResult> createSessionExportedEvent(Json session, QStringList webhookIds);
    // "highlight.created" for a highlight's snake_case row.
    QCoro::Task<void> createHighlightEvent(Json highlightJson);
    // "suggestion.created" for a shown live suggestion.
    QCoro::Task<void> createSuggestionEvent(std::optional<qint64> localSessionId, QString message, QString cloudSessionId,
                                            QString sessionType, QString suggestionId);
    // "todo.exported": true when queued or when no webhook wants it, false when the session may
    // not upload. Failures are rethrown.
    QCoro::Task<bool> createTodoExportedEvent(bool checkUpload, QString dueDate, QString sessionId, QString todoId, QString text,
                                              QString userId);

    // UTC ISO-8601 text with milliseconds (and microseconds when not zero). Text that does not
    // parse, and anything that is not a time, gives the current time.
    static QString formatTimestamp(const Json &value);
    static QString formatTimestamp(const QDateTime &time, int microsecondsWithinMilli = 0);

private:
    QCoro::Task<bool> shouldSendEvent(QString event);
    QCoro::Task<bool> hasSubscribedWebhook(QString uid, QString event);
    QCoro::Task<bool> mayUploadSession(QString uid, std::optional<QString> cloudId, std::optional<Json> localId);
    QCoro::Task<void> queue(QString event, Json data, QString userId, std::optional<QStringList> targets = std::nullopt);
    QCoro::Task<Json> sessionHighlights(QString uid, std::optional<QString> cloudId, std::optional<qint64> localId);
    QCoro::Task<void> runSessionEnded(SessionRecord session, std::optional<Json> topicData);

    // Whether the signed-in account is no longer `uid`.
    bool accountChangedFrom(const QString &uid) const;

    std::shared_ptr<Sources> sources_;
    // The subscription answers of one account; a lookup started before the last reset is not kept.
    std::map<QString, bool> subscriptionCache_;
    std::optional<QDateTime> subscriptionCacheTime_;
    QString subscriptionCacheUid_;
    quint64 cacheGeneration_ = 0;
};
