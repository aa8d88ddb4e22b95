#pragma once

#include "features/topics/ports.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class QQmlEngine;
class QJSEngine;

// The actions of the session list: deleting a session from its tile, the bulk operations over the
// ticked sessions (assign to a topic, remove the topic, delete), filing one session under a topic
// (its badge, its swipe, the live session's badge), and clearing a paused session. Bulk operations
// work on a snapshot of the identifiers they are given, one session after another; a session that
// fails is skipped and counted as not done, so that the closing toast tells the true count.
// The QML singleton SessionListActions; tests build it over a scripted environment.
class SessionListActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // A bulk operation, a deletion or a clearing runs.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // Whether topics can be assigned (a topic source exists); without one the list offers no
    // topic actions.
    Q_PROPERTY(bool topicActionsAvailable READ topicActionsAvailable CONSTANT)
    // Moves on whenever the topics or the sessions change, so that the tiles' topic chips read
    // them again.
    Q_PROPERTY(int topicsRevision READ topicsRevision NOTIFY topicsChanged)
public:
    using Json = nlohmann::ordered_json;
    using Topic = topics::AssignableTopic;

    // What became of one deletion in the store. `failed` was already reported by the store's toast.
    enum class Deletion { deleted, notFound, failed, signedOut };
    enum class ToastKind { success, warning, error };

    // The topic fields of one session write; with all none the topic is removed.
    struct TopicWrite {
        std::optional<qint64> topicId;
        std::optional<QString> topicFirestoreId;
        std::optional<QString> topicOrgId;
        bool teamTopicUploadConfirmed = false;
    };

    struct Confirmation {
        QString title;
        QString text;
        QString confirmLabel;
        QString cancelLabel;
        bool destructive = true;
    };

    // Everything the actions read and drive of the App. The App's is made by the shell; tests
    // script their own.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The store's loaded sessions (read in place), and those that pass the filter in force.
        virtual const std::vector<Json> &sessions() = 0;
        virtual std::vector<Json> visibleSessions() = 0;
        // The store's write of a session's topic (the write target: the cloud id as text, or the
        // local id); a failure reaches the caller.
        virtual QCoro::Task<void> writeSessionTopic(QVariant target, TopicWrite write) = 0;
        // Clears the session's topic suggestion only.
        virtual QCoro::Task<void> dismissTopicSuggestion(QVariant target) = 0;
        // The store's deletions; one outcome per local id, in order.
        virtual QCoro::Task<std::vector<Deletion>> deleteLocalSessions(std::vector<qint64> localIds, std::optional<bool> deleteAudioOverride,
                                                                       bool skipAudioPrompt) = 0;
        // Whether the recordings of these sessions should go too (asked once).
        virtual QCoro::Task<bool> resolveDeleteAudioPreference(std::vector<qint64> localIds) = 0;
        virtual QCoro::Task<Deletion> deleteCloudOnlySession(QString cloudId) = 0;
        virtual QCoro::Task<void> loadSessions() = 0;
        // The session followed live from another device.
        virtual bool isSessionBeingSynced(QString cloudId) = 0;
        virtual void forceStopSync() = 0;
        // The account's active session (its cloud id) and its clearing, not awaited.
        virtual std::optional<QString> activeSessionId() = 0;
        virtual void forceClearActiveSession() = 0;
        // The session running on this device (the store's current session) and its topic move.
        virtual std::optional<Json> currentSession() = 0;
        virtual QCoro::Task<void> updateActiveSessionTopicDetails(std::optional<qint64> topicId, std::optional<QString> topicFirestoreId,
                                                                  std::optional<QString> topicOrgId) = 0;
        // The live transcript the speech engine has written so far.
        virtual QString liveTranscript() = 0;
        virtual QCoro::Task<void> clearPausedSession() = 0;
        // Whether a session of this device is paused now.
        virtual bool hasPausedSession() = 0;
        // The topics; none while no topic source exists.
        virtual topics::TopicAssignmentPort *topics() = 0;
        // The alert dialog: true only for the confirming button.
        virtual QCoro::Task<bool> confirm(Confirmation confirmation) = 0;
        // The modal progress dialog (not dismissible).
        virtual void showProgress(QString text) = 0;
        virtual void closeProgress() = 0;
        virtual void toast(ToastKind kind, QString title, QString text) = 0;
        // Calls `changed` whenever the topics change (names, colours, the list itself) or the
        // sessions do (their filing).
        virtual QMetaObject::Connection watchTopics(QObject *context, std::function<void()> changed) = 0;
    };
    struct Environment {
        explicit Environment(std::shared_ptr<Sources> sources) : sources(std::move(sources)) {}
        std::shared_ptr<Sources> sources;
    };
    // The App's services (defined with the shell's wiring).
    static Environment appEnvironment();
    static SessionListActions *create(QQmlEngine *, QJSEngine *);

    explicit SessionListActions(QObject *parent = nullptr);
    explicit SessionListActions(Environment environment, QObject *parent = nullptr);

    bool busy() const { return busy_ > 0; }
    bool topicActionsAvailable() const { return topicPort() != nullptr; }
    int topicsRevision() const { return topicsRevision_; }

    // ---- from QML
    // The tile's swipe-left "Delete": confirms, deletes, and reports sessionDeletionFinished.
    Q_INVOKABLE void deleteSessionFromList(const QVariantMap &session);
    // A long press on a tile: enters multi-select mode with the session ticked, or leaves it.
    // `screen` is the sessions screen controller (isMultiSelectMode, enterMultiSelect, exitMultiSelect).
    Q_INVOKABLE void toggleMultiSelectFromTile(QObject *screen, const QVariantMap &session);
    // Ticks every session that passes the filter, or unticks all when as many are ticked already.
    Q_INVOKABLE void selectAllSessions(QObject *screen);
    // The bulk operations over the screen's ticked sessions (selectedSessionIds); a completed run
    // leaves multi-select mode (exitMultiSelect), a run that fails as a whole keeps it.
    Q_INVOKABLE void bulkAssignTopic(QObject *screen);
    Q_INVOKABLE void bulkRemoveTopic(QObject *screen);
    Q_INVOKABLE void bulkDeleteSessions(QObject *screen);
    // The tile's swipe-right: the assignment dialog for one session.
    Q_INVOKABLE void assignTopicFromSwipe(const QVariantMap &session);
    // The session actions menu's "Clear Paused Session".
    Q_INVOKABLE void clearPausedSession();

    // ---- a tile's topic chip (`session` is the tile's session map; `isCurrent` marks the
    // session running on this device, whose changes go to the live session)
    // The chip's rows of the assignable topics, and the key of the row the session is filed under.
    Q_INVOKABLE QVariantList topicRows() const;
    Q_INVOKABLE QString topicKeyOf(const QVariantMap &session) const;
    // The name of the own topic the recap suggested for this unfiled session; "" when none.
    Q_INVOKABLE QString suggestedTopicName(const QVariantMap &session, bool isCurrent) const;
    // A row of the chip ("" is "No topic") files the session under it.
    Q_INVOKABLE void chooseTopicFromTile(const QVariantMap &session, const QString &key, bool isCurrent);
    Q_INVOKABLE void createTopicFromTile(const QVariantMap &session, bool fromSession, bool isCurrent);
    Q_INVOKABLE void viewTopicFromTile(const QVariantMap &session);
    Q_INVOKABLE void acceptSuggestionFromTile(const QVariantMap &session, bool isCurrent);
    Q_INVOKABLE void dismissSuggestionFromTile(const QVariantMap &session);

    // ---- the live tile's topic chip (the session running on this device)
    // Whether the chip shows: topics can be assigned and a live session is set.
    Q_INVOKABLE bool liveTopicShown() const;
    Q_INVOKABLE QString liveTopicKey() const;
    // The session being recorded as a session map (empty when none), for the chip's team-topic rule.
    Q_INVOKABLE QVariantMap liveTopicSession() const;
    // A row of the chip ("" is "No topic") moves the live session to it.
    Q_INVOKABLE void chooseLiveTopic(const QString &key);
    Q_INVOKABLE void createLiveTopic(bool fromSession);
    Q_INVOKABLE void viewLiveTopic();

    // ---- the flows (awaitable for tests and C++ callers)
    // True when the session was deleted (its tile goes), false when cancelled or failed.
    QCoro::Task<bool> confirmDeleteSession(Json session);
    // True when the run completed (also with partial success): the selection is to be cleared.
    // `screen`: the list screen that asked (its team-topic preparation ends with it); this object when none.
    QCoro::Task<bool> runBulkAssignTopic(QStringList identifiers, std::function<void()> onConfirmedComplete = {},
                                         const QObject *screen = nullptr);
    QCoro::Task<bool> runBulkRemoveTopic(QStringList identifiers);
    QCoro::Task<bool> runBulkDelete(QStringList identifiers);
    // A stored session's badge choice (none: "No topic"); isLive routes to the live session.
    QCoro::Task<void> assignTopicToSessionDirect(Json session, std::optional<Topic> topic, bool isLive, bool created = false,
                                                 bool teamTopicUploadConfirmed = false);
    QCoro::Task<void> assignTopicToLiveSession(std::optional<Topic> topic, bool created = false);
    // The swipe-right dialog path.
    QCoro::Task<void> assignTopicToSession(Json session);
    QCoro::Task<void> handleCreateNewTopicForSession(Json session, bool isLive, bool fromSession = false);
    // The live tile's creation entries: the plain dialog named after the session's calendar event,
    // or the draft from what has been transcribed so far; the created topic becomes the live
    // session's.
    QCoro::Task<void> handleCreateNewTopicForLiveSession(bool fromSession);
    QCoro::Task<void> dismissTopicSuggestion(Json session);
    QCoro::Task<void> runClearPausedSession();

    // ---- identifiers
    // The write target: the non-empty cloud id text, else the local id (an integer, or numeric
    // text, or without an id the identifier as a number); throws "Invalid session identifier: x".
    static QVariant writeTarget(const Json &session);
    // The local id as the deletions read it: an integer `id`, numeric text, or without an `id`
    // the identifier as a number; none otherwise.
    static std::optional<qint64> localIdOf(const Json &session);
    std::optional<Json> findSessionByIdentifier(const QString &identifier) const;

signals:
    void busyChanged();
    void topicsChanged();
    // After deleteSessionFromList: whether the session with this identifier was deleted.
    void sessionDeletionFinished(const QString &identifier, bool deleted);

private:
    class BusyScope;
    topics::TopicAssignmentPort *topicPort() const { return src().topics(); }
    void toast(ToastKind kind, const QString &title, const QString &text) const;
    void showProgress(const QString &text) const;
    void closeProgress() const;
    QCoro::Task<bool> confirm(Confirmation confirmation) const;
    QCoro::Task<void> safeUpdateTopicStats(qint64 topicId);
    void stopFollowingAny(const QStringList &ids);
    static QStringList selectedIdsOf(QObject *screen);
    // A tile's session map as the store holds it (its ids integers again after their trip through QML).
    Json tileSession(const QVariantMap &session) const;
    static void exitMultiSelect(QPointer<QObject> screen);

    Sources &src() const { return *env_.sources; }
    Environment env_;
    int busy_ = 0;
    int topicsRevision_ = 0;
};
