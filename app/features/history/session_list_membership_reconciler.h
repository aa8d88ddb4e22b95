#pragma once

#include <QString>

#include <chrono>
#include <functional>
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
// of local list loading and of search, until their cloud document shows up again.
// Held by std::shared_ptr: a running pass keeps it alive.
class SessionListMembershipReconciler : public std::enable_shared_from_this<SessionListMembershipReconciler> {
public:
    struct LocalRow {
        std::optional<QString> firestoreId;  // as stored, untrimmed; none for NULL
        bool restoredWithoutDeletionCheck = false;
    };
    struct Collaborators {
        std::function<firebase::Firestore *()> cloud;  // null without a cloud connection
        std::function<QString()> currentUid;           // empty when signed out
        std::function<bool(const QString &uid)> regionReadyFor;
        std::function<bool()> cloudSyncOn;
        std::function<bool()> deviceRecording;
        // The user's rows; throws when the database cannot be read.
        std::function<std::vector<LocalRow>(const QString &uid)> localRows;
        std::function<PreferencesStore *()> preferences;
    };

    static constexpr int kPageSize = 100;
    static constexpr std::chrono::seconds kPageTimeout{10};
    static constexpr std::chrono::seconds kDocumentTimeout{3};

    explicit SessionListMembershipReconciler(Collaborators collaborators);

    // Loads the user's absent ids into memory, once per user.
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

    Collaborators c_;
    std::set<QString> absentIds_;
    std::optional<QString> loadedUser_;
    std::optional<Pass> inFlight_;
    quint64 generation_ = 0;
    quint64 nextSerial_ = 0;
};
