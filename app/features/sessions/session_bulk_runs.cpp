/*
 * Carries out topic assignment, topic removal and deletion for a set of ticked sessions, each as
 * one coroutine. A run asks the user first, then shows progress, handles the sessions one after
 * another or in a batch, refreshes the statistics of the affected topics and ends with a toast.
 * Failures of single sessions are logged and lower the count of finished ones, while an exception
 * outside those inner handlers ends the run with an error toast. Since the object can be destroyed
 * during a wait, a weak pointer to it is tested after waits before the run goes on to the user
 * interface.
 */
#include "features/sessions/session_bulk_runs.h"

#include "features/sessions/session_list_reads.h"
#include "runtime/account_guard.h"
#include "runtime/logger.h"

#include <algorithm>
#include <stdexcept>

using namespace session_list;

SessionBulkRuns::SessionBulkRuns(std::shared_ptr<Sources> sources, SessionListBusy &busy, QObject *parent)
    : QObject(parent), sources_(std::move(sources)), busy_(busy) {
    // Rejecting null here lets the other methods use the sources without testing them.
    if (!sources_) throw std::invalid_argument("The bulk session runs need the App's sources");
}

std::optional<Json> SessionBulkRuns::findSessionByIdentifier(const QString &identifier) const {
    return session_list::findSessionByIdentifier(src().sessions(), identifier);
}

void SessionBulkRuns::toast(ToastKind kind, const QString &title, const QString &text) const {
    src().toast(kind, title, text);
}

void SessionBulkRuns::showProgress(const QString &text) const {
    src().showProgress(text);
}

void SessionBulkRuns::closeProgress() const {
    src().closeProgress();
}

QCoro::Task<bool> SessionBulkRuns::confirm(Confirmation confirmation) const {
    QCoro::Task<bool> asking = src().confirm(std::move(confirmation));
    co_return co_await std::move(asking);
}

QCoro::Task<void> SessionBulkRuns::safeUpdateTopicStats(qint64 topicId) {
    QCoro::Task<void> counting = updateTopicStatsSafely(topicPort(), topicId);
    co_await std::move(counting);
}

// Takes identifiers in whatever form the caller has. The first one being synced triggers a single
// forceStopSync(), which takes no id, and the remaining ones are not examined.
void SessionBulkRuns::stopFollowingAny(const QStringList &ids) {
    for (const QString &id : ids) {
        if (!src().isSessionBeingSynced(id)) continue;
        logger().i("Stopping sync for session " + id + " before deletion");
        src().forceStopSync();
        return;
    }
}

// Returns true once the run reaches its summary, even if some or all writes failed; false means it
// was cancelled, could not start or ended with an error. The list is taken by value because a
// coroutine can outlive the caller's arguments.
QCoro::Task<bool> SessionBulkRuns::assignTopic(QStringList identifiers, std::function<void()> onConfirmedComplete, const QObject *screen,
                                               AssignConfirmed assignWithTopic) {
    QPointer self(this);
    // Tracks the screen that asked, or this object when none was given. If it is gone by the time
    // a topic is chosen, the run stops before preparing the selection.
    QPointer<const QObject> asker(screen ? screen : this);
    if (identifiers.isEmpty()) co_return false;
    topics::TopicAssignmentPort *port = topicPort();
    if (!port) co_return false;
    // Lives in the coroutine frame, so it spans the waits and is destroyed on every way out,
    // including early returns and exceptions.
    SessionListBusy::Scope busy(&busy_);
    const AppLocalizations t = texts();
    std::vector<Json> ticked;
    for (const QString &id : identifiers)
        if (std::optional<Json> session = findSessionByIdentifier(id)) ticked.push_back(std::move(*session));
    QCoro::Task<std::optional<Topic>> choosing = port->chooseTopic(ticked);
    const std::optional<Topic> chosen = co_await std::move(choosing);
    if (!self || !chosen || !asker) co_return false;
    // The chooser offers "no topic" as an entry of its own. From here on `choice` is none for that
    // entry, which turns the same write path into a removal, while `chosen` keeps the entry itself
    // for the callback.
    const bool removal = chosen->isNoTopicEntry();
    const std::optional<Topic> choice = removal ? std::nullopt : chosen;
    // Captures by value, so the callback stays valid if it is kept and called after this coroutine
    // has ended.
    auto assignConfirmed = [assignWithTopic, chosen](Json session) { return assignWithTopic(chosen, std::move(session)); };
    QCoro::Task<bool> preparing = port->prepareTopicSelection(*asker, choice, ticked, assignConfirmed, std::move(onConfirmedComplete));
    const bool ok = co_await std::move(preparing);
    if (!ok || !self) co_return false;
    const qsizetype n = identifiers.size();
    showProgress(removal ? t.removingTopicAssignment(n, 0) : t.assigningSessions(n, chosen->name, 0));
    try {
        const QStringList snapshot = identifiers;
        // The former topics are gathered before the first write, since afterwards a session may no
        // longer name the topic it left.
        std::vector<qint64> oldTopicIds;
        for (const QString &id : snapshot) {
            const std::optional<Json> session = findSessionByIdentifier(id);
            if (!session) continue;
            const std::optional<qint64> old = topicIdOf(*session);
            // The chosen topic is left out because it is counted separately below. With sessions
            // in topics 4 and 7 and 7 chosen, only 4 is remembered here.
            if (old && old != chosen->localId) addOnce(oldTopicIds, *old);
        }
        qsizetype done = 0;
        for (const QString &id : snapshot) {
            // Looked up again for each write, because the session list can change while an earlier
            // write is awaited.
            const std::optional<Json> session = findSessionByIdentifier(id);
            if (!session) {
                logger().w("Could not find session with identifier: " + id);
                continue;
            }
            // The inner handler confines a failure to one session: it is logged, `done` stays as
            // it was and the loop goes on.
            try {
                QCoro::Task<void> writing = src().writeSessionTopic(writeTarget(*session), topicWriteOf(choice));
                co_await std::move(writing);
                ++done;
            } catch (const std::exception &e) {
                logger().e("Failed to update session " + id + ": " + errorText(e));
            }
            if (!self) co_return false;
        }
        // A removal has no target topic to recount, so only the topics that were left are
        // refreshed.
        if (chosen->localId && !removal) {
            QCoro::Task<void> counting = safeUpdateTopicStats(*chosen->localId);
            co_await std::move(counting);
        }
        for (qint64 old : oldTopicIds) {
            QCoro::Task<void> counting = safeUpdateTopicStats(old);
            co_await std::move(counting);
        }
        if (!self) co_return false;
        closeProgress();
        const qsizetype total = snapshot.size();
        // The total counts the identifiers asked for, including those not found. With 5 ticked, 1
        // not found and 4 written, the toast reports 4 of 5 as a partial success.
        if (done == total)
            toast(ToastKind::success, t.success(),
                  removal ? t.successfullyRemovedTopicAssignment(done, 0) : t.successfullyAssignedSessions(done, chosen->name, 0));
        else
            toast(ToastKind::warning, t.partialSuccess(),
                  removal ? t.removedTopicAssignmentPartial(done, total, 0) : t.assignedSessionsPartial(done, total, chosen->name, 0));
        co_return true;
    } catch (const std::exception &e) {
        // The exception may have arrived after this object was destroyed, so the pointer is tested
        // before the progress and toast helpers are used.
        if (!self) co_return false;
        closeProgress();
        toast(ToastKind::error, t.error(), t.failedToAssignSessions() + QStringLiteral(": ") + errorText(e));
    }
    co_return false;
}

// Follows the same course as assigning "no topic", but asks a plain confirmation instead of
// opening the chooser. The result has the same meaning: true for a run that reached its summary,
// even a partial one.
QCoro::Task<bool> SessionBulkRuns::removeTopic(QStringList identifiers) {
    QPointer self(this);
    if (identifiers.isEmpty()) co_return false;
    SessionListBusy::Scope busy(&busy_);
    const AppLocalizations t = texts();
    const qsizetype n = identifiers.size();
    Confirmation question{t.removeTopicAssignment(), t.removeTopicAssignmentQuestion(n, 0), t.remove(), t.cancel(), true};
    QCoro::Task<bool> asking = confirm(std::move(question));
    const bool confirmed = co_await std::move(asking);
    // Nothing has been shown or written yet, so a refusal needs no progress dialog closed and no
    // toast.
    if (!self || !confirmed) co_return false;
    showProgress(t.removingTopicAssignment(n, 0));
    try {
        const QStringList snapshot = identifiers;
        std::vector<qint64> oldTopicIds;
        for (const QString &id : snapshot) {
            try {
                const std::optional<Json> session = findSessionByIdentifier(id);
                if (!session) continue;
                // No topic is left out here, as none is gaining sessions: every topic found on a
                // ticked session is recounted.
                if (const std::optional<qint64> old = topicIdOf(*session)) addOnce(oldTopicIds, *old);
            } catch (const std::exception &) {
                logger().w("Could not find session " + id + " for topic removal");
            }
        }
        qsizetype done = 0;
        for (const QString &id : snapshot) {
            const std::optional<Json> session = findSessionByIdentifier(id);
            if (!session) {
                logger().w("Could not find session with identifier: " + id);
                continue;
            }
            try {
                // A default TopicWrite carries no topic, which is how the assignment is cleared.
                QCoro::Task<void> writing = src().writeSessionTopic(writeTarget(*session), TopicWrite{});
                co_await std::move(writing);
                ++done;
            } catch (const std::exception &e) {
                logger().e("Failed to remove topic from session " + id + ": " + errorText(e));
            }
            if (!self) co_return false;
        }
        for (qint64 old : oldTopicIds) {
            QCoro::Task<void> counting = safeUpdateTopicStats(old);
            co_await std::move(counting);
        }
        if (!self) co_return false;
        closeProgress();
        const qsizetype total = snapshot.size();
        if (done == total)
            toast(ToastKind::success, t.success(), t.successfullyRemovedTopicAssignment(done, 0));
        else
            toast(ToastKind::warning, t.partialSuccess(), t.removedTopicAssignmentPartial(done, total, 0));
        co_return true;
    } catch (const std::exception &e) {
        if (!self) co_return false;
        closeProgress();
        toast(ToastKind::error, t.error(), t.failedToRemoveTopicAssignments() + QStringLiteral(": ") + errorText(e));
    }
    co_return false;
}

// Splits the ticked sessions into those with a local id, deleted in one call, and those known only
// by a cloud id, deleted one by one. Sync is stopped before the first deletion, and the active
// session is cleared before the list is reloaded.
QCoro::Task<bool> SessionBulkRuns::deleteSessions(QStringList identifiers) {
    QPointer self(this);
    if (identifiers.isEmpty()) co_return false;
    SessionListBusy::Scope busy(&busy_);
    const AppLocalizations t = texts();
    const qsizetype n = identifiers.size();
    Confirmation question{t.deleteSessionsTitle(), t.deleteSessionsQuestion(n), t.delete_(), t.cancel(), true};
    // Taken before the question opens, so a confirmation given after an account change does not
    // delete anything.
    const AccountGuard::Ticket account = AccountGuard::instance().capture();
    QCoro::Task<bool> asking = confirm(std::move(question));
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed || !account.stillCurrent()) co_return false;
    const QStringList snapshot = identifiers;
    std::vector<qint64> oldTopicIds;
    std::vector<qint64> localIds;
    QStringList cloudOnlyIds;
    for (const QString &id : snapshot) {
        const std::optional<Json> session = findSessionByIdentifier(id);
        if (!session) {
            logger().w("Could not find session " + id + " for deletion");
            continue;
        }
        if (const std::optional<qint64> old = topicIdOf(*session)) addOnce(oldTopicIds, *old);
        // The local id wins: a session with both ids goes into the local batch only and is not
        // counted twice. One with neither id joins no list, yet still counts in the total.
        if (const std::optional<qint64> localId = localIdOf(*session))
            localIds.push_back(*localId);
        else if (const std::optional<QString> cloudId = cloudIdOf(*session))
            cloudOnlyIds << *cloudId;
    }
    // The recording question is asked once, before the progress dialog.
    bool deleteAudio = false;
    // With cloud-only sessions there is no question to ask and `deleteAudio` stays false, unused.
    if (!localIds.empty()) {
        QCoro::Task<bool> resolving = src().resolveDeleteAudioPreference(localIds);
        deleteAudio = co_await std::move(resolving);
        if (!self) co_return false;
    }
    showProgress(t.deletingSessions(n, 0));
    try {
        // Both lists are passed because a ticked identifier need not be the session's cloud id,
        // and the sync may be known under either.
        stopFollowingAny(snapshot + cloudOnlyIds);
        qsizetype done = 0;
        if (!localIds.empty()) {
            try {
                QCoro::Task<std::vector<Deletion>> deleting = src().deleteLocalSessions(localIds, deleteAudio, true);
                const std::vector<Deletion> outcomes = co_await std::move(deleting);
                // Only outcomes equal to `deleted` count, so a session the store reports otherwise
                // leads to the partial toast without an exception.
                done = std::count(outcomes.begin(), outcomes.end(), Deletion::deleted);
            } catch (const std::exception &e) {
                QStringList list;
                for (qint64 id : localIds) list << QString::number(id);
                logger().e("Failed to delete local sessions [" + list.join(", ") + "]: " + errorText(e));
                // If the batch throws, no outcome is known, so none of its sessions counts as
                // deleted. The cloud-only ones are still attempted.
                done = 0;
            }
            if (!self) co_return false;
        }
        for (const QString &cloudId : cloudOnlyIds) {
            try {
                QCoro::Task<Deletion> deleting = src().deleteCloudOnlySession(cloudId);
                const Deletion outcome = co_await std::move(deleting);
                // Thrown only to reach the handler just below, so a refused deletion and a failed
                // call are logged alike and neither raises `done`.
                if (outcome != Deletion::deleted) throw std::runtime_error("the store could not delete it");
                ++done;
            } catch (const std::exception &e) {
                logger().e("Failed to delete cloud session " + cloudId + ": " + errorText(e));
            }
            if (!self) co_return false;
        }
        const std::optional<QString> active = src().activeSessionId();
        // This tests what was requested, not what succeeded: the active session is cleared even
        // when its own deletion failed.
        if (active && (snapshot.contains(*active) || cloudOnlyIds.contains(*active))) {
            logger().i(QStringLiteral("Clearing active session after deletion"));
            src().forceClearActiveSession();
        }
        for (qint64 old : oldTopicIds) {
            QCoro::Task<void> counting = safeUpdateTopicStats(old);
            co_await std::move(counting);
        }
        if (!self) co_return false;
        // The reload happens while the progress dialog is still open, so the summary appears after
        // the list has been refreshed. An exception from it reaches the outer handler and gives
        // the error toast, although deletions may already have taken place.
        QCoro::Task<void> loading = src().loadSessions();
        co_await std::move(loading);
        if (!self) co_return false;
        closeProgress();
        const qsizetype total = snapshot.size();
        // With 5 ticked, 1 not found, 2 of 3 local ones deleted and 1 cloud-only one deleted,
        // `done` is 3 and the toast reports 3 of 5.
        if (done == total)
            toast(ToastKind::success, t.success(), t.successfullyDeletedSessions(done, 0));
        else
            toast(ToastKind::warning, t.partialSuccess(), t.deletedSessionsPartial(done, total, 0));
        co_return true;
    } catch (const std::exception &e) {
        if (!self) co_return false;
        closeProgress();
        toast(ToastKind::error, t.error(), t.failedToDeleteSessions() + QStringLiteral(": ") + errorText(e));
    }
    co_return false;
}
