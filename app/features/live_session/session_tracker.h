#pragma once

// The cloud copy of the live session: its document `users/{uid}/sessions/{id}` from start to end
// with a 30-second refresh that other devices read as a heartbeat, the end of every pause, the
// marks on the user document that tell the user's other devices about it, and the byte-limited
// transcript writes with their per-session write circuit.
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "firebase/value.h"
#include "runtime/user_data_resettable.h"
#include "features/history/ports.h"
#include "features/live_session/transcript_write_circuit.h"

class ClockTimer;
namespace firebase {
class Firestore;
}
namespace SQLite {
class Database;
}

// This installation's identity as the user's other devices see it.
class SessionDeviceIdentity {
public:
    virtual ~SessionDeviceIdentity() = default;
    // The installation id; fails when it can neither be read nor made.
    virtual QCoro::Task<QString> getDeviceId() = 0;
    // The device label shown to the user's other devices (the computer's name).
    virtual QCoro::Task<QString> getDeviceType() = 0;
    // The installation id once getDeviceId has run in this process; none before.
    virtual std::optional<QString> cachedDeviceId() const = 0;
};

// A topic as the session start touches it.
struct SessionTopicRef {
    std::optional<qint64> localId;
    QString cloudId;
    QString syncDocumentId;
};

// The user's topics, for the session start's touch of its topic.
class SessionTopicDirectory {
public:
    virtual ~SessionTopicDirectory() = default;
    virtual std::vector<SessionTopicRef> topics() const = 0;
    virtual QCoro::Task<void> updateTopic(SessionTopicRef topic, QDateTime forceUpdatedAt) = 0;
    virtual QCoro::Task<void> updateTopicStats(qint64 localTopicId, bool clearOverview) = 0;
};

// What the tracker asks of the App besides its ports: the package version, the upload decision of
// a saved session and the local session database, the record of a started session's AI route and
// the session photos' binding to the capturing session.
class SessionTrackerNeighbours {
public:
    virtual ~SessionTrackerNeighbours() = default;
    // "version+build"; fails when the package information cannot be read.
    virtual QCoro::Task<QString> appVersion() = 0;
    // Whether one saved session's content may go to the cloud (false on any failure).
    virtual QCoro::Task<bool> mayUpload(QString uid, QString firestoreId) = 0;
    // Starts recording the session's AI route; logs its own failures.
    virtual void recordSessionLlmIntent(QString sessionId, QString uid) = 0;
    // Binds the session photo service to the capturing session (none unbinds).
    virtual void bindSessionPhotos(std::optional<QString> sessionId) = 0;
    // The local session database for the full upload's row read; none while there is none.
    virtual SQLite::Database *localDatabase() = 0;
};

// What the tracker reaches in neighbouring services. `neighbours` is required (a tracker made
// without it is refused with std::invalid_argument); the other members may be left empty.
struct SessionTrackerEnvironment {
    std::shared_ptr<SessionHistoryAccount> account;
    std::shared_ptr<SessionHistoryCloudSyncSwitch> cloudSync;
    std::shared_ptr<SessionHistoryKeptBackEdits> keptBackEdits;
    std::shared_ptr<SessionDeviceIdentity> device;
    std::shared_ptr<SessionTopicDirectory> topics;  // optional
    std::shared_ptr<SessionTrackerNeighbours> neighbours;
};

class SessionTracker : public QObject, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
public:
    using Json = nlohmann::ordered_json;

    static constexpr qint64 kFieldLimitBytes = TranscriptWriteCircuit::kFieldLimitBytes;
    static constexpr qint64 kCombinedLimitBytes = TranscriptWriteCircuit::kCombinedLimitBytes;
    static constexpr std::chrono::seconds kUpdateInterval{30};

    // What a session start passes; every member optional.
    struct StartInputs {
        std::optional<QString> customSessionTypeId;
        std::optional<firebase::Map> customSessionTypeSnapshot;  // cloud form of the snapshot
        std::optional<QString> plannedNotes;
        std::optional<QString> plannedTitle;
        std::optional<firebase::Map> contextSnapshotFields;  // fields added to the document
        std::optional<QString> sessionType;
        std::optional<QString> topicId;  // a cloud id, or "local_" and a local id
        std::optional<QString> topicOrgId;
        std::optional<QString> transcriptSource;
    };

    // A finished session's full result for its cloud document; all optional but the id and the
    // duration.
    struct FullSessionUpload {
        QString firestoreId;
        qint64 duration = 0;  // minutes
        std::optional<QString> conversations;
        std::optional<QString> customSessionTypeId;
        std::optional<firebase::Map> customSessionTypeSnapshot;
        std::optional<QString> recap;
        std::optional<firebase::Map> sessionContextSnapshot;
        std::optional<QString> sessionType;
        std::optional<QString> title;
        std::optional<QString> transcript;
        std::optional<QString> userTodos;
        std::optional<QString> meetingMinutes;
        std::optional<firebase::Map> speakerMap;  // cloud form
        std::optional<Json> transcriptSegments;   // list of turn maps
    };

    explicit SessionTracker(SessionTrackerEnvironment environment, QObject *parent = nullptr);
    ~SessionTracker() override;

    // The live session's cloud id, made when there is none (nothing is written). Needs a
    // signed-in user.
    QString getSessionId();
    void prepareSessionId(bool admission);
    std::optional<bool> capturedUploadAdmission(const QString &uid, const QString &sessionId) const;
    QCoro::Task<void> startSession(StartInputs inputs);
    void markPaused(QDateTime at);
    QCoro::Task<void> setPausedState();
    QCoro::Task<void> endSession();
    // Ends the cloud document of a session that an earlier run left live (it was killed while it
    // recorded): the end values with the duration its recording holds, and the user's marks of it
    // cleared where they still name it, whatever the sync setting (a start with sync off writes
    // the metadata document and the start lock too); stops quietly when the signed-in account
    // changes meanwhile. Never fails towards the caller; every stop is logged.
    QCoro::Task<void> endSessionLeftByGoneRun(QString sessionId, std::chrono::seconds recorded);
    QCoro::Task<void> resetUserData() override;

    // Live transcript writes.
    QCoro::Task<void> updateTranscript(QString text, bool notFinal);
    QCoro::Task<void> replaceLiveTranscript(QString sessionId, QString text);
    // `segments` is a list of turn maps; `speakerMap` the speaker map's cloud form.
    QCoro::Task<void> updateTranscriptSegments(Json segments, QString sessionId, firebase::Map speakerMap);
    bool shouldSkipCloudTranscriptWrite(const QString &sessionId, const std::optional<QString> &transcript,
                                        const std::optional<Json> &segments, const QString &uid);
    bool hasTranscriptSyncError(const QString &sessionId, const QString &uid) const;
    void setTranscriptCircuitEngineId(const QString &engineKind);

    // Writes a finished session's full result (creating the document from its local row when it is
    // missing). Never fails towards the caller; every stop is logged.
    QCoro::Task<void> syncSpecificSessionToFirestore(FullSessionUpload upload);
    // A JSON object in the document's map form (none of its values is dropped).
    static firebase::Map documentMap(const Json &object);

    QString currentSessionId() const { return currentSessionId_; }
    std::optional<QDateTime> sessionStartTime() const { return sessionStartTime_; }
    bool isPaused() const { return isPaused_; }
    std::optional<QDateTime> pausedAt() const { return pausedAt_; }
    std::chrono::milliseconds totalPausedTime() const { return totalPausedTime_; }
    bool startLockHeld() const { return startLockHeld_; }
    bool isUpdateTimerRunning() const;

    static QString platformName() { return QStringLiteral("macOS"); }

signals:
    void isPausedChanged();

private:
    struct PauseCopy {
        bool isPaused = false;
        std::optional<QDateTime> pausedAt;
        std::chrono::milliseconds pausedTotal{0};
    };

    QString uid() const;
    firebase::Firestore *database() const;
    bool cloudSyncOn() const;
    void setPaused(bool paused);
    void startUpdateTimer();
    void stopUpdateTimer();
    void bindPhotos(std::optional<QString> sessionId);

    QCoro::Task<void> updateSession();
    static QCoro::Task<void> updateSessionFor(firebase::Firestore *db, PauseCopy pause, QString sessionId,
                                              QDateTime startTime, QString uid);
    QCoro::Task<void> updateUserActiveSession(std::optional<QString> sessionId);
    QCoro::Task<void> updateSessionStartLock(QString uid, std::optional<QString> sessionId);
    QCoro::Task<void> touchTopic(QString topicId);
    void recordInitialEdits(const QString &uid, const QString &sessionId, const std::optional<QString> &title,
                            const std::optional<QString> &notes, firebase::Firestore *regional);

    QCoro::Task<bool> mayUploadSessionContent(QString uid, QString sessionId);

    SessionTrackerEnvironment env_;
    QString currentSessionId_;
    std::optional<QDateTime> sessionStartTime_;
    ClockTimer *updateTimer_ = nullptr;
    std::optional<QString> deviceId_, appVersion_, appPlatform_;
    bool isPaused_ = false;
    std::optional<QDateTime> pausedAt_;
    std::chrono::milliseconds totalPausedTime_{0};
    bool sessionIdPrepared_ = false;
    bool startLockHeld_ = false;
    std::map<std::pair<QString, QString>, bool> uploadAdmissions_;
    TranscriptWriteCircuit circuit_;
};
