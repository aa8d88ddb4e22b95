#pragma once

#include "features/sessions/session_list_busy.h"
#include "features/sessions/session_list_ports.h"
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
class SessionBulkRuns;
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

    using Deletion = session_list::Deletion;
    using ToastKind = session_list::ToastKind;
    using TopicWrite = session_list::TopicWrite;
    using Confirmation = session_list::Confirmation;
    // Everything the actions read and drive of the App. The App's is made by the shell; tests
    // script their own.
    using Sources = session_list::Sources;
    struct Environment {
        explicit Environment(std::shared_ptr<Sources> sources) : sources(std::move(sources)) {}
        std::shared_ptr<Sources> sources;
    };
    // The App's services (defined with the shell's wiring).
    static Environment appEnvironment();
    static SessionListActions *create(QQmlEngine *, QJSEngine *);

    explicit SessionListActions(QObject *parent = nullptr);
    explicit SessionListActions(Environment environment, QObject *parent = nullptr);

    bool busy() const { return busy_->busy(); }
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
    topics::TopicAssignmentPort *topicPort() const { return src().topics(); }
    void toast(ToastKind kind, const QString &title, const QString &text) const;
    void showProgress(const QString &text) const;
    void closeProgress() const;
    QCoro::Task<bool> confirm(Confirmation confirmation) const;
    QCoro::Task<void> safeUpdateTopicStats(qint64 topicId);
    static QStringList selectedIdsOf(QObject *screen);
    // A tile's session map as the store holds it (its ids integers again after their trip through QML).
    Json tileSession(const QVariantMap &session) const;
    static void exitMultiSelect(QPointer<QObject> screen);

    Sources &src() const { return *env_.sources; }
    Environment env_;
    SessionListBusy *busy_ = nullptr;  // owned
    SessionBulkRuns *bulk_ = nullptr;  // owned
    int topicsRevision_ = 0;
};
