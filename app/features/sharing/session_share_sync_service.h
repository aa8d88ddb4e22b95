#pragma once

#include <QObject>
#include <QString>

#include <firebase/firestore.h>
#include <firebase/value.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "runtime/shared_task.h"

// The outcome of uploading one session for sharing: success, or a failure key
// ("shareSync.notAuthenticated", "shareSync.missingIdentifiers", "shareSync.failedToLoadSession",
// "shareSync.syncFailure").
struct SessionShareSyncResult {
    bool success = false;
    QString errorKey;
    static SessionShareSyncResult ok() { return {true, {}}; }
    static SessionShareSyncResult failure(QString key) { return {false, std::move(key)}; }
};

// Uploads one session once into the user's regional database so that it can be shared: the
// document is marked as uploaded for sharing, not as synced, and the user's other sessions are not
// touched. The session being recorded (here, or as the account's active session) is never
// uploaded. Two requests for the same ids share one upload. Main thread only.
class SessionShareSyncService : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    // What the upload reads in the App (the shell's sharing wiring) or a test's twin.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual QString currentUid() const = 0;
        // The full saved session; none when it cannot be found.
        virtual QCoro::Task<std::optional<Json>> fullSession(std::optional<qint64> localId, std::optional<QString> cloudId) = 0;
        // The local session row (its topic fields); none when missing.
        virtual QCoro::Task<std::optional<Json>> localSession(qint64 localId) = 0;
        // Whether this device is recording the session with this cloud id.
        virtual bool isRecordingHere(const QString &cloudId) const = 0;
        // The chat of the session: its finished exchanges as "Q:"/"A:" text, and as structured maps.
        virtual QCoro::Task<std::optional<QString>> chatText(QString cloudId, std::optional<qint64> localId) = 0;
        virtual QCoro::Task<std::vector<Json>> structuredChat(QString cloudId, std::optional<qint64> localId) = 0;
        // The user's regional database; none while it is not ready.
        virtual firebase::Firestore *regionalDatabase() = 0;
    };

    // A null `sources` is refused (std::invalid_argument).
    explicit SessionShareSyncService(std::shared_ptr<Sources> sources, QObject *parent = nullptr);

    QCoro::Task<SessionShareSyncResult> ensureSessionSynced(std::optional<QString> firestoreId, std::optional<qint64> localId);

    // The document's fields in their order. `created`: the document does not exist yet, so the
    // minutes and the cleaned transcript are written even when the session has none; an existing
    // document keeps its own copies of what the session lacks.
    static firebase::Map documentFields(const Json &session, const QString &uid, const QString &chatText,
                                        const std::vector<Json> &structuredChat, bool created);

private:
    QCoro::Task<SessionShareSyncResult> performSync(std::optional<QString> firestoreId, std::optional<qint64> localId);

    std::shared_ptr<Sources> sources_;
    std::map<QString, SharedTask<SessionShareSyncResult>> inFlight_;
};
