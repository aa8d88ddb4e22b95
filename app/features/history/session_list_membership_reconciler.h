#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <qcoro/qcorotask.h>

#include "runtime/shared_task.h"

namespace firebase {
class Firestore;
}
class PreferencesStore;

// Hides local sessions whose cloud session no longer exists. Once per user it compares the user's
// local rows with the cloud's compact list of the user's sessions (users/{uid}/sessionList); a row
// that is neither listed there nor present as a session document is held as "absent". Absent
// sessions stay in the database; while cloud sync is on they are left out of the in-memory list,
// of local list loading and of search, until their cloud document shows up again. A session kept
// on this device is never held absent.
// Held by std::shared_ptr: a running pass keeps it alive.
class SessionListMembershipReconciler : public std::enable_shared_from_this<SessionListMembershipReconciler> {
public:
    struct LocalRow {
        std::optional<QString> firestoreId;  // as stored, untrimmed; none for NULL
        bool restoredWithoutDeletionCheck = false;
        bool keptOnDevice = false;  // the session's content stays on this device: no cloud copy to miss
    };
    // The account, the switch and the rows of the history store the reconciler reads.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual firebase::Firestore *cloud() = 0;  // null without a cloud connection
        virtual QString currentUid() const = 0;    // empty when signed out
        virtual bool regionReadyFor(const QString &uid) const = 0;
        virtual bool cloudSyncOn() const = 0;
        virtual bool deviceRecording() const = 0;
        // The user's rows; throws when the database cannot be read.
        virtual std::vector<LocalRow> localRows(const QString &uid) = 0;
        virtual PreferencesStore *preferences() = 0;
    };

    static constexpr int kPageSize = 100;
    static constexpr std::chrono::seconds kPageTimeout{10};
    static constexpr std::chrono::seconds kDocumentTimeout{3};

    // Throws std::invalid_argument for null sources.
    explicit SessionListMembershipReconciler(std::shared_ptr<Sources> sources);

    // Loads the user's absent ids into memory, once per user, leaving out those of sessions kept on
    // this device.
    QCoro::Task<void> load(QString uid);
    // The one reconciliation of the user; true when the absent ids changed. Concurrent callers share
    // the running pass.
    QCoro::Task<bool> reconcileOnce(QString uid);
    // Whether the session with this cloud id is hidden now.
    bool isSuppressed(const std::optional<QString> &cloudId) const;
    // The cloud document of an absent id showed up: true when it was absent and is no longer.
    QCoro::Task<bool> unsuppress(QString uid, QString cloudId);
    int absentIdCount() const { return int(absentIds_.size()); }
    // Per-account reset: forgets the ids in memory, the loaded user and the pass in flight (the
    // stored preferences stay).
    void reset();

    static QString absentIdsKeyFor(const QString &uid);
    static QString completeKeyFor(const QString &uid);

private:
    struct Pass {
        SharedTask<bool> result;
        quint64 serial = 0;
    };
    QCoro::Task<bool> trackedReconcile(QString uid, quint64 serial);
    QCoro::Task<bool> reconcile(QString uid, quint64 generation);
    // True missing, false present, none when it cannot tell.
    QCoro::Task<std::optional<bool>> canonicalSessionIsMissing(QString uid, QString cloudId, quint64 generation);
    QCoro::Task<bool> persist(QString uid);
    bool isCurrent(const QString &uid, quint64 generation) const;

    std::shared_ptr<Sources> sources_;
    std::set<QString> absentIds_;
    std::optional<QString> loadedUser_;
    std::optional<Pass> inFlight_;
    quint64 generation_ = 0;
    quint64 nextSerial_ = 0;
};
