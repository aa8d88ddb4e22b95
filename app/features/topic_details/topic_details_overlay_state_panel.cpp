// The read-only panel of a team topic: a session the member may look at but not change (as a rule
// a teammate's), with its recap, to-dos and detailed notes to copy, its notes and its transcript;
// and "Remove from Topic" for the member's own session.
#include "features/history/ports.h"
#include "features/meeting_ai/ports.h"
#include "features/topic_details/session_detail_todos.h"
#include "features/topic_details/topic_details_overlay_state.h"
#include "features/topics/ports.h"
#include "features/transcripts/ports.h"
#include "core/session/todo_ordering.h"
#include "l10n/localization_manager.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QDateTime>
#include <QPointer>

namespace {

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

// Integers become decimal text, so an id stored as 42 and one stored as "42" compare equal. A
// missing key, null or any other type gives nullopt, while an empty string is returned as a
// present value.
std::optional<QString> textOf(const nlohmann::ordered_json &map, const char *key) {
    const auto found = map.find(key);
    if (found == map.end() || found->is_null()) return std::nullopt;
    if (found->is_string()) return QString::fromStdString(found->get<std::string>());
    if (found->is_number_integer()) return QString::number(found->get<qint64>());
    return std::nullopt;
}

// Stricter than textOf: a number gives an empty string here, and the caller can't tell a missing
// value from an empty one.
QString stringAt(const nlohmann::ordered_json &map, const char *key) {
    const auto found = map.find(key);
    return found != map.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

// The session's key: its cloud id, else its local id.
QString sessionKeyOf(const nlohmann::ordered_json &session) {
    // An empty cloud id counts as missing, so the local id takes over in that case too.
    const QString cloud = textOf(session, "firestore_id").value_or(QString());
    return cloud.isEmpty() ? textOf(session, "id").value_or(QString()) : cloud;
}

// The selected session's removal from the team topic, as the details it opens ask for it.
class SelectedSessionRemoval final : public SessionTeamTopicRemoval {
public:
    using Remove = QCoro::Task<bool> (*)(QPointer<TopicDetailsOverlayState>);
    // The removal function comes in as a pointer, and the overlay is held through a QPointer that
    // turns null if the overlay is destroyed first.
    SelectedSessionRemoval(Remove remove, QPointer<TopicDetailsOverlayState> state, QObject *parent)
        : SessionTeamTopicRemoval(parent), remove_(remove), state_(std::move(state)) {}
    // Acts on the session selected when it is called, not the one selected when this object was
    // made.
    QCoro::Task<bool> removeShownSession() override { return remove_(state_); }

private:
    Remove remove_;
    QPointer<TopicDetailsOverlayState> state_;
};

}  // namespace

std::vector<nlohmann::ordered_json> TopicDetailsOverlayState::readSessionTodos(const SessionMap &session) {
    return session_detail_todos::read(session);
}

QString TopicDetailsOverlayState::todosAsText(const std::vector<nlohmann::ordered_json> &todos) { return session_detail_todos::asText(todos); }

QString TopicDetailsOverlayState::todosAsMarkdown(const std::vector<nlohmann::ordered_json> &todos) {
    return session_detail_todos::asMarkdown(todos);
}

// A true result guarantees that selectedSession_ holds a value, and the methods below dereference
// it on that promise. While the session is still hydrating the answer is false, so the panel's
// contents stay empty until then.
bool TopicDetailsOverlayState::selectedSessionReadOnly() const {
    if (!currentTopic_.orgId || !selectedSession_ || isHydratingSession_) return false;
    return src().teamSessionReadOnly(currentTopic_.firestoreId.value_or(QString()), *selectedSession_);
}

// Keeps the last parsed list and reads it again only when the shown session's content differs. The
// returned reference is to that cache, so a later call after a change of selection alters what it
// shows.
const std::vector<nlohmann::ordered_json> &TopicDetailsOverlayState::sessionDetailTodos() const {
    // Null JSON stands for "no read-only session". One branch is a temporary, so the result is a
    // copy that the reference keeps alive to the end of the function.
    const nlohmann::ordered_json &shown = selectedSessionReadOnly() ? *selectedSession_ : nlohmann::ordered_json();
    if (shown != sessionDetailTodosSource_) {
        sessionDetailTodos_ = shown.is_null() ? std::vector<nlohmann::ordered_json>() : readSessionTodos(shown);
        sessionDetailTodosSource_ = shown;
    }
    return sessionDetailTodos_;
}

// Hands the transcript view its current inputs, and does nothing until readOnlyTranscript() has
// created that view.
void TopicDetailsOverlayState::refreshSessionDetailTodos() {
    if (readOnlyTranscript_) {
        auto *model = static_cast<StoredTranscriptView *>(readOnlyTranscript_.data());
        StoredTranscriptView::Inputs inputs;
        // Otherwise the session stays at its default, so the view doesn't keep showing the
        // previous one.
        if (selectedSessionReadOnly()) inputs.session = *selectedSession_;
        inputs.readOnly = true;
        inputs.signedInUid = src().currentUid();
        model->setInputs(std::move(inputs));
    }
}

QObject *TopicDetailsOverlayState::readOnlyTranscript() {
    if (!readOnlyTranscript_) {
        // No rename, merge, playback or save: the view only reads.
        readOnlyTranscript_ = transcripts::makeStoredTranscriptView(StoredTranscriptView::Host{}, this);
        // Refreshes made before the view existed were skipped, so it gets its first inputs here.
        refreshSessionDetailTodos();
    }
    return readOnlyTranscript_;
}

// Builds the panel's header and texts as one map, which is empty when no read-only session is
// shown. The metadata line joins date, duration and owner, leaving out whichever is missing.
QVariantMap TopicDetailsOverlayState::readOnlySessionView() const {
    if (!selectedSessionReadOnly()) return {};
    const SessionMap &s = *selectedSession_;
    const SessionRecord record = session_record::recordOf(s);
    const AppLocalizations t = texts();
    QVariantMap view;
    const QString title = record.titleText.value_or(QString());
    view[QStringLiteral("title")] = title.trimmed().isEmpty() ? t.untitledSession() : title;
    QStringList parts;
    QString date = dateText(s, false);
    // Without a date of its own the session falls back to its start time, milliseconds first and
    // ISO text second.
    if (date.isEmpty()) {
        QDateTime when;
        if (record.startTimeMsecs) when = QDateTime::fromMSecsSinceEpoch(*record.startTimeMsecs);
        else if (record.startTimeText) when = QDateTime::fromString(*record.startTimeText, Qt::ISODateWithMs);
        // Start text that can't be parsed gives an invalid time, and the date is then left out.
        if (when.isValid()) {
            // The start time goes into a scratch session as local ISO text, so dateText formats it
            // just like a stored date.
            SessionMap dated = SessionMap::object();
            dated["date"] = when.toLocalTime().toString(Qt::ISODateWithMs).toStdString();
            date = dateText(dated, false);
        }
    }
    if (!date.isEmpty()) parts << date;
    if (record.durationNumber) {
        // The whole-number duration is preferred over converting the general one. Zero or less
        // reads as under a minute, 1 has its own wording, and 45 becomes "45" followed by the word
        // for minutes.
        const qint64 minutes = record.durationWhole ? *record.durationWhole : JsonVariant::truncatedInteger(*record.durationNumber);
        parts << (minutes <= 0   ? t.underAMinute()
                  : minutes == 1 ? t.oneMinute()
                                 : QString::number(minutes) + u' ' + t.minutes());
    }
    const QString owner = topics::teamSessionMetadataText(QString(), s);
    if (!owner.isEmpty()) parts << owner;
    view[QStringLiteral("metadata")] = parts.join(QStringLiteral(" \u2022 "));
    view[QStringLiteral("recap")] = record.recapText.value_or(QString());
    view[QStringLiteral("minutes")] = record.meetingMinutesText.value_or(QString());
    view[QStringLiteral("hasAudio")] = !record.audioFilePathText.value_or(QString()).isEmpty();
    view[QStringLiteral("canRemove")] = canRemoveSelectedSession();
    view[QStringLiteral("key")] = sessionKeyOf(s);
    const QString uid = src().currentUid();
    // The next key is tried only when the one before yields no value; an empty string stops the
    // search and leaves the owner empty.
    const QString ownerId = textOf(s, "owner_id").value_or(textOf(s, "user_id").value_or(textOf(s, "userId").value_or(QString())));
    view[QStringLiteral("ownerId")] = ownerId;
    // The files section shows only for the member's own session.
    view[QStringLiteral("cloudId")] = !uid.isEmpty() && ownerId == uid ? record.firestoreIdAsIdentity.value_or(QString()) : QString();
    view[QStringLiteral("session")] = JsonVariant::toVariant(s);
    return view;
}

QVariantList TopicDetailsOverlayState::readOnlySessionTodoRows() const {
    QVariantList rows;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto &todo : sessionDetailTodos()) list.push_back(todo);
    for (const todo_ordering::KeyedTodo &keyed : todo_ordering::completedLastWithKeys(list)) {
        const auto &todo = keyed.todo;
        // Only a real boolean true marks a row as completed; the text "true" or the number 1
        // doesn't. The exported flag is just as strict.
        const auto completed = todo.find("completed");
        const QVariantMap row{{"key", keyed.key},
                              {"id", textOf(todo, "id").value_or(QString())},
                              {"text", stringAt(todo, "text")},
                              {"completed", completed != todo.end() && completed->is_boolean() && completed->get<bool>()},
                              {"dueText", stringAt(todo, "dueDate")},
                              {"dueDate", stringAt(todo, "dueDate")},
                              {"exported", todo.value("is_exported", nlohmann::ordered_json()) == nlohmann::ordered_json(true)}};
        rows << QVariantMap{{"key", keyed.key}, {"todo", row}};
    }
    return rows;
}

void TopicDetailsOverlayState::setSessionDetailTabIndex(int index) {
    if (index == sessionDetailTabIndex_) return;
    // Valid tabs are 0 to 2, and anything else selects the first: 5 and -1 both become 0.
    sessionDetailTabIndex_ = index < 0 || index > 2 ? 0 : index;
    emit sessionDetailTabChanged();
}

// Any kind other than "recap" copies the meeting minutes. Those go out as stored; asMarkdown
// matters only for the recap.
void TopicDetailsOverlayState::copySessionDetail(const QString &kind, bool asMarkdown) {
    if (!selectedSessionReadOnly()) return;
    const bool recap = kind == QLatin1String("recap");
    QString text = stringAt(*selectedSession_, recap ? "recap" : "meeting_minutes");
    if (recap) text = asMarkdown ? recapMarkdownForDisplay(text) : recapMarkdownToPlainText(text);
    // Tested after the conversion, so a recap that converts to nothing also gets the notice and
    // leaves the clipboard alone.
    if (text.isEmpty()) {
        ToastService::showInfo(texts().info(), ToastService::described(texts().overviewIsEmptyToShare()));
        return;
    }
    src().copyText(text);
    ToastService::showSuccess(texts().success(), ToastService::described(texts().copiedToClipboard()));
}

// Shows the notice itself when there is nothing to share, so a caller just stops on false. The
// list is also empty when the selected session isn't read-only.
bool TopicDetailsOverlayState::checkSessionDetailTodos() {
    if (!sessionDetailTodos().empty()) return true;
    ToastService::showInfo(texts().info(), ToastService::described(texts().noTodosToShare()));
    return false;
}

void TopicDetailsOverlayState::copySessionDetailTodos(bool asMarkdown) {
    if (!checkSessionDetailTodos()) return;
    const QString text = asMarkdown ? todosAsMarkdown(sessionDetailTodos()) : todosAsText(sessionDetailTodos());
    src().copyText(text);
    ToastService::showSuccess(texts().success(), ToastService::described(texts().copiedToClipboard()));
}

bool TopicDetailsOverlayState::canRemoveSelectedSession() const {
    return currentTopic_.orgId && selectedSession_ &&
           src().canRemoveTeamSession(currentTopic_.firestoreId.value_or(QString()), *selectedSession_);
}

void TopicDetailsOverlayState::removeSelectedFromTeamTopic() {
    if (!canRemoveSelectedSession()) return;
    // The task takes its own copy of the session, so it stays valid if the selection changes or
    // closes while the removal runs.
    fireAndForget(removeFromTeamTopic(*selectedSession_), QStringLiteral("[TopicDetails] Removing a session from the team topic failed"));
}

// Returns whether the session was removed. The wait may outlast the overlay or the visit to this
// topic, so the guarded pointer and the visit are taken before the first co_await and checked
// after each one that members are used behind.
QCoro::Task<bool> TopicDetailsOverlayState::removeFromTeamTopic(SessionMap session) {
    QPointer<TopicDetailsOverlayState> self(this);
    const Visit began = visit();
    if (!currentTopic_.orgId) co_return false;
    bool removed = false;
    try {
        auto removing = src().removeTeamSession(currentTopic_.firestoreId.value_or(QString()), session);
        removed = co_await std::move(removing);
    } catch (const std::exception &error) {
        logger().e(QStringLiteral("[TopicDetails] Failed to remove the session from the team topic"), LogError(error));
        // The failure is logged in any case, but the toast appears only if the user is still on
        // the same visit. The selection and the list stay as they were.
        if (stillOn(self, began)) ToastService::showError(texts().error(), ToastService::described(texts().topicAssignmentError()));
        co_return false;
    }
    // The code below touches members and so must come after this check. The result is still
    // reported to the caller, because the removal itself has finished.
    if (!stillOn(self, began)) co_return removed;
    // A false result without an exception is no error: the session had already left the topic, so
    // the panel is brought up to date all the same.
    if (!removed) logger().i(QStringLiteral("[TopicDetails] The session was no longer filed under this team topic"));
    // The selection goes and the list is read again either way: the session is no longer shown
    // here once it left the topic.
    if (self->selectedSession_ && topicSessionMatchesIdentity(*self->selectedSession_, textOf(session, "firestore_id"), textOf(session, "id")))
        self->closeSelectedSession();
    // By now the selection is closed only if it is still the removed session; another one picked
    // during the wait stays open.
    auto reloading = self->loadSessions();
    co_await std::move(reloading);
    // The private overview is checked against the sessions now listed.
    if (stillOn(self, began) && removed && self->team_) self->overview_->loadInBackground();
    co_return removed;
}

QCoro::Task<bool> TopicDetailsOverlayState::removeSelectedForDetails(QPointer<TopicDetailsOverlayState> self) {
    // The conditions are tested again because the overlay, the selection or the right to remove
    // may have changed since the details received the removal object.
    if (!self || !self->selectedSession_ || !self->canRemoveSelectedSession()) co_return false;
    auto removing = self->removeFromTeamTopic(*self->selectedSession_);
    co_return co_await std::move(removing);
}

// Null tells the details to offer no removal. The checks run on each call, so the answer follows
// the current selection.
SessionTeamTopicRemoval *TopicDetailsOverlayState::selectedSessionRemoval() {
    // The read-only panel has its own menu; an own topic's sessions have no team to leave.
    if (!currentTopic_.orgId || !selectedSession_ || isHydratingSession_ || selectedSessionReadOnly() || !canRemoveSelectedSession())
        return nullptr;
    // Created once and owned by the overlay. It can serve later selections because it looks up the
    // session only when asked to remove it.
    if (!selectedSessionRemoval_) {
        QPointer<TopicDetailsOverlayState> self(this);
        selectedSessionRemoval_ = new SelectedSessionRemoval(&removeSelectedForDetails, self, this);
    }
    return selectedSessionRemoval_;
}
