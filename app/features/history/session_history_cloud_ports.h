#pragma once

#include "features/cloud/ports.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <qcoro/qcorotask.h>

namespace firebase {
class Firestore;
}
namespace SQLite {
class Database;
}

// What the session history store uses of the cloud-access services, one narrow seam per group.
// The App backs them with the signed-in account and the default document database until the
// cloud-access services take over; tests back them with scripted twins.

// The signed-in account and its regional document database.
class SessionHistoryAccount {
public:
    virtual ~SessionHistoryAccount() = default;
    // The signed-in user's uid, read afresh at each use; empty when signed out.
    virtual QString currentUid() const = 0;
    // The user's regional database (before it is initialised, the default one); null when there
    // is no cloud connection at all.
    virtual firebase::Firestore *regionalDatabase() = 0;
    // Whether the regional database has been initialised for `uid` in this run.
    virtual bool regionalDatabaseReadyFor(const QString &uid) const = 0;
};

// The cloud-sync switch.
class SessionHistoryCloudSyncSwitch {
public:
    virtual ~SessionHistoryCloudSyncSwitch() = default;
    // Whether the switch's controller is registered; a missing one counts as sync off.
    virtual bool isRegistered() const = 0;
    // The switch's current value (false until loaded).
    virtual bool isEnabled() const = 0;
    virtual bool isConfirmingRememberedOrgPolicy() const = 0;
    // Loads the setting once; concurrent callers share one load; may fail.
    virtual QCoro::Task<void> loadCloudSyncPreference() = 0;
    // The loaded setting; none until it has been loaded.
    virtual std::optional<bool> loadedCloudSyncPreference() const { return std::nullopt; }
};

// Edits kept back while cloud sync is off.
class SessionHistoryKeptBackEdits {
public:
    virtual ~SessionHistoryKeptBackEdits() = default;
    // Records a kept-back edit of `field`; `previousValue` is the local value before the edit ("" for
    // an empty column, none when not read). Errors are handled inside.
    virtual QCoro::Task<void> record(firebase::Firestore *regionalDatabase, QString uid, QString cloudId,
                                     SyncOffSessionField field, std::optional<QString> previousValue) = 0;
    // Adds (or with `clear` removes) the pending-transcript marker; never throws.
    virtual QCoro::Task<void> recordTranscript(QString uid, QString cloudId, bool clear = false,
                                               std::optional<int> expectedEditCounter = std::nullopt) = 0;
    virtual std::set<SyncOffSessionField> pendingFields(const QString &uid, const QString &cloudId) const = 0;

    // Whether a transcript edited while sync was off waits for its replay.
    virtual bool hasPendingTranscript(const QString &, const QString &) const { return false; }
    // The cloud ids of the sessions whose transcript waits for its replay.
    virtual QCoro::Task<QStringList> pendingTranscriptIds(QString) { co_return QStringList(); }
    // The in-memory count of transcript edits of a session in this run (0 when none).
    virtual int transcriptEditCounter(const QString &, const QString &) const { return 0; }
    virtual void bumpTranscriptEditCounter(const QString &, const QString &) {}

    // The store's side of an upload.
    class UploadStore {
    public:
        virtual ~UploadStore() = default;
        // Writes a winning cloud value into the local row and the list (runs inside `serialize`).
        virtual QCoro::Task<void> applyWinner(QString cloudId, QString value) = 0;
        // Runs a step behind the store's queued database writes.
        virtual QCoro::Task<void> serialize(std::function<QCoro::Task<void>()> step) = 0;
        // True while the signed-in user is still `uid` and cloud sync is on.
        virtual bool isCurrent() = 0;
        // The store's upload permission of the session.
        virtual QCoro::Task<bool> mayUpload(QString uid, QString cloudId) = 0;
    };
    // What an upload of one field's kept-back edits needs of the store.
    struct Upload {
        firebase::Firestore *cloud = nullptr;
        SQLite::Database *local = nullptr;
        QString uid;
        SyncOffSessionField field = SyncOffSessionField::Notes;
        std::shared_ptr<UploadStore> store;  // none: nothing goes up
    };
    // Uploads the field's kept-back edits; a session that fails stays pending. Never throws.
    virtual QCoro::Task<void> upload(Upload) { co_return; }
};

// The three seams together, as the store receives them.
struct SessionHistoryCloudAccess {
    std::shared_ptr<SessionHistoryAccount> account;
    std::shared_ptr<SessionHistoryCloudSyncSwitch> cloudSync;
    std::shared_ptr<SessionHistoryKeptBackEdits> keptBackEdits;

    // The App's seams (the shell defines them): the default Firebase app's authentication and the
    // account's regional database, the cloud-sync switch start-up named and the kept-back edits.
    static SessionHistoryCloudAccess appDefaults();
};

