// The session list actions' view of the App: the session history store's writes, deletions and
// list, the live follow and the account's active session, the live session controller, the
// window's prompt view for the alert and progress dialogs, the toasts, and the topic controller's
// assignment source.
#include "shell/session_list_actions_wiring.h"

#include "features/history/realtime_sync_service.h"
#include "features/topics/shared_topic_controller.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/active_session_controller.h"
#include "features/live_session/session_controller.h"
#include "features/periphery/modal_prompt_host.h"
#include "features/sessions/session_list_actions.h"
#include "features/topics/topic_controller.h"
#include "shell/topic_assignment_wiring.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QPointer>

namespace {

using Deletion = SessionListActions::Deletion;

// Translates the store's outcome into the list actions' own enum, so callers of the actions need
// not know the store's type. `failed` leaves the switch and shares the final return, which also
// catches a value outside the named outcomes. With no default label, compilers that check enum
// switches can point out an outcome added later.
Deletion deletionOf(SessionHistoryController::DeletionOutcome outcome) {
    switch (outcome) {
    case SessionHistoryController::DeletionOutcome::deleted: return Deletion::deleted;
    case SessionHistoryController::DeletionOutcome::notFound: return Deletion::notFound;
    case SessionHistoryController::DeletionOutcome::signedOut: return Deletion::signedOut;
    case SessionHistoryController::DeletionOutcome::failed: break;
    }
    return Deletion::failed;
}

// The services the actions use, as the latest start-up installed them: the actions live as long as
// the window, across start-ups that build new services.
SessionListActionsServices &installed() {
    // One copy for the process, built on first use with six null pointers, so before the first
    // install every accessor below answers null. Each QPointer also turns null by itself when its
    // object is destroyed, so a service torn down between two start-ups reads as missing rather
    // than dangling.
    static SessionListActionsServices services;
    return services;
}

// These accessors read the installed set afresh on each call, which is how an action started after
// a new start-up reaches the new services. The raw pointer is good for immediate use only: ask
// again after a co_await, since the object may have been destroyed or replaced meanwhile.
SessionHistoryController *sessionStore() { return installed().store.data(); }
SessionController *liveController() { return installed().live.data(); }
RealtimeSyncService *follower() { return installed().follower.data(); }
ActiveSessionController *activeSessions() { return installed().activeSessions.data(); }
SharedTopicController *teamTopics() { return installed().teamTopics.data(); }
TopicController *topicController() { return installed().topics.data(); }

// For operations that cannot do without the store. It is called inside the coroutines below, so
// the exception is kept in their task and reaches whoever awaits it, not the code that merely
// starts the task. The plain queries use sessionStore() instead and answer with an empty value.
SessionHistoryController &store() {
    SessionHistoryController *found = sessionStore();
    if (!found) throw std::logic_error("No session history store");
    return *found;
}

QCoro::Task<void> writeTopic(QVariant target, SessionListActions::TopicWrite write) {
    SessionHistoryController::SessionUpdate update;
    update.topicId = write.topicId;
    update.topicFirestoreId = write.topicFirestoreId;
    update.topicOrgId = write.topicOrgId;
    // Set on every topic write, whatever topicId holds, so the update is marked as carrying a
    // topic even when the value is empty. clearSuggestion leaves this flag at its default because
    // it does not touch the filing.
    update.topicIdWasProvided = true;
    update.teamTopicUploadConfirmed = write.teamTopicUploadConfirmed;
    update.rethrowOnError = true;
    QCoro::Task<void> writing = store().updateSession(std::move(target), std::move(update));
    co_await std::move(writing);
}

QCoro::Task<void> clearSuggestion(QVariant target) {
    SessionHistoryController::SessionUpdate update;
    // Assigns an explicitly empty suggestion; the topic fields of the update stay at their
    // defaults.
    update.suggestedTopicId = std::optional<QString>();
    update.rethrowOnError = true;
    QCoro::Task<void> writing = store().updateSession(std::move(target), std::move(update));
    co_await std::move(writing);
}

// An absent deleteAudio is handed on as absent, not turned into false, so the store can tell "no
// choice made" from "keep the audio".
QCoro::Task<std::vector<Deletion>> deleteLocal(std::vector<qint64> ids, std::optional<bool> deleteAudio, bool skipAudioPrompt) {
    QCoro::Task<std::vector<SessionHistoryController::DeletionOutcome>> deleting =
        store().deleteSessionsWithConfirmation(std::move(ids), deleteAudio, skipAudioPrompt);
    const std::vector<SessionHistoryController::DeletionOutcome> outcomes = co_await std::move(deleting);
    std::vector<Deletion> out;
    // Keeps the store's order and length: outcomes deleted, notFound, failed come back as the same
    // three in the same positions. One failed entry does not make the whole task fail.
    for (SessionHistoryController::DeletionOutcome outcome : outcomes) out.push_back(deletionOf(outcome));
    co_return out;
}

// Takes the cloud id where deleteLocal takes local ids, and yields one outcome instead of a list.
QCoro::Task<Deletion> deleteCloudOnly(QString cloudId) {
    QCoro::Task<SessionHistoryController::DeletionOutcome> deleting = store().deleteFirestoreSessionOnly(std::move(cloudId));
    co_return deletionOf(co_await std::move(deleting));
}

QCoro::Task<bool> resolveAudio(std::vector<qint64> ids) {
    QCoro::Task<bool> resolving = store().resolveDeleteAudioPreference(std::move(ids));
    co_return co_await std::move(resolving);
}

// Fails when there is no store, although sessions() would just show an empty list in that state.
QCoro::Task<void> reload() {
    QCoro::Task<void> loading = store().loadSessions();
    co_await std::move(loading);
}

// Here the live controller is required: without it the task fails instead of reporting a move that
// never happened. All three topic values may be absent and are passed on that way.
QCoro::Task<void> moveLiveTopic(std::optional<qint64> id, std::optional<QString> cloudId, std::optional<QString> orgId) {
    SessionController *controller = liveController();
    if (!controller) throw std::logic_error("No live session controller");
    QCoro::Task<void> moving = controller->updateActiveSessionTopicDetails(id, std::move(cloudId), std::move(orgId));
    co_await std::move(moving);
}

// Throws without a live controller, while hasPausedSession() answers false in that case, so a
// caller that asks first does not get here.
QCoro::Task<void> clearPause() {
    SessionController *controller = liveController();
    if (!controller) throw std::logic_error("No live session controller");
    QCoro::Task<void> clearing = controller->clearPausedSessionState();
    co_await std::move(clearing);
}

// The prompt view's alert: "confirm" only from the confirming button.
QCoro::Task<bool> confirmInWindow(SessionListActions::Confirmation c) {
    // The keys and the kind "confirmAction" are plain strings shared with the prompt view, so
    // renaming one here without the other side is not caught when compiling.
    const QVariantMap arguments{{QStringLiteral("title"), c.title},
                                {QStringLiteral("message"), c.text},
                                {QStringLiteral("confirm"), c.confirmLabel},
                                {QStringLiteral("cancel"), c.cancelLabel},
                                {QStringLiteral("destructive"), c.destructive}};
    // Waits until the prompt is answered. Any other answer, including an empty string from a
    // prompt closed without a choice, counts as a refusal, so a destructive action needs the
    // explicit button.
    const QString answer = co_await ModalPromptHost::instance().show(QStringLiteral("confirmAction"), arguments);
    co_return answer == QLatin1String("confirm");
}

// The actions' view of the App, over the services as start-up registered them.
class AppSessionListSources final : public SessionListActions::Sources {
public:
    using Json = SessionListActions::Json;
    using ToastKind = SessionListActions::ToastKind;

    const SessionList &sessions() override {
        // The method returns a reference, so the empty list must outlive the call; a local one
        // would dangle. With a store, the reference points at the store's own list and should not
        // be held across a suspension.
        static const SessionList none;
        SessionHistoryController *history = sessionStore();
        return history ? history->sessions() : none;
    }
    std::vector<Json> visibleSessions() override {
        SessionHistoryController *history = sessionStore();
        // Unlike sessions(), this builds a new list on each call, so the caller owns the result
        // and later store changes do not show in it.
        return history ? toJsonList(history->displaySessions()) : std::vector<Json>();
    }
    QCoro::Task<void> writeSessionTopic(QVariant target, SessionListActions::TopicWrite write) override {
        return writeTopic(std::move(target), std::move(write));
    }
    QCoro::Task<void> dismissTopicSuggestion(QVariant target) override { return clearSuggestion(std::move(target)); }
    QCoro::Task<std::vector<Deletion>> deleteLocalSessions(std::vector<qint64> localIds, std::optional<bool> deleteAudioOverride,
                                                           bool skipAudioPrompt) override {
        return deleteLocal(std::move(localIds), deleteAudioOverride, skipAudioPrompt);
    }
    QCoro::Task<bool> resolveDeleteAudioPreference(std::vector<qint64> localIds) override { return resolveAudio(std::move(localIds)); }
    QCoro::Task<Deletion> deleteCloudOnlySession(QString cloudId) override { return deleteCloudOnly(std::move(cloudId)); }
    QCoro::Task<void> loadSessions() override { return reload(); }
    bool isSessionBeingSynced(QString cloudId) override {
        RealtimeSyncService *sync = follower();
        // Without a follower nothing counts as being synced.
        return sync && sync->isSessionBeingSynced(cloudId);
    }
    void forceStopSync() override {
        if (RealtimeSyncService *sync = follower()) sync->forceStopSync();
    }
    std::optional<QString> activeSessionId() override {
        ActiveSessionController *active = activeSessions();
        return active ? active->activeSessionId() : std::nullopt;
    }
    void forceClearActiveSession() override {
        // Starts the clearing and returns without waiting for it, so a caller cannot rely on
        // activeSessionId() being empty right afterwards. A failure goes to fireAndForget with
        // this text and does not reach the caller.
        if (ActiveSessionController *active = activeSessions())
            fireAndForget(active->forceClearActiveSession(), QStringLiteral("Clearing the active session failed"));
    }
    std::optional<Json> currentSession() override {
        SessionHistoryController *history = sessionStore();
        return history ? history->currentSession() : std::nullopt;
    }
    QCoro::Task<void> updateActiveSessionTopicDetails(std::optional<qint64> topicId, std::optional<QString> topicFirestoreId,
                                                      std::optional<QString> topicOrgId) override {
        return moveLiveTopic(topicId, std::move(topicFirestoreId), std::move(topicOrgId));
    }
    QString liveTranscript() override {
        SessionController *controller = liveController();
        // A missing controller and a session with no text yet both give an empty string.
        return controller ? controller->liveTranscriptText() : QString();
    }
    QCoro::Task<void> clearPausedSession() override { return clearPause(); }
    bool hasPausedSession() override {
        SessionController *controller = liveController();
        return controller && controller->isPaused();
    }
    // Comes from the topic assignment wiring, not from the services installed here.
    topics::TopicAssignmentPort *topics() override { return appTopicAssignment(); }
    QCoro::Task<bool> confirm(SessionListActions::Confirmation confirmation) override { return confirmInWindow(std::move(confirmation)); }
    void showProgress(QString text) override {
        // Stays open until the operation closes it (an answer without a choice).
        fireAndForget(ModalPromptHost::instance().show(QStringLiteral("actionProgress"), QVariantMap{{QStringLiteral("message"), text}}),
                      QStringLiteral("The progress dialog failed"));
    }
    void closeProgress() override {
        ModalPromptHost &host = ModalPromptHost::instance();
        // Answers only its own dialog. If a confirmAction prompt were showing, an empty answer
        // would end it, and confirmInWindow would take that as a refusal. The check also makes a
        // second close harmless.
        if (host.kind() == QLatin1String("actionProgress")) host.answer(QString());
    }
    void toast(ToastKind kind, QString title, QString text) override {
        switch (kind) {
        case ToastKind::success: ToastService::showSuccess(title, ToastService::described(text)); break;
        case ToastKind::warning: ToastService::showWarning(title, ToastService::described(text)); break;
        case ToastKind::error: ToastService::showError(title, ToastService::described(text)); break;
        }
    }
    // A tile's chip reads the topics and its session's filing: either change moves it on.
    QMetaObject::Connection watchTopics(QObject *context, std::function<void()> changed) override {
        // Connects to the services installed at the time of this call; a missing one is skipped.
        // `changed` is copied into each connection here and moved only into the last one, so that
        // move has to stay last.
        if (SessionHistoryController *history = sessionStore()) {
            QObject::connect(history, &SessionHistoryController::sessionsChanged, context, changed);
            // The live tile's chip follows the session running here.
            QObject::connect(history, &SessionHistoryController::currentSessionChanged, context, changed);
        }
        // The team's topics are among the choices while the member may use them.
        if (SharedTopicController *team = teamTopics())
            for (auto signal : {&SharedTopicController::topicsChanged, &SharedTopicController::accessChanged})
                QObject::connect(team, signal, context, changed);
        // The returned handle stands for this connection alone, and is an empty one without a
        // topic controller. The connections made above end when `context` or their sender is
        // destroyed, so `context` should live no longer than what `changed` uses.
        TopicController *topics = topicController();
        return topics ? QObject::connect(topics, &TopicController::topicsChanged, context, std::move(changed)) : QMetaObject::Connection();
    }
};

}  // namespace

// Replaces all six pointers together, so a service left null in the new set becomes missing
// instead of keeping its predecessor.
void installSessionListActionsServices(const SessionListActionsServices &services) { installed() = services; }

// Each environment gets its own sources object, but these hold no state: all of them read the one
// installed set, so an environment made before an install sees the services that install brings.
SessionListActions::Environment SessionListActions::appEnvironment() { return Environment(std::make_shared<AppSessionListSources>()); }
