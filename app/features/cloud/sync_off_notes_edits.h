#pragma once

#include "features/cloud/sync_off_session_ports.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace firebase {
class Firestore;
}
namespace SQLite {
class Database;
}

// A notes edit kept back while sync was off that lost against a cloud value changed elsewhere.
struct SyncOffConflictLoss {
    QString firestoreId;
    QString rejectedNotes;
    QString uid;
    QString winningNotes;
};
Q_DECLARE_METATYPE(SyncOffConflictLoss)

// The stream of conflict losses; connections are direct, so listeners hear a loss at once.
class SyncOffConflictLosses : public QObject {
    Q_OBJECT
signals:
    void conflictLoss(const SyncOffConflictLoss &loss);
};

// The session store's side of an upload of kept-back edits.
class SyncOffUploadStore {
public:
    virtual ~SyncOffUploadStore() = default;
    // Writes a winning cloud value into the local row and the list (runs inside `serialize`).
    virtual QCoro::Task<void> applyWinner(QString cloudId, QString value) = 0;
    // Runs a step behind the store's queued database writes.
    virtual QCoro::Task<void> serialize(std::function<QCoro::Task<void>()> step) = 0;
    // True while the signed-in user is still the upload's and cloud sync is on.
    virtual bool isCurrent() = 0;
    // The store's upload permission of the session.
    virtual QCoro::Task<bool> mayUpload(QString uid, QString cloudId) = 0;
};

// Edits of a session's notes, title, recap, minutes and transcript made while cloud sync is off.
// Per account and session it keeps, in the preferences, which fields carry such edits and the
// SHA-256 digests of the values each edit was based on; when sync is on again `upload` settles
// each edit against the cloud document: the edit is written when the cloud value is one the edit
// knew, otherwise the cloud value wins and replaces the local one.
//
// Process-wide state, used from the main event loop only. Every write of the stored form passes
// one chain of mutations; an erasure of a user turns that user's queued mutations into no-ops.
class SyncOffNotesEdits {
public:
    using Json = nlohmann::ordered_json;

    // An upload of one field's kept-back edits: the databases, the user and the field, and the
    // session store's side (none: nothing goes up).
    struct Upload {
        firebase::Firestore *cloud = nullptr;
        SQLite::Database *local = nullptr;
        QString uid;
        SyncOffSessionField field = SyncOffSessionField::Notes;
        std::shared_ptr<SyncOffUploadStore> store;
    };

    // Records a kept-back edit of `field`. `base` is the field's local value before the edit;
    // `cloud` (when given) lends its cached copy of the session document as a further base.
    // Never fails (failures are logged).
    static QCoro::Task<void> record(firebase::Firestore *cloud, QString uid, QString cloudId, SQLite::Database *local,
                                    SyncOffSessionField field, std::optional<QString> base);
    // Marks (or with `clear` unmarks) a session's transcript as pending; a clear with an
    // `expectedEditCounter` other than the current count changes nothing. Never fails.
    static QCoro::Task<void> recordTranscript(QString uid, QString cloudId, bool clear = false,
                                              std::optional<int> expectedEditCounter = std::nullopt);
    // After every queued mutation: the fields with a pending edit (empty on any failure).
    static QCoro::Task<std::set<SyncOffSessionField>> pendingFields(QString uid, QString cloudId);
    static QCoro::Task<bool> hasPendingTranscript(QString uid, QString cloudId);
    static QCoro::Task<QStringList> pendingTranscriptIds(QString uid);
    // The stored state as it stands now, without waiting for queued mutations.
    static std::set<SyncOffSessionField> storedPendingFields(const QString &uid, const QString &cloudId);
    static bool storedPendingTranscript(const QString &uid, const QString &cloudId);

    static int transcriptEditCounter(const QString &uid, const QString &cloudId);
    static void bumpTranscriptEditCounter(const QString &uid, const QString &cloudId);

    // Settles every pending edit of `request.field`, sessions side by side, each waited for at
    // most 10 s of the clock (the work goes on after that). A failed session stays pending.
    static QCoro::Task<void> upload(Upload request);
    // Forgets every kept-back edit of the user; queued mutations of the user become no-ops.
    static QCoro::Task<void> eraseUser(QString uid);

    // A stored value as its object: session cloud id → list of strings; anything else (not JSON,
    // not an object, a member that is not a list of strings) reads as the empty object.
    static Json parseStored(const QString &text);

    static SyncOffConflictLosses &conflictLosses();
    static QString keyFor(const QString &uid, SyncOffSessionField field);
    static QString transcriptKeyFor(const QString &uid);

    // Forgets the in-memory counters and generations (tests).
    static void resetForTesting();
};
