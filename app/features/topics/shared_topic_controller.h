#pragma once

// The one holder of the signed-in member's team topics: whether they are available, the
// organisation's list (kept current by reloads, at most one running and one waiting), clean-up
// after topics that vanished, each topic's private overview and chat, the people last read, the
// session-context choices the server confirmed, and when the one-time notice is due. Every
// operation captures the account generation (and, per topic, the topic generation) before it
// waits and drops its result when either moved.
#include "features/topics/shared_topic_ports.h"
#include "features/topics/shared_topic_service.h"

#include "runtime/shared_task.h"
#include "runtime/user_data_resettable.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

class SharedTopicController : public QObject, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY loadFailedChanged)
    Q_PROPERTY(bool available READ available NOTIFY accessChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY accessChanged)
    Q_PROPERTY(QString pendingBuildNoticeUid READ pendingBuildNoticeUidText NOTIFY pendingBuildNoticeUidChanged)
    Q_PROPERTY(int topicCount READ topicCount NOTIFY topicsChanged)

public:
    // Where the member's standing comes from.
    class AccessSource {
    public:
        virtual ~AccessSource() = default;
        // The member's standing now, from the sign-in state, the team policy and the
        // cloud-sync switch; "no access" when any is missing. `forceRefresh` reads the role afresh.
        virtual QCoro::Task<SharedTopicAccess> resolveAccess(bool forceRefresh) = 0;
    };

    struct OverviewEntry {
        std::optional<QStringList> sessionKeys;
        QString text;
        QDateTime updatedAt;
        bool operator==(const OverviewEntry &) const = default;
    };
    struct SessionChoice {
        QDateTime changedAt;
        bool value = true;
    };

    // A null `access` is refused (std::invalid_argument).
    SharedTopicController(std::unique_ptr<SharedTopicService> service, std::shared_ptr<AccessSource> access, QObject *parent = nullptr);
    ~SharedTopicController() override;

    SharedTopicService &service() { return *service_; }

    // ---- observables
    const SharedTopicAccess &access() const { return access_; }
    const std::vector<SharedTopic> &topics() const { return topics_; }
    bool loading() const { return loading_; }
    bool loadFailed() const { return loadFailed_; }
    bool available() const { return access_.available(); }
    bool canAdd() const { return access_.canAdd(); }
    int topicCount() const { return int(topics_.size()); }
    const std::optional<SharedTopic> &selectedTopic() const { return selectedTopic_; }
    void setSelectedTopic(std::optional<SharedTopic> topic);
    const std::optional<QString> &pendingBuildNoticeUid() const { return pendingBuildNoticeUid_; }
    QString pendingBuildNoticeUidText() const { return pendingBuildNoticeUid_.value_or(QString()); }
    const std::map<QString, SessionChoice> &sessionChoices() const { return sessionChoices_; }
    const std::map<QString, OverviewEntry> &overviews() const { return overviews_; }
    const std::map<QString, SharedTopicPeople> &people() const { return people_; }
    quint64 accountGeneration() const { return accountGeneration_; }
    std::optional<SharedTopic> topicById(const QString &topicId) const;

    // The topic actions' edits of the list: take every entry of a topic out (the index of the
    // first, none when it was not listed), put one back at an index (clamped; nothing when the list
    // holds it again), or replace the entries of its id.
    std::optional<std::size_t> takeTopic(const QString &topicId);
    void restoreTopic(SharedTopic topic, std::size_t index);
    void replaceTopic(const SharedTopic &topic);
    // A listing of the topic's sessions found it changed later than listed: every entry of it (and
    // the selected one) that is older carries that time.
    void noteLaterUpdatedAt(const QString &topicId, const QDateTime &updatedAt);

    // ---- life cycle
    // Follows the account signed in as `uid` (empty: nobody) and loads with the role read afresh.
    void start(const QString &uid);
    // Signed in as `uid` now (empty: nobody): another uid than the last resets before it reloads.
    void onSignedInUserChanged(const QString &uid);
    Q_INVOKABLE void onRegionalServiceReady();
    QCoro::Task<void> resetUserData() override;
    // Completes when this reload, or the queued one it joined, is done; never fails.
    QCoro::Task<void> reload(bool forceRefresh = false);

    // ---- per topic
    quint64 topicGeneration(const QString &topicId) const;
    // The callback runs once when the topic vanishes or the content is cleared; the answer takes
    // it out again.
    std::function<void()> onTopicPruned(const QString &topicId, std::function<void()> callback);
    const std::vector<TopicChatItem> &chatItems(const QString &topicId);
    QCoro::Task<void> loadPrivateState(QString topicId);
    // Lists the item at once, then writes it to the member's tree (complete once the server has
    // it, after the topic's earlier writes); listed as not sent until the write succeeded, and
    // left so when it failed (the failure passes on).
    QCoro::Task<void> persistChat(QString topicId, TopicChatItem item, quint64 generation);
    QCoro::Task<void> saveOverview(QString topicId, QString text, QDateTime updatedAt, quint64 generation,
                                   std::optional<QStringList> sessionKeys);
    QCoro::Task<SharedTopicContext> context(QString topicId, quint64 generation);
    QCoro::Task<std::optional<SharedTopicContext>> sessionContext(QString orgId, QString sessionId, QString topicId, QString uid);
    SessionChoice effectiveSessionChoice(const QString &orgId, const QString &topicId, bool value,
                                         const std::optional<QDateTime> &changedAt) const;
    QCoro::Task<void> setUseOtherSessions(QString orgId, QString topicId, bool value);
    QCoro::Task<SharedTopicPeople> getAccess(std::optional<QString> topicId, std::optional<QString> orgId = std::nullopt);
    QCoro::Task<void> manageAccess(std::optional<QString> topicId, QString op, std::optional<QString> mode = std::nullopt,
                                   std::optional<QString> orgId = std::nullopt, std::optional<QString> uid = std::nullopt,
                                   std::optional<QStringList> uids = std::nullopt);

    // ---- account level
    using AsyncAnswer = std::function<QCoro::Task<bool>()>;
    QCoro::Task<bool> prepareSelection(AsyncAnswer confirmSharingNotice, AsyncAnswer enableCloudSync);
    QCoro::Task<bool> ensureBuildNoticeSeen(QString uid);
    QCoro::Task<void> acknowledgeBuildNotice(QString uid);

    // Stale-operation failures.
    static constexpr const char *kUnavailable = "Shared Topic unavailable";
    static constexpr const char *kAccountChanged = "Account changed";
    static constexpr const char *kNotConfirmed = "Shared Topic choice was not confirmed";

signals:
    void accessChanged();
    void topicsChanged();
    void loadingChanged();
    void loadFailedChanged();
    void selectedTopicChanged();
    void pendingBuildNoticeUidChanged();
    void sessionChoicesChanged();
    void overviewsChanged();
    void peopleChanged();
    void chatItemsChanged(const QString &topicId);
    void topicGenerationsChanged();

private:
    QCoro::Task<void> switchAccount();
    QCoro::Task<void> runReload(bool forceRefresh, quint64 runId);
    QCoro::Task<void> queuedReload(bool forceRefresh, SharedTask<void> running);
    QCoro::Task<void> doReload(bool forceRefresh);
    QCoro::Task<bool> readBuildNotice(QString uid, quint64 generation);
    QCoro::Task<void> writePrivate(QString topicId, std::function<QCoro::Task<void>()> write);
    QCoro::Task<void> chainedWrite(QString topicId, quint64 writeId, SharedTask<void> previous,
                                   std::function<QCoro::Task<void>()> write);
    void clearContent();
    void setLoading(bool value);
    void setLoadFailed(bool value);
    void setPendingBuildNoticeUid(std::optional<QString> uid);
    void runPruneCallbacks(const QString &topicId);
    bool isPrivateWriteAllowed(const QString &topicId, quint64 generation) const;

    std::unique_ptr<SharedTopicService> service_;
    std::shared_ptr<AccessSource> accessSource_;

    SharedTopicAccess access_;
    std::vector<SharedTopic> topics_;
    bool loading_ = false;
    bool loadFailed_ = false;
    std::optional<SharedTopic> selectedTopic_;
    std::optional<QString> pendingBuildNoticeUid_;
    bool buildNoticeAcknowledged_ = false;
    SharedTask<bool> buildNoticeRead_;
    std::map<QString, SessionChoice> sessionChoices_;
    std::map<QString, OverviewEntry> overviews_;
    quint64 accountGeneration_ = 0;
    std::map<QString, std::vector<TopicChatItem>> chatItemsByTopic_;
    std::map<QString, SharedTopicPeople> people_;
    std::map<QString, quint64> topicGenerations_;
    std::map<QString, std::map<quint64, std::function<void()>>> pruneCallbacks_;
    quint64 nextCallbackId_ = 0;
    struct RunningWrite {
        quint64 id = 0;
        SharedTask<void> task;
    };
    std::map<QString, RunningWrite> privateWrites_;
    quint64 nextWriteId_ = 0;
    std::set<QString> prunedTopicIds_;
    std::set<QString> knownTopicIds_;
    SharedTask<void> reloadRunning_;
    quint64 reloadRunningId_ = 0;
    quint64 nextReloadId_ = 0;
    SharedTask<void> reloadQueued_;
    std::optional<QString> watchedUid_;
};
