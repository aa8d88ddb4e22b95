// The header's topic chip: the session's topic, the pick of another, "Go to topic" and the create
// entries.
#include "features/session_details/session_details_overlay_screen.h"

#include "features/history/ports.h"
#include "features/session_details/session_map_readers.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QPointer>

// Without sources or a topic port the choice list is empty rather than an error; the other methods
// here treat a missing port in the same way.
QVariantList SessionDetailsOverlayScreen::topicChoices() const {
    topics::TopicAssignmentPort *port = sources_ ? sources_->topicAssignment() : nullptr;
    return port ? port->assignmentRows() : QVariantList();
}

// An empty key means that the session has no topic. selectTopicChoice reads an empty key the same
// way, as the wish to have none.
QString SessionDetailsOverlayScreen::topicKey() const {
    topics::TopicAssignmentPort *port = sources_ ? sources_->topicAssignment() : nullptr;
    const auto topic = port ? port->resolveSessionTopic(sessionData_) : std::nullopt;
    return topic ? topics::selectionKeyOf(*topic) : QString();
}

// Turns the picked key back into a topic from the port's current list. An empty key leaves chosen
// unset, which is passed on as "no topic"; an unknown key must not be mistaken for that, so it
// changes nothing.
void SessionDetailsOverlayScreen::selectTopicChoice(const QString &key) {
    topics::TopicAssignmentPort *port = sources_ ? sources_->topicAssignment() : nullptr;
    if (!port || !topicBadgeInteractive()) return;
    std::optional<topics::AssignableTopic> chosen;
    if (!key.isEmpty()) {
        for (const topics::AssignableTopic &t : port->assignmentTopics())
            if (topics::selectionKeyOf(t) == key) chosen = t;
        if (!chosen) return;  // the topic went away meanwhile
    }
    fireAndForget(handleTopicChange(std::move(chosen)), QStringLiteral("Could not update topic assignment"));
}

void SessionDetailsOverlayScreen::viewTopic() {
    topics::TopicAssignmentPort *port = sources_ ? sources_->topicAssignment() : nullptr;
    if (!port) return;
    if (const auto topic = port->resolveSessionTopic(sessionData_)) port->viewTopic(*topic);
}

void SessionDetailsOverlayScreen::createTopicForSession(bool fromSession) {
    fireAndForget(createAndAssignTopic(fromSession), QStringLiteral("Error creating new topic"));
}

// Creates a topic, either from the session's content or through a name proposal and a dialog, and
// then files the session under it. Each step waits, so the overlay, the port and the shown session
// are checked again afterwards.
QCoro::Task<void> SessionDetailsOverlayScreen::createAndAssignTopic(bool fromSession) {
    QPointer self(this);
    topics::TopicAssignmentPort *port = sources_ ? sources_->topicAssignment() : nullptr;
    if (!port || !topicBadgeInteractive()) co_return;
    // A copy, so that the live text added below goes into the draft only and never into the shown
    // session.
    Json session = sessionData_;
    if (inputs_.isActive && sources_) {
        // A live session's draft reads what the speech engine has written so far.
        const SessionDetailsSources::LiveTranscript live = sources_->liveTranscript();
        // The space keeps the two parts apart and trimming removes it when one is missing: "Hello"
        // with an empty second part gives "Hello". Two empty parts give an empty text, and the
        // transcript already in the session is kept.
        const QString text = (live.permanent + QLatin1Char(' ') + live.temp).trimmed();
        if (!text.isEmpty()) session["transcript"] = text.toStdString();
    }
    // Remembered before the first wait and compared with the id shown at the end.
    const Json shownId = session_details::sessionIdValue(session_record::recordOf(session));
    std::optional<topics::AssignableTopic> created;
    try {
        if (fromSession) {
            auto creating = port->createTopicFromSession(session, inputs_.isActive);
            created = co_await std::move(creating);
        } else {
            auto naming = port->topicNameForSession(session);
            std::optional<QString> name = co_await std::move(naming);
            if (!self || isDisposed_) co_return;
            // The port is a plain pointer that nothing here keeps alive, so it is fetched again
            // after the wait instead of being used from before.
            port = sources_ ? sources_->topicAssignment() : nullptr;
            if (!port) co_return;
            auto showing = port->showTopicCreationDialog(std::move(name));
            created = co_await std::move(showing);
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error creating new topic: ") + QString::fromUtf8(e.what()));
        if (self && !isDisposed_) {
            const AppLocalizations t = LocalizationManager::currentOrEnglish();
            (void)ToastService::showError(t.topicCreateError());
        }
        co_return;
    }
    // The created topic is filed only under the session that asked for it.
    if (!self || isDisposed_ || !created) co_return;
    const Json nowId = session_details::sessionIdValue(session_record::recordOf(sessionData_));
    // The topic exists by now, but it is not assigned if the user has moved on to another session.
    if (nowId != shownId) co_return;
    co_await handleTopicChange(std::move(created), true);
}

// An empty name means there is nothing to suggest. Both accepting and dismissing test it first, so
// the conditions here, such as the session not being live, hold for them as well.
QString SessionDetailsOverlayScreen::topicSuggestionName() const {
    topics::TopicAssignmentPort *port = sources_ ? sources_->topicAssignment() : nullptr;
    if (!port || !topicBadgeInteractive() || inputs_.isActive) return QString();
    // Most sessions carry no suggestion: the shown record tells so without the port reading the
    // whole map again at every header change.
    if (const SessionRecord &shown = shownRecord(); !shown.suggestedTopicIdRowFirst && !shown.suggestedTopicIdText) return QString();
    const auto topic = port->resolveSuggestedTopic(sessionData_);
    return topic ? topic->name : QString();
}

// The flag stops a second acceptance while the first is still being written.
void SessionDetailsOverlayScreen::acceptTopicSuggestion() {
    topics::TopicAssignmentPort *port = sources_ ? sources_->topicAssignment() : nullptr;
    if (!port || acceptingSuggestion_ || topicSuggestionName().isEmpty()) return;
    std::optional<topics::AssignableTopic> topic = port->resolveSuggestedTopic(sessionData_);
    if (!topic) return;
    // Set before the task is started, because a QCoro task runs at once up to its first
    // suspension. One that finished straight away would clear the flag before it was set.
    acceptingSuggestion_ = true;
    QPointer self(this);
    // The lambda captures nothing and takes its values as parameters: those live in the coroutine
    // frame, whereas captures would vanish with the lambda at the end of this statement. The
    // pointer is tested after the wait, before the flag is cleared.
    fireAndForget(
        [](QPointer<SessionDetailsOverlayScreen> overlay, topics::AssignableTopic chosen) -> QCoro::Task<void> {
            auto changing = overlay->handleTopicChange(std::move(chosen));
            co_await std::move(changing);
            if (overlay) overlay->acceptingSuggestion_ = false;
        }(self, std::move(*topic)),
        QStringLiteral("Could not update topic assignment"));
}

void SessionDetailsOverlayScreen::dismissTopicSuggestion() {
    fireAndForget(dismissSuggestion(), QStringLiteral("Could not dismiss Topic suggestion"));
}

// Stores the dismissal first and changes the screen only once that succeeded, so after a failure
// the suggestion is still shown.
QCoro::Task<void> SessionDetailsOverlayScreen::dismissSuggestion() {
    QPointer self(this);
    if (!sources_ || topicSuggestionName().isEmpty()) co_return;
    const Json shown = sessionData_;
    const SessionRecord shownRecord = session_record::recordOf(shown);
    const Json localId = session_details::sessionIdValue(shownRecord);
    // The local id goes first as a number, then the cloud id as text; with neither the identifier
    // is null.
    const Json identifier = shownRecord.localId ? Json(*shownRecord.localId)
                            : shownRecord.firestoreId ? Json(shownRecord.firestoreId->toStdString())
                                                      : Json();
    SessionPatch update;
    update.suggestedTopicId = std::optional<QString>();
    try {
        auto writing = sources_->updateSession(identifier, std::move(update));
        co_await std::move(writing);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not dismiss Topic suggestion"), LogError(QString::fromUtf8(e.what())));
        if (self && !isDisposed_) {
            const AppLocalizations t = LocalizationManager::currentOrEnglish();
            (void)ToastService::showError(t.error(), ToastService::described(t.topicAssignmentError()));
        }
        co_return;
    }
    // Only the session still shown loses its suggestion on screen.
    if (!self || isDisposed_ || !sessionData_.is_object()) co_return;
    const Json nowId = session_details::sessionIdValue(session_record::recordOf(sessionData_));
    if (nowId != localId) co_return;
    Json next = sessionData_;
    // The session map may hold the suggestion under either spelling, so both keys go; erasing one
    // that is absent does nothing.
    next.erase("suggested_topic_id");
    next.erase("suggestedTopicId");
    updateSessionData(std::move(next), false);
}
