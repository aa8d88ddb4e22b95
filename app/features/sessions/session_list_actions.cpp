/*
 * Carries out what the user does to sessions in the history list: deleting, filing under topics,
 * handling suggestions and clearing a paused session. QML entry points start coroutines through
 * fireAndForget; these ask the user where needed, write through the App's sources or the topic
 * port, refresh topic counts and report with a toast. Most tile actions first swap the tile's map
 * for the store's copy in tileSession(). Bulk runs are passed to bulk_, which shares the busy
 * state with the single actions. The object can die during any wait, so the coroutines hold a
 * QPointer to it and check that before using members again.
 */
#include "features/sessions/session_list_actions.h"
#include "features/sessions/session_bulk_runs.h"
#include "features/sessions/session_list_reads.h"

#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "l10n/app_localizations.h"
#include "runtime/account_guard.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>

using session_helpers::field;
using session_helpers::sessionIdentifierFromMap;
using session_helpers::textOf;
using session_list::addOnce;
using session_list::cloudIdOf;
using session_list::errorText;
using session_list::nonEmpty;
using session_list::texts;
using session_list::topicIdOf;
using session_list::topicWriteOf;
using session_list::updateTopicStatsSafely;

namespace {

// The fixed English texts of deleting a session that exists only in the cloud.
const QString kCloudOnlyTitle = QStringLiteral("Delete Cloud Session?");
const QString kCloudOnlyText = QStringLiteral(
    "This session was created on another device. Deleting it here will only remove it from cloud sync and this history "
    "list. It will remain on the original device.");
const QString kCloudOnlyRemoved = QStringLiteral("Cloud session removed successfully.");

// The series identifier: the non-empty cloud id, else the value of `id` as text.
std::optional<QString> seriesIdentifier(const nlohmann::ordered_json &session) {
    const SessionRecord r = session_record::recordOf(session);
    // An empty cloud id counts as missing: a session with cloud id "" and id 42 is identified as
    // "42".
    if (std::optional<QString> cloudId = nonEmpty(r.firestoreId)) return cloudId;
    return nonEmpty(r.listId);
}

// One session the team-topic upload confirmation files under the topic.
QCoro::Task<void> assignConfirmedSession(QPointer<SessionListActions> self, std::optional<topics::AssignableTopic> topic, bool created,
                                         nlohmann::ordered_json session) {
    // This runs from a callback given to the topic port or the bulk run, which may fire after the
    // actions object is gone.
    if (!self) co_return;
    // The final true marks the upload as confirmed: the assignment skips the preparation that led
    // here, shows no message and passes exceptions on to whoever ran the callback.
    QCoro::Task<void> assigning = self->assignTopicToSessionDirect(std::move(session), std::move(topic), false, created, true);
    co_await std::move(assigning);
}

}  // namespace

SessionListActions::SessionListActions(QObject *parent) : SessionListActions(appEnvironment(), parent) {}

SessionListActions::SessionListActions(Environment environment, QObject *parent) : QObject(parent), env_(std::move(environment)) {
    if (!env_.sources) throw std::invalid_argument("The session list actions need the App's sources");
    // Made before bulk_, which receives it by reference, so that single and bulk actions report
    // through the same busyChanged signal.
    busy_ = new SessionListBusy(this);
    connect(busy_, &SessionListBusy::changed, this, &SessionListActions::busyChanged);
    bulk_ = new SessionBulkRuns(env_.sources, *busy_, this);
    src().watchTopics(this, [this] {
        // Raised before the signal, so a handler that reads the revision already finds the new
        // number.
        ++topicsRevision_;
        emit topicsChanged();
    });
}

// QML calls a factory of this form to obtain a singleton; the object is made without a parent.
SessionListActions *SessionListActions::create(QQmlEngine *, QJSEngine *) { return new SessionListActions(); }

// ---------------------------------------------------------------- identifiers

QVariant SessionListActions::writeTarget(const Json &session) { return session_list::writeTarget(session); }

std::optional<qint64> SessionListActions::localIdOf(const Json &session) { return session_list::localIdOf(session); }

std::optional<SessionListActions::Json> SessionListActions::findSessionByIdentifier(const QString &identifier) const {
    return session_list::findSessionByIdentifier(src().sessions(), identifier);
}

// ---------------------------------------------------------------- environment helpers

void SessionListActions::toast(ToastKind kind, const QString &title, const QString &text) const {
    src().toast(kind, title, text);
}

void SessionListActions::showProgress(const QString &text) const {
    src().showProgress(text);
}

void SessionListActions::closeProgress() const {
    src().closeProgress();
}

QCoro::Task<bool> SessionListActions::confirm(Confirmation confirmation) const {
    QCoro::Task<bool> asking = src().confirm(std::move(confirmation));
    co_return co_await std::move(asking);
}

QCoro::Task<void> SessionListActions::safeUpdateTopicStats(qint64 topicId) {
    QCoro::Task<void> counting = updateTopicStatsSafely(topicPort(), topicId);
    co_await std::move(counting);
}

// ---------------------------------------------------------------- deleting one session

QCoro::Task<bool> SessionListActions::confirmDeleteSession(Json session) {
    QPointer self(this);
    // The scope lives in the coroutine frame, so the busy state covers the question as well as the
    // deletion and ends on every way out.
    SessionListBusy::Scope busy(busy_);
    const AppLocalizations t = texts();
    const bool isLocal = session_record::localIdOf(session).has_value();
    const std::optional<QString> cloudId = cloudIdOf(session);
    // Cloud-only needs both halves: no local id and a cloud id. A session with local id 7 and a
    // cloud id gets the ordinary question.
    const bool cloudOnly = !isLocal && cloudId;
    Confirmation question;
    question.title = cloudOnly ? kCloudOnlyTitle : t.deleteSession();
    question.text = cloudOnly ? kCloudOnlyText : t.deleteSessionQuestion();
    question.confirmLabel = t.delete_();
    question.cancelLabel = t.cancel();
    // A yes given after the account changed is not the new account's: nothing is deleted.
    const AccountGuard::Ticket account = AccountGuard::instance().capture();
    QCoro::Task<bool> asking = confirm(std::move(question));
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed || !account.stillCurrent()) co_return false;
    const std::optional<QString> identifier = sessionIdentifierFromMap(session);
    if (!identifier) co_return false;
    try {
        // The sync is stopped before anything is deleted, so that it is not still working on the
        // session while the session is being removed. Other sessions' deletions leave a running
        // sync alone.
        if (cloudId && src().isSessionBeingSynced(*cloudId)) {
            logger().i("Stopping sync for session " + *cloudId + " before deletion");
            src().forceStopSync();
        }
        // Kept for the recount after the deletion, when the topic has one session fewer.
        const std::optional<qint64> oldTopicId = topicIdOf(session);
        const std::optional<qint64> localId = localIdOf(session);
        Deletion outcome = Deletion::failed;
        if (!localId) {
            // With neither kind of id there is nothing to address a deletion to; the exception
            // ends in the error toast below.
            if (!cloudId) throw std::runtime_error(("Unable to determine identifier for session " + *identifier).toStdString());
            QCoro::Task<Deletion> deleting = src().deleteCloudOnlySession(*cloudId);
            outcome = co_await std::move(deleting);
        } else {
            // The store deletes local sessions in batches. One id goes in, so the first outcome is
            // the answer, and an empty list counts as failed.
            QCoro::Task<std::vector<Deletion>> deleting = src().deleteLocalSessions({*localId}, std::nullopt, false);
            const std::vector<Deletion> outcomes = co_await std::move(deleting);
            outcome = outcomes.empty() ? Deletion::failed : outcomes.front();
        }
        if (!self) co_return false;
        // The store has shown its own error toast; the tile springs back.
        if (outcome == Deletion::failed) co_return false;
        // These two outcomes are thrown so that the handler below adds their text to the error
        // toast. The failed outcome has returned already, which keeps the user from seeing two
        // toasts.
        if (outcome == Deletion::notFound) throw std::runtime_error("Session not found");
        if (outcome == Deletion::signedOut) throw std::runtime_error("No user logged in");
        if (oldTopicId) {
            QCoro::Task<void> counting = safeUpdateTopicStats(*oldTopicId);
            co_await std::move(counting);
            // The session is already deleted at this point, so the answer is true even though
            // nobody is left to finish the follow-up work.
            if (!self) co_return true;
        }
        // The test for a cloud id comes first, since a session without one must not match the case
        // of no active session.
        if (cloudId && src().activeSessionId() == cloudId) {
            logger().i(QStringLiteral("Clearing active session after deletion"));
            src().forceClearActiveSession();
        }
        // The list is reloaded before the success toast, so the message appears over a list that
        // has been read again.
        QCoro::Task<void> loading = src().loadSessions();
        co_await std::move(loading);
        if (!self) co_return true;
        toast(ToastKind::success, t.success(), !isLocal && cloudId ? kCloudOnlyRemoved : t.sessionDeletedSuccessfully());
        co_return true;
    } catch (const std::exception &e) {
        if (self) toast(ToastKind::error, t.error(), t.failedToDeleteSession() + QStringLiteral(": ") + errorText(e));
    }
    co_return false;
}

// ---------------------------------------------------------------- bulk operations

QCoro::Task<bool> SessionListActions::runBulkAssignTopic(QStringList identifiers, std::function<void()> onConfirmedComplete,
                                                         const QObject *screen) {
    QPointer self(this);
    // Called for a session once its upload is confirmed. It holds the guarded pointer, not this,
    // because the run may outlast the object.
    auto assignWithTopic = [self](std::optional<Topic> topic, Json session) {
        return assignConfirmedSession(self, std::move(topic), false, std::move(session));
    };
    // The run is given some QObject in either case: the screen if there is one, else this object.
    QCoro::Task<bool> running = bulk_->assignTopic(std::move(identifiers), std::move(onConfirmedComplete), screen ? screen : this,
                                                   std::move(assignWithTopic));
    co_return co_await std::move(running);
}

QCoro::Task<bool> SessionListActions::runBulkRemoveTopic(QStringList identifiers) {
    QCoro::Task<bool> running = bulk_->removeTopic(std::move(identifiers));
    co_return co_await std::move(running);
}

QCoro::Task<bool> SessionListActions::runBulkDelete(QStringList identifiers) {
    QCoro::Task<bool> running = bulk_->deleteSessions(std::move(identifiers));
    co_return co_await std::move(running);
}

// ---------------------------------------------------------------- one session's topic

QCoro::Task<void> SessionListActions::assignTopicToSessionDirect(Json session, std::optional<Topic> topic, bool isLive, bool created,
                                                                  bool teamTopicUploadConfirmed) {
    QPointer self(this);
    // The running session is moved through the store's active-session call and has its own checks,
    // so the rest of this method handles saved sessions only.
    if (isLive) {
        QCoro::Task<void> moving = assignTopicToLiveSession(std::move(topic), created);
        co_await std::move(moving);
        co_return;
    }
    topics::TopicAssignmentPort *port = topicPort();
    if (!port) co_return;
    const AppLocalizations t = texts();
    if (!teamTopicUploadConfirmed) {
        // Topic and creation flag are captured by value, since the callback may be used after this
        // coroutine has ended.
        auto assignConfirmed = [self, topic, created](Json s) { return assignConfirmedSession(self, topic, created, std::move(s)); };
        // The port may have to ask the user first. A false answer ends this call, and sessions
        // confirmed through the callback come back here with teamTopicUploadConfirmed set, which
        // skips this block.
        QCoro::Task<bool> preparing = port->prepareTopicSelection(*this, topic, {session}, assignConfirmed, {});
        const bool ok = co_await std::move(preparing);
        if (!ok) co_return;
    }
    if (!self || !sessionIdentifierFromMap(session)) co_return;
    try {
        // Read from this coroutine's own copy of the session, so it names the topic held before
        // the write.
        const std::optional<qint64> oldTopicId = topicIdOf(session);
        QCoro::Task<void> writing = src().writeSessionTopic(writeTarget(session), topicWriteOf(topic, teamTopicUploadConfirmed));
        co_await std::move(writing);
        if (!self) co_return;
        // Counts are kept by local id. A removal, or a topic without a local id, has no new count
        // to refresh.
        const std::optional<qint64> newTopicId = topic ? topic->localId : std::nullopt;
        if (newTopicId) {
            QCoro::Task<void> counting = port->updateTopicStats(*newTopicId, true);
            co_await std::move(counting);
        }
        // Moving from topic 3 to 5 recounts both, choosing 5 again recounts it once through the
        // block above, and removing 3 recounts only 3.
        if (oldTopicId && oldTopicId != newTopicId) {
            QCoro::Task<void> counting = port->updateTopicStats(*oldTopicId, true);
            co_await std::move(counting);
        }
        // Confirmed uploads end without a message here, so filing many sessions does not raise one
        // message for each.
        if (teamTopicUploadConfirmed || !self) co_return;
        // The order matters: a newly created topic gets its own text, and the missing topic is
        // tested before topic->name is read.
        const QString message = created ? t.topicCreatedAndAssignedSuccess() : !topic ? t.topicAssignmentRemoved() : t.sessionAssignedTo(topic->name);
        port->showAfterAssign(message, seriesIdentifier(session), topic, false);
    } catch (const std::exception &e) {
        logger().e("Error assigning topic: " + errorText(e));
        // The caller of the confirmation callback has to learn of the failure, so it is passed on
        // and no toast is shown.
        if (teamTopicUploadConfirmed) throw;
        if (self) toast(ToastKind::error, t.error(), t.failedToAssignTopic());
    }
}

QCoro::Task<void> SessionListActions::assignTopicToLiveSession(std::optional<Topic> topic, bool created) {
    QPointer self(this);
    topics::TopicAssignmentPort *port = topicPort();
    if (!port) co_return;
    const AppLocalizations t = texts();
    std::vector<Json> sessions;
    // With no current session the list stays empty and the port is still asked; the check after
    // the wait decides whether there is anything to move.
    if (std::optional<Json> current = src().currentSession()) sessions.push_back(std::move(*current));
    QCoro::Task<bool> preparing = port->prepareTopicSelection(*this, topic, sessions, {}, {});
    const bool ok = co_await std::move(preparing);
    if (!ok || !self) co_return;
    // Read again because the recording can have ended or changed while the port was preparing.
    const std::optional<Json> current = src().currentSession();
    if (!current) co_return;
    // Resolved before the move, after which the store's session would name the new topic.
    const std::optional<Topic> previous = port->resolveSessionTopic(*current);
    try {
        const TopicWrite write = topicWriteOf(topic);
        QCoro::Task<void> moving = src().updateActiveSessionTopicDetails(write.topicId, write.topicFirestoreId, write.topicOrgId);
        co_await std::move(moving);
        if (!self) co_return;
        // The store takes the move into its running session after telling of the changed list: the
        // live chip reads it again now.
        ++topicsRevision_;
        emit topicsChanged();
        // Only a previous topic with a local id and no organisation is recounted here.
        if (previous && !previous->orgId && previous->localId) {
            QCoro::Task<void> counting = safeUpdateTopicStats(*previous->localId);
            co_await std::move(counting);
        }
        if (!self) co_return;
        const QString message = created ? t.topicCreatedAndAssignedSuccess() : !topic ? t.topicAssignmentRemoved() : t.sessionAssignedTo(topic->name);
        // No series identifier is passed for the live session, and the last argument tells the
        // port that this was the live one.
        port->showAfterAssign(message, std::nullopt, topic, true);
    } catch (const std::exception &) {
        if (self) toast(ToastKind::error, t.error(), t.topicAssignmentError());
    }
}

QCoro::Task<void> SessionListActions::assignTopicToSession(Json session) {
    QPointer self(this);
    topics::TopicAssignmentPort *port = topicPort();
    if (!port) co_return;
    const AppLocalizations t = texts();
    QCoro::Task<std::optional<Topic>> choosing = port->chooseTopic({session});
    const std::optional<Topic> chosen = co_await std::move(choosing);
    // No value means nothing was chosen. Choosing "no topic" does arrive as a value, and the next
    // lines turn it into a removal.
    if (!self || !chosen) co_return;
    const bool removal = chosen->isNoTopicEntry();
    // From here on an empty choice means removal, the form that the preparation, the write and the
    // closing message take.
    const std::optional<Topic> choice = removal ? std::nullopt : chosen;
    auto assignConfirmed = [self, chosen](Json s) { return assignConfirmedSession(self, chosen, false, std::move(s)); };
    QCoro::Task<bool> preparing = port->prepareTopicSelection(*this, choice, {session}, assignConfirmed, {});
    const bool ok = co_await std::move(preparing);
    if (!ok || !self || !sessionIdentifierFromMap(session)) co_return;
    try {
        const std::optional<qint64> oldTopicId = topicIdOf(session);
        const TopicWrite write = topicWriteOf(choice);
        logger().d("Assigning topic: selectedTopic.id=" + (chosen->localId ? QString::number(*chosen->localId) : QStringLiteral("null")) +
                   ", topicIdToAssign=" + (write.topicId ? QString::number(*write.topicId) : QStringLiteral("null")));
        QCoro::Task<void> writing = src().writeSessionTopic(writeTarget(session), write);
        co_await std::move(writing);
        if (!self) co_return;
        // The entry that stands for no topic is not a real topic, so it is left out of the recount
        // even if it carries a local id.
        if (chosen->localId && !removal) {
            QCoro::Task<void> counting = safeUpdateTopicStats(*chosen->localId);
            co_await std::move(counting);
        }
        // Going from topic 3 to 5 recounts 5 above and 3 here; a removal from 3 recounts only 3.
        if (oldTopicId && oldTopicId != chosen->localId) {
            QCoro::Task<void> counting = safeUpdateTopicStats(*oldTopicId);
            co_await std::move(counting);
        }
        if (!self) co_return;
        // This path reloads the list itself before the message; assignTopicToSessionDirect does
        // not.
        QCoro::Task<void> loading = src().loadSessions();
        co_await std::move(loading);
        if (!self) co_return;
        port->showAfterAssign(removal ? t.topicAssignmentRemoved() : t.sessionAssignedTo(chosen->name), seriesIdentifier(session), choice,
                              false);
    } catch (const std::exception &e) {
        if (self) toast(ToastKind::error, t.error(), t.failedToAssignTopic() + QStringLiteral(": ") + errorText(e));
    }
}

QCoro::Task<void> SessionListActions::handleCreateNewTopicForSession(Json session, bool isLive, bool fromSession) {
    QPointer self(this);
    topics::TopicAssignmentPort *port = topicPort();
    if (!port) co_return;
    std::optional<QString> name;
    if (!fromSession) {
        // The live mark is set on a copy and serves only the naming; the session that is assigned
        // later stays as it came in.
        Json copy = session;
        copy["is_active"] = isLive;
        QCoro::Task<std::optional<QString>> naming = port->topicNameForSession(std::move(copy));
        name = co_await std::move(naming);
    }
    if (!self) co_return;
    std::optional<Topic> topic;
    if (fromSession) {
        QCoro::Task<std::optional<Topic>> creating = port->createTopicFromSession(session, isLive);
        topic = co_await std::move(creating);
    } else {
        // The name is only a proposal for the dialog and may be missing.
        QCoro::Task<std::optional<Topic>> creating = port->showTopicCreationDialog(name);
        topic = co_await std::move(creating);
    }
    if (!self || !topic) co_return;
    // Passing created as true selects the text for a topic that was both created and assigned.
    QCoro::Task<void> assigning = assignTopicToSessionDirect(std::move(session), topic, isLive, true);
    co_await std::move(assigning);
}

QCoro::Task<void> SessionListActions::dismissTopicSuggestion(Json session) {
    QPointer self(this);
    const AppLocalizations t = texts();
    try {
        const std::optional<QString> series = seriesIdentifier(session);
        // Thrown inside the try block, so a session without any identifier takes the same log
        // entry and toast as a failed write.
        if (!series) throw std::logic_error("No session to update");
        const std::optional<qint64> localId = session_record::localIdOf(session);
        // The number is used only for a session without a cloud id: id 7 alone gives the number 7,
        // while id 7 with cloud id "abc" gives the text "abc".
        const QVariant target = localId && !cloudIdOf(session) ? QVariant::fromValue(*localId) : QVariant(*series);
        QCoro::Task<void> clearing = src().dismissTopicSuggestion(target);
        co_await std::move(clearing);
    } catch (const std::exception &e) {
        logger().w("Could not dismiss Topic suggestion: " + errorText(e));
        if (self) toast(ToastKind::error, t.error(), t.topicAssignmentError());
    }
}

// ---------------------------------------------------------------- clearing a paused session

QCoro::Task<void> SessionListActions::runClearPausedSession() {
    QPointer self(this);
    SessionListBusy::Scope busy(busy_);
    const AppLocalizations t = texts();
    Confirmation question{t.clearPausedSessionTitle(), t.clearPausedSessionDescription(), t.clearPausedSessionButton(), t.cancel(), true};
    QCoro::Task<bool> asking = confirm(std::move(question));
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed) co_return;
    // Resumed while the question was open: clearing now would drop a running recording.
    if (!src().hasPausedSession()) {
        logger().i(QStringLiteral("No paused session to clear"));
        co_return;
    }
    try {
        QCoro::Task<void> clearing = src().clearPausedSession();
        co_await std::move(clearing);
        if (self) toast(ToastKind::success, t.success(), t.pausedSessionClearedSuccessfully());
    } catch (const std::exception &) {
        if (self) toast(ToastKind::error, t.error(), t.failedToClearPausedSession());
    }
}

// ---------------------------------------------------------------- QML entry points

QStringList SessionListActions::selectedIdsOf(QObject *screen) {
    // Read by property name from the QML screen. A missing screen or property gives an empty list,
    // so renaming the property there would quietly empty the bulk actions.
    return screen ? screen->property("selectedSessionIds").toStringList() : QStringList();
}

void SessionListActions::exitMultiSelect(QPointer<QObject> screen) {
    // Called after waits, when the screen may have closed. The method is found by name at run
    // time, so the compiler won't notice if QML renames it.
    if (screen) QMetaObject::invokeMethod(screen.data(), "exitMultiSelect");
}

void SessionListActions::deleteSessionFromList(const QVariantMap &session) {
    QPointer self(this);
    const Json map = JsonVariant::fromVariant(session);
    // Fixed before the deletion starts, so the finishing signal carries the identifier of the tile
    // that asked, or "" if it has none.
    const QString identifier = sessionIdentifierFromMap(map).value_or(QString());
    // The captures of a coroutine lambda live in the closure and not in the coroutine frame, so
    // the closure must outlive the run. The lambda is therefore handed over uncalled.
    fireAndForget(
        [self, map, identifier]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<bool> deleting = self->confirmDeleteSession(map);
            const bool deleted = co_await std::move(deleting);
            // Also emitted with false, after a refusal as well as a failure, so the tile hears of
            // the end in both cases.
            if (self) emit self->sessionDeletionFinished(identifier, deleted);
        },
        QStringLiteral("Deleting a session from the list failed"));
}

void SessionListActions::toggleMultiSelectFromTile(QObject *screen, const QVariantMap &session) {
    if (!screen) return;
    // The same gesture leaves the mode again if it is already on, whichever tile was used.
    if (screen->property("isMultiSelectMode").toBool()) {
        QMetaObject::invokeMethod(screen, "exitMultiSelect");
        return;
    }
    const std::optional<QString> identifier = sessionIdentifierFromMap(JsonVariant::fromVariant(session));
    QMetaObject::invokeMethod(screen, "enterMultiSelect", Q_ARG(QString, identifier.value_or(QString())));
}

void SessionListActions::selectAllSessions(QObject *screen) {
    if (!screen) return;
    // Identifiers are collected once each: a second entry would be toggled twice below and end up
    // unticked, and it would distort the count.
    QStringList visible;
    for (const Json &session : src().visibleSessions())
        if (std::optional<QString> id = sessionIdentifierFromMap(session); id && !visible.contains(*id)) visible << *id;
    const QStringList selected = selectedIdsOf(screen);
    // By count only: as many ticked as visible unticks all.
    const bool untickAll = selected.size() == visible.size();
    // With a and x ticked and a, b, c visible, this loop unticks only the hidden x; the later loop
    // then ticks b and c. With a, b, c all ticked, it unticks all three and the method ends.
    for (const QString &id : selected)
        if (untickAll || !visible.contains(id)) QMetaObject::invokeMethod(screen, "toggleSessionSelection", Q_ARG(QString, id));
    if (untickAll) return;
    // Read again because the loop above has changed the selection. The screen's method flips a
    // tick, so calling it for a ticked id would remove it.
    const QStringList now = selectedIdsOf(screen);
    for (const QString &id : visible)
        if (!now.contains(id)) QMetaObject::invokeMethod(screen, "toggleSessionSelection", Q_ARG(QString, id));
}

void SessionListActions::bulkAssignTopic(QObject *screen) {
    QPointer self(this);
    QPointer<QObject> target(screen);
    // The selection is copied at the click; ticks changed while the run waits do not alter which
    // sessions it handles.
    const QStringList ids = selectedIdsOf(screen);
    fireAndForget(
        [self, target, ids]() -> QCoro::Task<void> {
            if (!self || !target) co_return;
            // Multi-select can end in two ways: through this callback when confirmed uploads
            // complete later, or at once when the run itself returns true.
            QCoro::Task<bool> running = self->runBulkAssignTopic(ids, [target] { exitMultiSelect(target); }, target.data());
            if (co_await std::move(running)) exitMultiSelect(target);
        },
        QStringLiteral("Bulk topic assignment failed"));
}

void SessionListActions::bulkRemoveTopic(QObject *screen) {
    QPointer self(this);
    QPointer<QObject> target(screen);
    const QStringList ids = selectedIdsOf(screen);
    fireAndForget(
        [self, target, ids]() -> QCoro::Task<void> {
            // Unlike the bulk assignment, the removal also starts when the screen is gone; only
            // leaving multi-select needs it.
            if (!self) co_return;
            QCoro::Task<bool> running = self->runBulkRemoveTopic(ids);
            if (co_await std::move(running)) exitMultiSelect(target);
        },
        QStringLiteral("Bulk topic removal failed"));
}

void SessionListActions::bulkDeleteSessions(QObject *screen) {
    QPointer self(this);
    QPointer<QObject> target(screen);
    const QStringList ids = selectedIdsOf(screen);
    fireAndForget(
        [self, target, ids]() -> QCoro::Task<void> {
            if (!self) co_return;
            // The ids were copied earlier, so the deletion does not depend on the screen. A false
            // result leaves multi-select on.
            QCoro::Task<bool> running = self->runBulkDelete(ids);
            if (co_await std::move(running)) exitMultiSelect(target);
        },
        QStringLiteral("Bulk deletion failed"));
}

void SessionListActions::assignTopicFromSwipe(const QVariantMap &session) {
    fireAndForget(assignTopicToSession(tileSession(session)), QStringLiteral("Topic assignment failed"));
}

SessionListActions::Json SessionListActions::tileSession(const QVariantMap &session) const {
    Json map = JsonVariant::fromVariant(session);
    // Numbers come back from QML as doubles: whole ones are the integer ids they were.
    for (const char *key : {"id", "topic_id"})
        if (map.is_object() && map.contains(key) && map[key].is_number_float()) {
            // 42.0 becomes the integer 42 and 42.5 stays as it is. This comes before the lookup,
            // which takes its identifier from the converted map.
            const double value = map[key].get<double>();
            if (std::isfinite(value) && value == std::floor(value)) map[key] = JsonVariant::truncatedInteger(value);
        }
    // The store's copy is the one to read and write.
    if (const std::optional<QString> identifier = sessionIdentifierFromMap(map))
        if (std::optional<Json> stored = findSessionByIdentifier(*identifier)) return std::move(*stored);
    // A session the store does not hold is still usable through the tile's own values.
    return map;
}

QVariantList SessionListActions::topicRows() const {
    topics::TopicAssignmentPort *port = topicPort();
    return port ? port->assignmentRows() : QVariantList();
}

QString SessionListActions::topicKeyOf(const QVariantMap &session) const {
    topics::TopicAssignmentPort *port = topicPort();
    const std::optional<Topic> topic = port ? port->resolveSessionTopic(tileSession(session)) : std::nullopt;
    // An empty key stands for no topic, which is also how chooseTopicFromTile reads it.
    return topic ? topics::selectionKeyOf(*topic) : QString();
}

QString SessionListActions::suggestedTopicName(const QVariantMap &session, bool isCurrent) const {
    topics::TopicAssignmentPort *port = topicPort();
    const Json map = tileSession(session);
    // A shared session and the one running here never show a suggestion.
    if (!port || isCurrent || session_record::recordOf(map).isShared) return QString();
    const std::optional<Topic> topic = port->resolveSuggestedTopic(map);
    return topic ? topic->name : QString();
}

void SessionListActions::chooseTopicFromTile(const QVariantMap &session, const QString &key, bool isCurrent) {
    topics::TopicAssignmentPort *port = topicPort();
    if (!port) return;
    std::optional<Topic> chosen;
    // An empty key leaves chosen empty, and the assignment then removes the session's topic. A key
    // that matches nothing must not end up there, hence the return below.
    if (!key.isEmpty()) {
        for (const Topic &t : port->assignmentTopics())
            if (topics::selectionKeyOf(t) == key) chosen = t;
        if (!chosen) return;  // the topic went away meanwhile
    }
    fireAndForget(assignTopicToSessionDirect(tileSession(session), std::move(chosen), isCurrent),
                  QStringLiteral("Could not update topic assignment"));
}

void SessionListActions::createTopicFromTile(const QVariantMap &session, bool fromSession, bool isCurrent) {
    // The two flags change places here: this method takes fromSession first, the callee takes the
    // live flag first. Both are bool, so the compiler would accept a mix-up.
    fireAndForget(handleCreateNewTopicForSession(tileSession(session), isCurrent, fromSession),
                  QStringLiteral("Error creating new topic"));
}

void SessionListActions::viewTopicFromTile(const QVariantMap &session) {
    topics::TopicAssignmentPort *port = topicPort();
    if (!port) return;
    if (const std::optional<Topic> topic = port->resolveSessionTopic(tileSession(session))) port->viewTopic(*topic);
}

void SessionListActions::acceptSuggestionFromTile(const QVariantMap &session, bool isCurrent) {
    topics::TopicAssignmentPort *port = topicPort();
    const Json map = tileSession(session);
    // Asks the same question as the display does, so a click on a suggestion that has since
    // disappeared, or on the running session, does nothing.
    if (!port || suggestedTopicName(session, isCurrent).isEmpty()) return;
    // Resolved again because suggestedTopicName gives only the name, while the assignment needs
    // the whole topic.
    std::optional<Topic> suggested = port->resolveSuggestedTopic(map);
    if (!suggested) return;
    fireAndForget(assignTopicToSessionDirect(map, std::move(suggested), isCurrent), QStringLiteral("Could not update topic assignment"));
}

void SessionListActions::dismissSuggestionFromTile(const QVariantMap &session) {
    fireAndForget(dismissTopicSuggestion(tileSession(session)), QStringLiteral("Could not dismiss Topic suggestion"));
}

bool SessionListActions::liveTopicShown() const {
    return topicPort() && src().currentSession().has_value();
}

QString SessionListActions::liveTopicKey() const {
    topics::TopicAssignmentPort *port = topicPort();
    const std::optional<Json> current = src().currentSession();
    // The empty key covers three cases alike: no topic port, no current session and a session
    // without a topic.
    if (!port || !current) return QString();
    const std::optional<Topic> topic = port->resolveSessionTopic(*current);
    return topic ? topics::selectionKeyOf(*topic) : QString();
}

QVariantMap SessionListActions::liveTopicSession() const {
    const std::optional<Json> current = src().currentSession();
    // QML always gets a map; it is empty when nothing is running or the stored value is not an
    // object.
    return current && current->is_object() ? JsonVariant::toVariant(*current).toMap() : QVariantMap();
}

void SessionListActions::chooseLiveTopic(const QString &key) {
    topics::TopicAssignmentPort *port = topicPort();
    if (!port) return;
    std::optional<Topic> chosen;
    if (!key.isEmpty()) {
        for (const Topic &t : port->assignmentTopics())
            if (topics::selectionKeyOf(t) == key) chosen = t;
        if (!chosen) return;  // the topic went away meanwhile
    }
    // An empty key arrives here as no topic and takes the running session out of its topic.
    fireAndForget(assignTopicToLiveSession(std::move(chosen)), QStringLiteral("Could not update topic assignment"));
}

void SessionListActions::createLiveTopic(bool fromSession) {
    fireAndForget(handleCreateNewTopicForLiveSession(fromSession), QStringLiteral("Error creating new topic"));
}

void SessionListActions::viewLiveTopic() {
    topics::TopicAssignmentPort *port = topicPort();
    const std::optional<Json> current = src().currentSession();
    if (!port || !current) return;
    if (const std::optional<Topic> topic = port->resolveSessionTopic(*current)) port->viewTopic(*topic);
}

QCoro::Task<void> SessionListActions::handleCreateNewTopicForLiveSession(bool fromSession) {
    QPointer self(this);
    topics::TopicAssignmentPort *port = topicPort();
    std::optional<Json> current = src().currentSession();
    if (!port || !current) co_return;
    Json session = std::move(*current);
    // The mark goes on this local copy, which serves the naming and the draft; the store's session
    // is not changed by it.
    session["is_active"] = true;
    // Remembered for the comparison at the end, because the user may take long over the dialog.
    const std::optional<QString> startedFor = session_record::cloudIdOf(session);
    std::optional<Topic> topic;
    if (fromSession) {
        // The draft reads what the speech engine has written so far.
        const QString transcript = src().liveTranscript().trimmed();
        // When nothing has been spoken yet, whatever transcript the session already holds is left
        // in place.
        if (!transcript.isEmpty()) session["transcript"] = transcript.toStdString();
        QCoro::Task<std::optional<Topic>> creating = port->createTopicFromSession(std::move(session), true);
        topic = co_await std::move(creating);
    } else {
        QCoro::Task<std::optional<QString>> naming = port->topicNameForSession(session);
        std::optional<QString> name = co_await std::move(naming);
        if (!self) co_return;
        // Fetched again after the wait, since the port held before it may no longer be the current
        // one.
        port = topicPort();
        if (!port) co_return;
        QCoro::Task<std::optional<Topic>> creating = port->showTopicCreationDialog(std::move(name));
        topic = co_await std::move(creating);
    }
    if (!self || !topic) co_return;
    // The topic is made the live session's only while that session still runs.
    const std::optional<Json> now = src().currentSession();
    // If recording "a" was running at the start and "b" is running now, the new topic is kept but
    // not assigned, so "b" does not land in a topic made for "a".
    if (!now || session_record::cloudIdOf(*now) != startedFor) co_return;
    QCoro::Task<void> assigning = assignTopicToLiveSession(std::move(topic), true);
    co_await std::move(assigning);
}

void SessionListActions::clearPausedSession() {
    fireAndForget(runClearPausedSession(), QStringLiteral("Clearing the paused session failed"));
}
