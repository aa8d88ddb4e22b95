// The overlay's to-dos: the working list read from the shown session, its display order and keys,
// the row handlers (toggle, edit, delete) that change the list first and then write it, the
// regeneration of an empty list, and the two copy layouts.
#include "features/session_details/session_details_overlay_screen.h"

#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "features/session_details/session_map_readers.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

using Json = nlohmann::ordered_json;
using session_helpers::field;
using session_helpers::textOf;

// Only the JSON boolean true counts as done; the number 1 or the text "true" leaves the to-do
// open, because JSON values of different types never compare equal here.
bool isCompleted(const Json &todo) { return field(todo, "completed") == Json(true); }

QString idText(const Json &todo) { return textOf(field(todo, "id")); }

// Equal values whatever the order of their keys (a copy handed over through QML has its keys sorted).
bool sameValue(const Json &a, const Json &b) { return nlohmann::json(a) == nlohmann::json(b); }

}  // namespace

namespace session_details {

// Chooses the narrower of two writes: a to-do with an id has just its flag set, while a blank id
// cannot address a row, so the whole list is sent instead. The parameters are taken by value
// because the coroutine frame has to keep them, callbacks included, alive until the write has
// finished.
QCoro::Task<void> persistTodoCompletionToggle(bool completed, Json sessionId,
                                              std::function<QCoro::Task<void>(Json, QString, bool)> setTodoCompletion,
                                              QString todoId, Json todos,
                                              std::function<QCoro::Task<void>(Json, Json)> updateUserTodos) {
    // Trimming serves the test alone; the id is handed on exactly as it came, so that it still
    // matches the stored one.
    if (!todoId.trimmed().isEmpty()) {
        auto write = setTodoCompletion(std::move(sessionId), todoId, completed);
        co_await std::move(write);
    } else {
        auto write = updateUserTodos(std::move(sessionId), std::move(todos));
        co_await std::move(write);
    }
}

// Builds a heading and one line per to-do in the order of the list, such as "- [x] Send notes" for
// a completed one, and ends with a blank line. Both the heading and the exported mark are
// localized.
QString formatTodosAsMarkdown(const Json &todos) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    QString out = "## " + t.yourTodos() + u'\n';
    // Anything but an array, null included, gives the heading without rows. The conditional yields
    // a copy, which the range-for keeps alive for the whole loop.
    for (const Json &todo : todos.is_array() ? todos : Json::array()) {
        out += QStringLiteral("- ") + (isCompleted(todo) ? "[x]" : "[ ]") + u' ' + textOf(field(todo, "text"));
        if (field(todo, "is_exported") == Json(true)) out += " (" + t.exported() + u')';
        out += u'\n';
    }
    return out + u'\n';
}

// Plain counterpart of the Markdown layout. Only the heading is localized; the state marks and
// "(Exported)" are fixed English text.
QString formatTodosAsText(const Json &todos) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    QString out = t.yourTodos().toUpper() + u'\n' + QStringLiteral("----------\n");
    for (const Json &todo : todos.is_array() ? todos : Json::array()) {
        out += QString::fromLatin1(isCompleted(todo) ? "[COMPLETED]" : "[PENDING]") + u' ' + textOf(field(todo, "text"));
        if (field(todo, "is_exported") == Json(true)) out += QStringLiteral(" (Exported)");
        out += u'\n';
    }
    return out + u'\n';
}

// Accepts a whole number in any of three stored forms: 45, 45.0 and " 45 " all give 45, while
// 45.5, "45.0" and an empty text give none. The sign is not checked, so zero and negative values
// pass.
std::optional<int> wholeDurationMinutes(const Json &value) {
    if (value.is_number_integer()) {
        const auto minutes = value.get<int64_t>();
        // The range is tested on the 64-bit value, since narrowing first would turn a number that
        // is too large into a different one that looks valid.
        if (minutes < INT32_MIN || minutes > INT32_MAX) return std::nullopt;
        return int(minutes);
    }
    if (value.is_number_float()) {
        const double minutes = value.get<double>();
        // These tests have to come before the cast: converting NaN, an infinity or a value beyond
        // int is undefined behaviour in C++. The floor comparison is what turns away fractions.
        if (!std::isfinite(minutes) || std::floor(minutes) != minutes || std::fabs(minutes) > INT32_MAX) return std::nullopt;
        return int(minutes);
    }
    if (value.is_string()) {
        bool ok = false;
        const int minutes = QString::fromStdString(value.get<std::string>()).trimmed().toInt(&ok);
        // A text that does not parse falls through to none, as do null, booleans, arrays and
        // objects.
        if (ok) return minutes;
    }
    return std::nullopt;
}

}  // namespace session_details

// Replaces the working list outright and signals even when the content is the same. A malformed
// list is only logged. openerTodos_ is left alone, so the base for the next merge in
// takeOpenerTodos does not move.
void SessionDetailsOverlayScreen::loadUserTodos(const Json &session) {
    bool invalid = false;
    userTodos_ = session_details::readUserTodos(session, &invalid);
    if (invalid) logger().w(QStringLiteral("user_todos is not a to-do list; showing none"));
    emit userTodosChanged();
}

// Three-way merge of a newer list from the opener into the working list, with openerTodos_, the
// opener's previous list, as the base. Say the base is a, b; the opener now sends a changed a and
// a new c; and d was added here to a, b. The changed a replaces the old one, c goes to the end, b
// is removed and d stays, which gives a, d, c.
void SessionDetailsOverlayScreen::takeOpenerTodos(const Json &session) {
    if (isDisposed_ || !session.is_object()) return;
    // Until sessionData_ is filled, the session the overlay was opened with stands in for it.
    const Json &shown = !sessionData_.empty() ? sessionData_ : inputs_.session;
    const auto shownCloud = session_record::cloudIdOf(shown);
    // A shown cloud id decides alone: a session without that cloud id is turned away even when the
    // local ids agree. Local ids count only when the shown session has no cloud id, and a missing
    // one never matches.
    const bool concerns = shownCloud ? session_record::cloudIdOf(session) == shownCloud
                                     : session_record::idTextOf(shown) &&
                                           session_record::idTextOf(session) == session_record::idTextOf(shown);
    if (!concerns || !session_record::userTodosHeldIn(session)) return;
    bool invalid = false;
    const Json newer = session_details::readUserTodos(session, &invalid);
    // Compares with the opener's previous list, not with the shown one. An opener that merely
    // repeats its list therefore cannot undo edits made here since.
    if (invalid || sameValue(newer, openerTodos_)) return;
    // The base moves forward here, before the merge and whatever its outcome, so the next call
    // sees only what the opener changed after this list.
    const Json older = std::exchange(openerTodos_, newer);
    // Whether every to-do of the list has an id of its own.
    const auto keyed = [](const Json &list) {
        QSet<QString> seen;
        for (const Json &todo : list) {
            const QString id = idText(todo);
            // One blank or repeated id rules out merging by id for the whole list, as a lookup
            // could then hit the wrong to-do. An empty list passes.
            if (id.trimmed().isEmpty() || seen.contains(id)) return false;
            seen.insert(id);
        }
        return true;
    };
    Json merged;
    // All three lists must qualify, because each is searched by id below.
    if (keyed(older) && keyed(newer) && keyed(userTodos_)) {
        // By id: the to-dos the opener changed, added or removed; the rest as shown here.
        const auto findIn = [](Json &list, const QString &id) {
            return std::find_if(list.begin(), list.end(), [&id](const Json &todo) { return idText(todo) == id; });
        };
        merged = userTodos_;
        Json before = older;
        for (const Json &todo : newer) {
            const QString id = idText(todo);
            const auto was = findIn(before, id);
            // What the opener left untouched is skipped, so an edit or a deletion made here
            // stands.
            if (was != before.end() && sameValue(*was, todo)) continue;
            // For a to-do the opener did change, its version replaces the shown one whole. One
            // that is no longer shown here is added again at the end.
            if (const auto here = findIn(merged, id); here != merged.end()) *here = todo;
            else merged.push_back(todo);
        }
        // A copy is needed because findIn takes a list it may change; the same goes for the copy
        // of the older list above.
        Json after = newer;
        for (const Json &todo : older) {
            const QString id = idText(todo);
            // Still in the opener's list, so not removed there. One that is gone from it is
            // dropped here too, even if it was edited here.
            if (findIn(after, id) != after.end()) continue;
            if (const auto here = findIn(merged, id); here != merged.end()) merged.erase(here);
        }
    } else {
        // Without ids of their own the to-dos are known only by their place: the opener's list as it is.
        merged = newer;
    }
    // Views are told only of a real change; the new base was recorded above in either case.
    if (sameValue(merged, userTodos_)) return;
    userTodos_ = std::move(merged);
    emit userTodosChanged();
}

// Orders for display only. userTodos_ keeps its own order, and that is the order the whole-list
// writes send.
std::vector<session_details::KeyedTodo> SessionDetailsOverlayScreen::orderedUserTodos() const {
    return session_details::completedLastWithKeys(userTodos_);
}

// The record's own id goes first and a non-empty cloud id stands in for it. With neither there is
// nothing to write to, and the row handlers report that as a failure.
std::optional<nlohmann::ordered_json> SessionDetailsOverlayScreen::resolveSessionIdentifierForTodos() const {
    const SessionRecord &session = shownRecord();
    if (session.idText) return session_details::sessionIdValue(session);
    if (session.firestoreId && !session.firestoreId->isEmpty()) return Json(session.firestoreId->toStdString());
    return std::nullopt;
}

// Gives the first match, or -1. A position holds only until the list changes, so code that resumes
// after a co_await looks the to-do up again instead of keeping the index.
int SessionDetailsOverlayScreen::todoIndex(const QString &todoId) const {
    for (std::size_t i = 0; i < userTodos_.size(); ++i)
        if (idText(userTodos_[i]) == todoId) return int(i);
    return -1;
}

// Shows the new state at once, then writes it, and turns the flag back if the write fails. An id
// that is not in the list ends the call before anything changes.
QCoro::Task<void> SessionDetailsOverlayScreen::handleToggleComplete(QString todoId, bool completed) {
    QPointer self(this);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // The list the toggle changed; after a switch the shown list is another session's, with ids of its own.
    const std::optional<QString> sessionKey = session_details::sessionCacheKey(sessionData_);
    // Sets the opposite of the requested state, looking the row up afresh because the list may
    // have changed during the write. If another session is shown by then its list is left alone,
    // but the error toast still appears. The captured references point into the coroutine frame,
    // which outlives each call of this lambda.
    const auto rollBack = [this, &todoId, completed, &t, sessionKey] {
        const int again = session_details::sessionCacheKey(sessionData_) == sessionKey ? todoIndex(todoId) : -1;
        if (again >= 0) {
            userTodos_[std::size_t(again)]["completed"] = !completed;
            emit userTodosChanged();
        }
        (void)ToastService::showError(t.error(), ToastService::described(t.failedToUpdateTodoStatusError()));
    };
    const int index = todoIndex(todoId);
    if (index < 0) co_return;
    // Has to precede the write below: for a to-do with a blank id, the list sent there is what
    // carries the new state.
    userTodos_[std::size_t(index)]["completed"] = completed;
    emit userTodosChanged();
    const auto identifier = resolveSessionIdentifierForTodos();
    if (!identifier) {
        logger().w(QStringLiteral("Could not update todo completion: Session ID is null"));
        rollBack();
        co_return;
    }
    QPointer<SessionDetailsSources> sources = sources_;
    // With no sources the write is skipped and counts as failed, so the roll-back at the end
    // covers this case too.
    bool failed = !sources;
    if (sources) {
        try {
            // The sources are tested again at the moment of the call. A throw here passes through
            // the awaited task into the catch below, like a failure of the store itself.
            std::function<QCoro::Task<void>(Json, QString, bool)> setCompletion = [sources](Json id, QString todo, bool done) {
                if (!sources) throw std::runtime_error("Session history is not available");
                return sources->setTodoCompletion(std::move(id), todo, done);
            };
            std::function<QCoro::Task<void>(Json, Json)> updateList = [sources](Json id, Json todos) {
                if (!sources) throw std::runtime_error("Session history is not available");
                return sources->updateUserTodos(std::move(id), std::move(todos));
            };
            auto write = session_details::persistTodoCompletionToggle(completed, *identifier, std::move(setCompletion), todoId,
                                                                      userTodos_, std::move(updateList));
            co_await std::move(write);
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error toggling todo completion"), e);
            failed = true;
        }
    }
    // self is tested first because isDisposed_ is a member and must not be read once the overlay
    // is destroyed. The same holds for rollBack, which works through this.
    if (!self || isDisposed_) co_return;
    if (failed) rollBack();
}

// Changes text and due date on screen, then makes two writes in order: the whole list, then the
// clearing of the due date override. A failure gives a toast but no roll-back, so the edit stays
// in the working list and goes out with the next whole-list write.
QCoro::Task<void> SessionDetailsOverlayScreen::handleUpdateTodo(QString todoId, QString text, Json dueDate) {
    QPointer self(this);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const int index = todoIndex(todoId);
    if (index < 0) co_return;
    // This reference is good only while the list keeps its elements in place, so it is not used
    // after the signal or across a suspension.
    Json &todo = userTodos_[std::size_t(index)];
    todo["text"] = text.toStdString();
    todo["dueDate"] = dueDate;
    emit userTodosChanged();
    const auto identifier = resolveSessionIdentifierForTodos();
    if (!identifier) {
        logger().w(QStringLiteral("Could not update todo: Session ID is null"));
        (void)ToastService::showError(t.error(), ToastService::described(t.failedToSaveTodoUpdateError()));
        co_return;
    }
    QPointer<SessionDetailsSources> sources = sources_;
    try {
        if (!sources) throw std::runtime_error("Session history is not available");
        auto write = sources->updateUserTodos(*identifier, userTodos_);
        co_await std::move(write);
        // The sources may have been destroyed during the first write, hence the second test. When
        // the failure comes from here on, the list itself is already stored.
        if (!sources) throw std::runtime_error("Session history is not available");
        auto clear = sources->clearTodoDueDateOverride(*identifier, todoId);
        co_await std::move(clear);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error updating todo"), e);
        if (self && !isDisposed_) (void)ToastService::showError(t.error(), ToastService::described(t.failedToSaveTodoUpdateError()));
    }
}

// Takes the row out first and writes the shortened list afterwards. As with an edit, a failed
// write is reported but the row does not come back on screen.
QCoro::Task<void> SessionDetailsOverlayScreen::handleDeleteTodo(QString todoId) {
    QPointer self(this);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // Rebuilding the list drops every to-do with this id, not just the first. An id that matches
    // none leaves the list as it was, and it is still written.
    Json kept = Json::array();
    for (const Json &todo : userTodos_)
        if (idText(todo) != todoId) kept.push_back(todo);
    userTodos_ = std::move(kept);
    emit userTodosChanged();
    const auto identifier = resolveSessionIdentifierForTodos();
    if (!identifier) {
        logger().w(QStringLiteral("Could not delete todo: Session ID is null"));
        (void)ToastService::showError(t.error(), ToastService::described(t.failedToSaveTodoDeletionError()));
        co_return;
    }
    QPointer<SessionDetailsSources> sources = sources_;
    try {
        if (!sources) throw std::runtime_error("Session history is not available");
        auto write = sources->updateUserTodos(*identifier, userTodos_);
        co_await std::move(write);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error deleting todo"), e);
        if (self && !isDisposed_) (void)ToastService::showError(t.error(), ToastService::described(t.failedToSaveTodoDeletionError()));
    }
}

// Sends one to-do and marks it as exported once that succeeded. exportingTodos_ holds the ids
// under way, so a second call for the same to-do returns at once.
QCoro::Task<void> SessionDetailsOverlayScreen::handleExportTodo(QString todoId) {
    QPointer self(this);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const int index = todoIndex(todoId);
    if (index < 0 || todoId.trimmed().isEmpty() || exportingTodos_.contains(todoId)) co_return;
    const std::optional<QString> sessionKey = session_details::sessionCacheKey(sessionData_);
    const auto identifier = resolveSessionIdentifierForTodos();
    std::optional<QString> uid;
    try {
        if (sources_) uid = sources_->signedInUserId();
    } catch (const std::exception &) {
        // An account that cannot be read is treated like nobody signed in and ends in the
        // missing-info toast below.
        uid.reset();
    }
    QPointer<SessionDetailsSources> sources = sources_;
    if (!identifier || !uid || uid->isEmpty() || !sources) {
        (void)ToastService::showError(t.error(), ToastService::described(t.couldNotExportTodoMissingInfoError()));
        co_return;
    }
    const std::optional<QString> cloudId = session_record::cloudIdOf(sessionData_);
    // Entered only after every early return, so a refused export cannot leave its id behind in the
    // set.
    exportingTodos_.insert(todoId);
    emit userTodosChanged();
    bool sent = false;
    std::optional<QString> failure;
    try {
        // The index is used before the first suspension; after the answer the to-do is found again
        // by its id.
        auto exporting = sources->exportSingleTodo(cloudId, *identifier, userTodos_[std::size_t(index)], *uid);
        sent = co_await std::move(exporting);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    // Comes before the checks for a disposed overlay or another session, as the id has to leave
    // the set however the export ended. Otherwise that to-do could not be exported again.
    exportingTodos_.remove(todoId);
    emit userTodosChanged();
    // After a switch of session the result is dropped without a toast, and no row of the new list
    // is marked.
    if (isDisposed_ || session_details::sessionCacheKey(sessionData_) != sessionKey) co_return;
    if (failure) {
        logger().e(QStringLiteral("Error exporting todo: ") + *failure);
        (void)ToastService::showError(t.error(), ToastService::described(t.todoItemErrorExportingSnackbar(*failure)));
        co_return;
    }
    // The stored list carries the mark already; the shown copy takes it for the next whole-list write.
    if (const int again = todoIndex(todoId); sent && again >= 0) {
        userTodos_[std::size_t(again)]["is_exported"] = true;
        emit userTodosChanged();
    }
}

bool SessionDetailsOverlayScreen::isEffectivelyCurrentSession() const {
    return inputs_.isActive || (detailsController_ && detailsController_->sessionState()->kind == SessionState::Kind::LocalActive);
}

// Offered only for an empty list, so a new one replaces no to-dos, and not while the session is
// live or still being processed.
bool SessionDetailsOverlayScreen::canRegenerateTodos() const {
    return !isEffectivelyCurrentSession() && userTodos_.empty() && !isThisSessionProcessingInBackground();
}

// Checks transcript, duration and id in turn, asks for a new list and shows it. The refusals do
// not return early: each branch runs on to the end, where the busy flag is cleared.
QCoro::Task<void> SessionDetailsOverlayScreen::triggerRegenerateTodos() {
    if (isRegeneratingTodos_) co_return;
    QPointer self(this);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    isRegeneratingTodos_ = true;
    emit userTodosChanged();
    // The session and its key are taken before the wait. Everything sent comes from this copy, and
    // the key tells afterwards whether the same session is still shown.
    const Json session = sessionData_;
    const QString sessionKey = currentSessionProcessingKey();
    const auto refuse = [&t](const char *log, const QString &toast) {
        logger().w(QString::fromLatin1(log));
        (void)ToastService::showError(t.error(), ToastService::described(toast));
    };
    // The transcript the details state shows, else the one stored in the session.
    QString transcript = detailsController_ ? detailsController_->getCurrentTranscript() : QString();
    if (transcript.trimmed().isEmpty()) transcript = session_details::completedTranscriptFromSession(session);
    const SessionRecord record = session_record::recordOf(session);
    const auto minutes = session_details::wholeDurationMinutes(session_details::storedDurationValue(record));
    // Null stands for a session without an id of its own. The cloud id then takes its place in the
    // request, and only when both are missing is the request refused.
    const Json id = record.idText ? session_details::sessionIdValue(record) : Json();
    const QString cloudId = record.firestoreId.value_or(QString());
    const bool hasCloudId = !cloudId.isEmpty();
    if (transcript.trimmed().isEmpty()) {
        refuse("Cannot regenerate To-Dos: Transcript is empty.", "Cannot regenerate to-dos: Transcript is missing.");
    } else if (!minutes) {
        refuse("Cannot regenerate To-Dos: Duration is invalid.", "Cannot regenerate to-dos: Session duration is invalid.");
    } else if (id.is_null() && !hasCloudId) {
        refuse("Cannot regenerate To-Dos: Session ID is null.", "Cannot regenerate to-dos: Session ID is missing.");
    } else {
        const std::optional<Json> &snapshot = record.sessionContextSnapshotAsStored;
        QPointer<SessionDetailsSources> sources = sources_;
        try {
            if (!sources) throw std::runtime_error("The session controller is not available");
            auto run = sources->regenerateTodosForSession(*minutes, hasCloudId ? std::optional<QString>(cloudId) : std::nullopt,
                                                          snapshot, id.is_null() ? Json(cloudId.toStdString()) : id, transcript);
            // An answer of none is not an error here: the shown list stays and no toast is added.
            std::optional<Json> todos = co_await std::move(run);
            // The list is stored already; show it only on the session it was made for.
            if (self && !isDisposed_ && todos && currentSessionProcessingKey() == sessionKey) {
                // The new list goes into sessionData_ first, because loadUserTodos reads the
                // working list back from there.
                sessionData_["user_todos"] = *todos;
                forgetShownCopies();
                loadUserTodos(sessionData_);
                ToastService::showSuccess(t.success(), ToastService::described(QStringLiteral("To-Dos regenerated successfully.")));
            }
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error in _triggerRegenerateTodos:"), e);
            if (self && !isDisposed_)
                (void)ToastService::showError(t.error(), ToastService::described(QStringLiteral("An unexpected error occurred while regenerating to-dos.")));
        }
    }
    if (!self) co_return;
    // Reached after a refusal, a failure or a success, and also when another session is shown by
    // now. Without it the guard at the top would block every later run.
    isRegeneratingTodos_ = false;
    emit userTodosChanged();
}

// Copies the working list in its own order, not the order orderedUserTodos gives. An empty list
// leaves the clipboard as it was.
void SessionDetailsOverlayScreen::shareTodosAs(bool markdown) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (userTodos_.empty()) {
        (void)ToastService::showInfo(t.info(), ToastService::described(t.noTodosToShare()));
        return;
    }
    const QString text = markdown ? session_details::formatTodosAsMarkdown(userTodos_) : session_details::formatTodosAsText(userTodos_);
    copyText(text);
    ToastService::showSuccess(t.success(), ToastService::described(t.copiedToClipboard()));
}
