#pragma once

#include "runtime/registered_service.h"
#include "core/models/highlight.h"
#include "runtime/user_data_resettable.h"
#include "features/history/session_history_cloud_ports.h"
#include "features/history/session_history_ports.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <firebase/firestore.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// The labels of a write of the followed session (the write itself is the same for each).
enum class FollowedSessionUpdateSource { Hydration, CloudTick, ExplicitUserAction };
QString followedSessionUpdateSourceText(FollowedSessionUpdateSource source);

// The cloud reads of a followed session.
class FirestoreSyncRepository {
public:
    // Reads the account's regional database; `account` is never null (the follow checks it).
    explicit FirestoreSyncRepository(std::shared_ptr<SessionHistoryAccount> account) : account_(std::move(account)) {}
    using DocumentListener = std::function<void(const firebase::DocumentSnapshot &)>;
    using QueryListener = std::function<void(const firebase::QuerySnapshot &)>;
    using ErrorListener = std::function<void(const firebase::FirestoreException &)>;
    // users/{uid}/sessions/{sessionId}.
    firebase::ListenerRegistration watchSession(const QString &uid, const QString &sessionId, DocumentListener onSnapshot,
                                                ErrorListener onError);
    // Its highlights, oldest first.
    firebase::ListenerRegistration watchHighlights(const QString &uid, const QString &sessionId, QueryListener onSnapshot,
                                                   ErrorListener onError);
    // One highlight per document, in snapshot order. A document that does not read as a highlight
    // is skipped with a warning naming it; none when documents came but not one of them read, so
    // that a snapshot of only bad documents changes nothing shown.
    static std::optional<std::vector<Highlight>> parseHighlights(const std::vector<firebase::DocumentSnapshot> &documents,
                                                                 const QString &sessionFirestoreId);
    // One highlight document; throws std::invalid_argument naming what is wrong.
    static Highlight parseHighlight(const QString &documentId, const firebase::Map &data, const QString &sessionFirestoreId);

private:
    std::shared_ptr<SessionHistoryAccount> account_;
};

// Follows a session that is live on another device of the same user: reads its full data once,
// then listens to its cloud document and its highlights, and publishes what arrives. Nothing is
// written to the cloud; the session store hears of every change so that the list shows it.
class RealtimeSyncService : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(bool isSyncMode READ isSyncMode NOTIFY changed)
    Q_PROPERTY(QString syncSessionId READ syncSessionId NOTIFY changed)
    Q_PROPERTY(bool remoteIsPaused READ remoteIsPaused NOTIFY changed)
public:
    using Json = nlohmann::ordered_json;

    // What the service reaches in its neighbours: the App's (the shell's session history wiring)
    // or a test's twin.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // The store's fullest view of a session (its in-memory list decides the local id);
        // none when neither a row nor a cloud document is found.
        virtual QCoro::Task<std::optional<Json>> hydrate(QString cloudId) = 0;
        // Merges a fresh state of the session into the store's list and current session.
        virtual QCoro::Task<void> applySnapshot(QString cloudId, Json session) = 0;
        // Replaces the in-memory highlights of a session.
        virtual void updateRemoteHighlights(QString sessionCloudId, std::vector<Highlight> highlights) = 0;
        virtual void showWarningToast(QString title, QString description) = 0;
        // The active session and whether it runs on another device; `watch` calls back on changes.
        virtual std::optional<QString> activeSessionId() const = 0;
        virtual bool isRemoteSession() const = 0;
        virtual QMetaObject::Connection watchActiveSession(QObject *context, std::function<void()> changed) = 0;
        // Makes `follower` (or with null nobody) hear the store's updates from the user's own edits.
        virtual void followExplicitUpdates(std::shared_ptr<session_history::ExplicitSessionUpdates> follower) = 0;
    };
    // Both are required (std::invalid_argument otherwise).
    struct Environment {
        std::shared_ptr<SessionHistoryAccount> account;
        std::shared_ptr<Neighbours> neighbours;
    };

    // The App passes its neighbours in (the shell's session history wiring).
    explicit RealtimeSyncService(Environment environment, QObject *parent = nullptr);
    ~RealtimeSyncService() override;

    void onInit() override;
    void onClose() override;
    QCoro::Task<void> resetUserData() override;

    QCoro::Task<void> startFollowing(QString sessionId);
    void forceStopSync();
    bool isSessionBeingSynced(const QString &sessionId) const { return isSyncMode_ && syncSessionId_ == sessionId; }
    std::optional<QString> followingSessionId() const {
        return syncSessionId_.isEmpty() ? std::nullopt : std::optional<QString>(syncSessionId_);
    }
    // Mirrors a saved edit of the followed session into what is shown of it.
    void applyExplicitSessionUpdate(const QString &firestoreId, const Json &update);

    bool isSyncMode() const { return isSyncMode_; }
    QString syncSessionId() const { return syncSessionId_; }
    const std::optional<Json> &fullFollowedSession() const { return fullFollowedSession_; }
    bool remoteIsPaused() const { return remoteIsPaused_; }
    const std::optional<QDateTime> &remotePausedAt() const { return remotePausedAt_; }
    std::chrono::milliseconds remoteTotalPausedTime() const { return remoteTotalPausedTime_; }
    bool isListening() const { return sessionSubscription_.isActive() || highlightsSubscription_.isActive(); }

    // A cloud session document (or some of its fields) under the session views' key names,
    // keeping only values that carry information. A full document without a topic clears it.
    static Json mapRealtimeCloudSession(const QString &firestoreId, const Json &document, bool isFullDocument = false);
    static Json mapRealtimeCloudSession(const QString &firestoreId, const firebase::Map &document, bool isFullDocument = false);
    // False for null, empty text, an empty list and an empty map.
    static bool isMeaningfulCloudValue(const Json &value);

signals:
    void changed();
    void fullFollowedSessionChanged(FollowedSessionUpdateSource source);

private:
    QCoro::Task<void> startSync(QString sessionId);
    bool stillFollowing(quint64 generation, const QString &sessionId) const;
    void listen(const QString &uid, const QString &sessionId, quint64 generation);
    void stopSync();
    void setFullFollowedSession(std::optional<Json> session, FollowedSessionUpdateSource source);
    static Json normalizeHydratedSession(const QString &id, const Json &hydrated);
    static Json mergeSpeakerMapIntoSession(const std::optional<Json> &base, const Json &incoming, bool fromCloud);
    void handleSessionUpdate(const firebase::DocumentSnapshot &snapshot, quint64 generation);
    QCoro::Task<void> updateSessionMetadata(QString id, firebase::Map data, quint64 generation);
    void handleHighlightsUpdate(const firebase::QuerySnapshot &snapshot);
    void handleSyncError(const QString &errorText);
    void onActiveSessionChanged();

    Environment env_;
    FirestoreSyncRepository repository_;
    bool isSyncMode_ = false;
    QString syncSessionId_;
    std::optional<Json> fullFollowedSession_;
    bool remoteIsPaused_ = false;
    std::optional<QDateTime> remotePausedAt_;
    std::chrono::milliseconds remoteTotalPausedTime_{0};
    quint64 syncGeneration_ = 0;
    firebase::ListenerRegistration sessionSubscription_;
    firebase::ListenerRegistration highlightsSubscription_;
    QString lastTranscript_;
    QString lastTempTranscript_;
    QMetaObject::Connection activeSessionWorker_;
    std::optional<QString> lastActiveSessionId_;
    bool lastIsRemote_ = false;
};
