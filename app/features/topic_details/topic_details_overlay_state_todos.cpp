// The topic details screen's to-dos tab: the projection of the topic's sessions handed to the tab,
// and the completion tick of a row, shown at once and put back when it could not be stored.
#include "features/topic_details/topic_details_overlay_state.h"

#include "features/history/ports.h"

#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace {

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

// Text "7" and the whole number 7 both give "7", so ids compare equal whichever way they are held.
// A missing key, null, a boolean or a fraction gives none.
std::optional<QString> textOf(const nlohmann::ordered_json &map, const char *key) {
    const auto found = map.find(key);
    if (found == map.end() || found->is_null()) return std::nullopt;
    if (found->is_string()) return QString::fromStdString(found->get<std::string>());
    if (found->is_number_integer()) return QString::number(found->get<qint64>());
    return std::nullopt;
}

// The session's "id" as text when it is text or a whole number.
std::optional<QString> idAsIdentity(const SessionRecord &r) {
    if (r.idIsText) return r.idText;
    if (r.localId) return QString::number(*r.localId);
    return std::nullopt;
}

// The id the session store takes: the local id as given, else the cloud id as text.
std::optional<QVariant> storeIdOf(const nlohmann::ordered_json &session) {
    const SessionRecord r = session_record::recordOf(session);
    if (r.localId) return QVariant::fromValue(*r.localId);
    if (r.idIsText) return QVariant(*r.idText);
    // An empty cloud id counts as none, so callers stop instead of storing under an empty id.
    if (r.firestoreIdAsIdentity && !r.firestoreIdAsIdentity->isEmpty()) return QVariant(*r.firestoreIdAsIdentity);
    return std::nullopt;
}

// Only the ids of `b` are used, so two copies of a session match even when one is a summary and
// the other the full record.
bool sameSession(const nlohmann::ordered_json &a, const nlohmann::ordered_json &b) {
    const SessionRecord r = session_record::recordOf(b);
    return topicSessionMatchesIdentity(a, r.firestoreIdAsIdentity, idAsIdentity(r));
}

// The session's `user_todos` as a list (a JSON text decoded); none when it is not one.
std::optional<nlohmann::ordered_json> todoListOf(const nlohmann::ordered_json &session) {
    const auto found = session.find("user_todos");
    if (found == session.end()) return std::nullopt;
    // The result is a copy in either form: a caller that changes it has to write it back to the
    // session.
    if (found->is_array()) return *found;
    if (!found->is_string()) return std::nullopt;
    std::optional<nlohmann::ordered_json> decoded = JsonVariant::parseText<nlohmann::ordered_json>(found->get<std::string>());
    if (!decoded || !decoded->is_array()) return std::nullopt;
    return decoded;
}

// What the to-do's `completed` held before a change: absent, or its value.
struct CompletionChange {
    // Empty when the key was absent, which is kept apart from a held value so that an undo can
    // remove the key again instead of writing false.
    std::optional<nlohmann::ordered_json> before;
};

// Sets `completed` of the first to-do whose id (as text) is `todoId`; the list keeps its map
// elements only. None, and the session unchanged, when the list cannot be read or has no such
// to-do.
std::optional<CompletionChange> applyTopicTodoCompletionById(nlohmann::ordered_json &session, const QString &todoId,
                                                             const nlohmann::ordered_json &completed) {
    const std::optional<nlohmann::ordered_json> list = todoListOf(session);
    if (!list) return std::nullopt;
    // The edit is made on copies and the session is written only after a match, which keeps it
    // untouched when the id is not found.
    nlohmann::ordered_json copies = nlohmann::ordered_json::array();
    for (const auto &element : *list)
        if (element.is_object()) copies.push_back(element);
    for (auto &todo : copies) {
        // A to-do without a readable id yields none, and none equals no text, not even an empty
        // one.
        if (textOf(todo, "id") != todoId) continue;
        CompletionChange change;
        if (const auto found = todo.find("completed"); found != todo.end()) change.before = *found;
        // Null means "remove the mark", which is how an undo restores a to-do that had none.
        if (completed.is_null()) todo.erase("completed");
        else todo["completed"] = completed;
        session["user_todos"] = std::move(copies);
        return change;
    }
    return std::nullopt;
}

// Whether the to-do's `completed` still holds `value` (nothing changed it since).
bool completionStill(const nlohmann::ordered_json &session, const QString &todoId, bool value) {
    const std::optional<nlohmann::ordered_json> list = todoListOf(session);
    if (!list) return false;
    for (const auto &todo : *list) {
        if (!todo.is_object() || textOf(todo, "id") != todoId) continue;
        // The first to-do with the id decides. A missing mark, or one that is not a boolean,
        // counts as changed, so a rollback leaves it alone.
        const auto found = todo.find("completed");
        return found != todo.end() && found->is_boolean() && found->get<bool>() == value;
    }
    return false;
}

}  // namespace

QString TopicDetailsOverlayState::todoLocaleName() const {
    const QString code = src().languageCode();
    // QLocale completes a bare language code with a territory, as "de" becomes "de_DE". The
    // projection is built with this name and cached under it.
    return QLocale(code).name();
}

void TopicDetailsOverlayState::refreshTodosTab() {
    if (!todos_) return;
    // An incomplete list also counts as loading for the indicator, whereas only a running load
    // holds the projection back below.
    todos_->setLoading(isLoadingSessions_ || sessionListIncomplete_);
    todos_->setReadOnly(currentTopic_.isShared);
    todos_->setOwnerName(currentTopic_.sharedOwnerName().value_or(QString()));
    if (currentTab() != QLatin1String("todos")) return;
    // While the sessions load the tab shows its progress indicator: the projection is built once,
    // from the list the load ends with, rather than again for every list it passes through.
    if (isLoadingSessions_) return;
    // One reading of the clock serves both the projection and the day it is cached under, so the
    // two cannot fall on different sides of midnight.
    const QDateTime now = Clock::instance().now().toLocalTime();
    const QString locale = todoLocaleName();
    // The day is part of the test because the projection is built from the current time: one made
    // at 23:59 is rebuilt by the first refresh after midnight.
    if (todoProjection_ && todoProjectionLocale_ == locale && todoProjectionDay_ == now.date()) return;
    std::vector<TopicTodoSession> parts;
    parts.reserve(sessions_.size());
    for (const SessionMap &session : sessions_) parts.push_back(session_record::topicTodoSessionOf(session));
    todoProjection_ = std::make_shared<const TopicTodoProjection>(locale, parts, now);
    todoProjectionLocale_ = locale;
    todoProjectionDay_ = now.date();
    todos_->setProjection(todoProjection_);
}

// The arguments are taken by value, since the coroutine goes on after the caller's strings may be
// gone. For a to-do with an id the tick shows at once; if storing fails, the copies in memory are
// put back and revertStoredCompletion then looks at what the store holds.
QCoro::Task<void> TopicDetailsOverlayState::toggleTopicTodo(QString entryKey, bool completed) {
    QPointer<TopicDetailsOverlayState> self(this);
    // Taken before anything waits, so that the later checks compare against the visit in which the
    // user acted.
    const Visit began = visit();
    const std::optional<TopicTodoEntry> entry = todos_->entry(entryKey);
    if (!entry || currentTopic_.isShared) co_return;
    if (!entry->todoId) {
        // Without an id the to-do is found by its place in the stored list and written with it.
        try {
            // persistTopicTodoArray calls the change only with a position it has checked against
            // the freshly loaded list.
            auto persisting = persistTopicTodoArray(*entry, [completed](nlohmann::ordered_json &list, std::size_t position) {
                list[position]["completed"] = completed;
            });
            co_await std::move(persisting);
        } catch (const std::exception &error) {
            logger().e(QStringLiteral("[TopicDetails] Error toggling Topic todo"), LogError(error));
            if (stillOn(self, began)) ToastService::showError(texts().error(), ToastService::described(texts().failedToUpdateTodoStatusError()));
        }
        co_return;
    }
    const QString todoId = *entry->todoId;
    // Worked out before the lists are touched: a session with no id for the store would otherwise
    // show a tick that cannot be saved.
    const std::optional<QVariant> storeId = storeIdOf(entry->session);
    if (!storeId) co_return;
    const auto session = std::find_if(sessions_.begin(), sessions_.end(),
                                      [&](const SessionMap &s) { return sameSession(s, entry->session); });
    if (session == sessions_.end()) co_return;
    const std::optional<CompletionChange> change = applyTopicTodoCompletionById(*session, todoId, nlohmann::ordered_json(completed));
    if (!change) co_return;
    // The embedded panel shows the selected session: it takes the tick too.
    const bool selectedChanged = selectedSession_ && sameSession(*selectedSession_, entry->session) &&
                                 applyTopicTodoCompletionById(*selectedSession_, todoId, nlohmann::ordered_json(completed));
    // Locale and day are the same as before, so without this reset refreshTodosTab would keep the
    // projection with the old tick.
    todoProjection_.reset();
    emit sessionsChanged();
    if (selectedChanged) emit selectedSessionChanged();
    refreshTodosTab();

    bool failed = false;
    try {
        auto storing = src().setTodoCompletion(*storeId, todoId, completed);
        co_await std::move(storing);
    } catch (const std::exception &error) {
        logger().e(QStringLiteral("[TopicDetails] Error toggling Topic todo"), LogError(error));
        // C++ allows no co_await inside a handler, so a flag carries the failure out and the undo,
        // which has to wait for the store, runs after the block.
        failed = true;
    }
    // A failure that arrives after the visit ended is only logged.
    if (!failed || !stillOn(self, began)) co_return;
    // Put the old value back where nothing changed the to-do since, so the screen shows what
    // is stored.
    const nlohmann::ordered_json before = change->before.value_or(nlohmann::ordered_json());
    bool restored = false;
    // The list may have been replaced during the wait, so the rows are searched again and the
    // iterator found earlier is not used.
    for (SessionMap &s : self->sessions_) {
        if (!sameSession(s, entry->session) || !completionStill(s, todoId, completed)) continue;
        applyTopicTodoCompletionById(s, todoId, before);
        restored = true;
    }
    // The selected session is a separate copy that may have changed on its own, so it gets its own
    // test.
    if (self->selectedSession_ && sameSession(*self->selectedSession_, entry->session) &&
        completionStill(*self->selectedSession_, todoId, completed)) {
        applyTopicTodoCompletionById(*self->selectedSession_, todoId, before);
        emit self->selectedSessionChanged();
    }
    if (restored) {
        self->todoProjection_.reset();
        emit self->sessionsChanged();
        self->refreshTodosTab();
    }
    ToastService::showError(texts().error(), ToastService::described(texts().failedToUpdateTodoStatusError()));
    auto reverting = self->revertStoredCompletion(entry->session, todoId, completed, change->before);
    co_await std::move(reverting);
}

// Covers a store call that failed although the value was already written. The full session is read
// back, and the list is written with the former value only if the to-do still holds the failed
// one. For example, a failed tick to true that finds false in the store ends without a write.
QCoro::Task<void> TopicDetailsOverlayState::revertStoredCompletion(SessionMap session, QString todoId, bool completed,
                                                                   std::optional<SessionMap> before) {
    QPointer<TopicDetailsOverlayState> self(this);
    const Visit began = visit();
    const SessionRecord record = session_record::recordOf(session);
    const std::optional<qint64> localId = record.localId;
    const std::optional<QString> cloudId = record.firestoreIdAsIdentity;
    std::optional<SessionMap> full;
    try {
        // No shared owner is passed, because toggleTopicTodo has already turned shared topics
        // away.
        auto loading = src().fullSession(localId, cloudId && !cloudId->isEmpty() ? cloudId : std::nullopt, std::nullopt);
        full = co_await std::move(loading);
    } catch (const std::exception &error) {
        // Logged without a message on the screen, since toggleTopicTodo has already reported the
        // failed change.
        logger().w(QStringLiteral("[TopicDetails] Unable to read the Session back after a failed to-do change"), LogError(error));
        co_return;
    }
    if (!stillOn(self, began) || !full || !completionStill(*full, todoId, completed)) co_return;
    // applyTopicTodoCompletionById drops elements that are not maps, so a stored list with such an
    // element is left as it is instead of being written back shorter.
    const std::optional<nlohmann::ordered_json> stored = todoListOf(*full);
    if (!stored || std::any_of(stored->begin(), stored->end(), [](const auto &e) { return !e.is_object(); })) co_return;
    const std::optional<QVariant> storeId = storeIdOf(*full);
    if (!storeId) co_return;
    SessionMap reverted = *full;
    applyTopicTodoCompletionById(reverted, todoId, before.value_or(nlohmann::ordered_json()));
    const nlohmann::ordered_json list = reverted["user_todos"];
    try {
        auto storing = self->src().updateUserTodos(*storeId, list);
        co_await std::move(storing);
    } catch (const std::exception &error) {
        logger().e(QStringLiteral("[TopicDetails] Error putting back a Topic todo"), LogError(error));
        co_return;
    }
    logger().i(QStringLiteral("[TopicDetails] Put back the stored completion of todo %1").arg(todoId));
    // The store is settled at this point; what remains concerns the screen's copies, which are
    // left alone once the visit is over.
    if (!stillOn(self, began)) co_return;
    // The whole list is taken, not just the mark, so memory equals what was written, including
    // to-dos that had changed in the store.
    for (SessionMap &s : self->sessions_)
        if (sameSession(s, session)) s["user_todos"] = list;
    const bool selectedChanged = self->selectedSession_ && sameSession(*self->selectedSession_, session);
    if (selectedChanged) (*self->selectedSession_)["user_todos"] = list;
    self->todoProjection_.reset();
    emit self->sessionsChanged();
    if (selectedChanged) emit self->selectedSessionChanged();
    self->refreshTodosTab();
}

// Loads the full session, finds the to-do in the stored list, lets `change` edit that list in
// place and writes it back whole. False means nothing was written; true means the store took the
// list, even if the visit ended meanwhile. Unreadable stored text and a failed write leave as
// exceptions, which the callers log and report.
QCoro::Task<bool> TopicDetailsOverlayState::persistTopicTodoArray(TopicTodoEntry entry, TodoListChange change) {
    QPointer<TopicDetailsOverlayState> self(this);
    const Visit began = visit();
    // The complete session: the list in memory may be a summary or out of date.
    const SessionRecord record = session_record::recordOf(entry.session);
    const std::optional<qint64> localId = record.localId;
    const std::optional<QString> cloudId = record.firestoreIdAsIdentity;
    const std::optional<QString> sharedOwner = isInviteShared() ? currentTopic_.ownerId : std::nullopt;
    std::optional<SessionMap> full;
    try {
        auto loading = src().fullSession(localId, cloudId && !cloudId->isEmpty() ? cloudId : std::nullopt, sharedOwner);
        full = co_await std::move(loading);
    } catch (const std::exception &error) {
        logger().w(QStringLiteral("[TopicDetails] Unable to hydrate Session for a to-do change"), LogError(error));
        full.reset();
    }
    if (!stillOn(self, began)) co_return false;
    // A failed load and a session that was not found end alike: the message is shown here and the
    // caller gets false, not an exception.
    if (!full) {
        ToastService::showError(texts().errorLoadingSessions(), ToastService::described(texts().unexpectedError()));
        co_return false;
    }
    const std::optional<QVariant> storeId = storeIdOf(*full);
    if (!storeId) co_return false;
    // Stays null when the session has no `user_todos`, which the array test below turns into
    // false.
    nlohmann::ordered_json list;
    const auto stored = full->find("user_todos");
    if (stored != full->end() && stored->is_string()) {
        std::optional<nlohmann::ordered_json> decoded = JsonVariant::parseText<nlohmann::ordered_json>(stored->get<std::string>());
        // Text that does not parse goes to the caller's handler as an error, while text that
        // parses to something other than an array falls to the test below and gives false.
        if (!decoded) throw std::runtime_error("The stored to-do list cannot be read");
        list = std::move(*decoded);
    } else if (stored != full->end()) {
        list = *stored;
    }
    // The steps below treat elements as maps, and value() or setting a key throws on text or a
    // number, so a list with such an element is not changed.
    if (!list.is_array() || std::any_of(list.begin(), list.end(), [](const auto &e) { return !e.is_object(); })) co_return false;

    std::optional<std::size_t> position;
    if (entry.todoId) {
        // With an id, the place in the stored list counts and not the entry's own index: a to-do
        // that moved from place 2 to place 0 is still found.
        for (std::size_t i = 0; i < list.size() && !position; ++i)
            if (textOf(list[i], "id") == *entry.todoId) position = i;
    } else if (entry.todoIndex >= 0 && std::size_t(entry.todoIndex) < list.size()) {
        // An id-less to-do is changed only while the list still holds it at its place.
        const nlohmann::ordered_json &there = list[std::size_t(entry.todoIndex)];
        const auto ownId = there.find("id");
        const bool hasOwnId = ownId != there.end() && ownId->is_string() &&
                              !QString::fromStdString(ownId->get<std::string>()).trimmed().isEmpty();
        // The text must agree as well. If the list was shortened elsewhere, the same place may
        // hold another to-do, and the change would hit the wrong one. A text missing on both sides
        // counts as equal.
        if (!hasOwnId && there.value("text", nlohmann::ordered_json()) == entry.todo.value("text", nlohmann::ordered_json()))
            position = std::size_t(entry.todoIndex);
    }
    if (!position) co_return false;

    change(list, *position);
    auto storing = src().updateUserTodos(*storeId, list);
    co_await std::move(storing);
    if (!stillOn(self, began)) co_return true;
    for (SessionMap &s : self->sessions_)
        if (sameSession(s, entry.session)) s["user_todos"] = list;
    const bool selectedChanged = self->selectedSession_ && sameSession(*self->selectedSession_, entry.session);
    if (selectedChanged) (*self->selectedSession_)["user_todos"] = list;
    self->todoProjection_.reset();
    emit self->sessionsChanged();
    if (selectedChanged) emit self->selectedSessionChanged();
    self->refreshTodosTab();
    co_return true;
}

QCoro::Task<void> TopicDetailsOverlayState::updateTopicTodo(QString entryKey, QString text, QString dueDate) {
    QPointer<TopicDetailsOverlayState> self(this);
    const Visit began = visit();
    const std::optional<TopicTodoEntry> entry = todos_->entry(entryKey);
    if (!entry || currentTopic_.isShared) co_return;
    try {
        // A blank date, such as two spaces, is stored as JSON null; anything else is stored as
        // given, untrimmed.
        const nlohmann::ordered_json due = dueDate.trimmed().isEmpty() ? nlohmann::ordered_json() : nlohmann::ordered_json(dueDate.toStdString());
        auto persisting = persistTopicTodoArray(*entry, [text, due](nlohmann::ordered_json &list, std::size_t position) {
            list[position]["text"] = text.toStdString();
            list[position]["dueDate"] = due;
        });
        const bool stored = co_await std::move(persisting);
        if (!stored || !stillOn(self, began)) co_return;
        // The override is cleared only once the new list is stored, so a refused or failed write
        // leaves it in place.
        const std::optional<QVariant> storeId = storeIdOf(entry->session);
        if (storeId && entry->todoId) {
            auto clearing = self->src().clearTodoDueDateOverride(*storeId, *entry->todoId);
            co_await std::move(clearing);
        }
    } catch (const std::exception &error) {
        logger().e(QStringLiteral("[TopicDetails] Error updating Topic todo"), LogError(error));
        if (stillOn(self, began)) ToastService::showError(texts().error(), ToastService::described(texts().failedToSaveTodoUpdateError()));
    }
}

QCoro::Task<void> TopicDetailsOverlayState::deleteTopicTodo(QString entryKey) {
    QPointer<TopicDetailsOverlayState> self(this);
    const Visit began = visit();
    const std::optional<TopicTodoEntry> entry = todos_->entry(entryKey);
    if (!entry || currentTopic_.isShared) co_return;
    try {
        auto persisting = persistTopicTodoArray(*entry, [](nlohmann::ordered_json &list, std::size_t position) {
            // The to-dos after this one move up a place, so entries made from the old list no
            // longer fit; persistTopicTodoArray drops the projection for that reason.
            list.erase(list.begin() + std::ptrdiff_t(position));
        });
        co_await std::move(persisting);
    } catch (const std::exception &error) {
        logger().e(QStringLiteral("[TopicDetails] Error deleting Topic todo"), LogError(error));
        if (stillOn(self, began)) ToastService::showError(texts().error(), ToastService::described(texts().failedToSaveTodoDeletionError()));
    }
}

QCoro::Task<void> TopicDetailsOverlayState::exportTopicTodo(QString entryKey) {
    QPointer<TopicDetailsOverlayState> self(this);
    const Visit began = visit();
    const std::optional<TopicTodoEntry> entry = todos_->entry(entryKey);
    // The id is required because the exported mark is later set by id on the screen's copies.
    if (!entry || !entry->todoId || currentTopic_.isShared) co_return;
    // The session's list as copies; nothing happens when it cannot be read or no longer reaches the entry.
    const std::optional<nlohmann::ordered_json> list = todoListOf(entry->session);
    if (!list || entry->todoIndex < 0 || std::size_t(entry->todoIndex) >= list->size() ||
        std::any_of(list->begin(), list->end(), [](const auto &e) { return !e.is_object(); }))
        co_return;
    const std::optional<QVariant> storeId = storeIdOf(entry->session);
    // The account of the visit's start is used, the one the user acted under.
    const QString uid = began.uid;
    if (!storeId || uid.isEmpty()) {
        ToastService::showError(texts().error(), ToastService::described(texts().couldNotExportTodoMissingInfoError()));
        co_return;
    }
    const std::size_t position = std::size_t(entry->todoIndex);
    // Set after the last early return before the wait, so no such return can leave the row marked
    // as exporting.
    todos_->setExporting(entryKey, true);
    bool sent = false;
    std::optional<QString> failure;
    try {
        auto exporting = src().exportSingleTodo(session_record::recordOf(entry->session).firestoreIdAsIdentity, *storeId, (*list)[position], uid);
        sent = co_await std::move(exporting);
    } catch (const std::exception &error) {
        logger().e(QStringLiteral("Error exporting Topic todo"), LogError(error));
        // Copied as text, because the exception is gone once the handler ends.
        failure = QString::fromUtf8(error.what());
    }
    if (!self) co_return;
    // Cleared before the visit is tested: the tab still exists, and its row must not stay busy
    // because the topic changed.
    self->todos_->setExporting(entryKey, false);
    if (!stillOn(self, began)) co_return;
    if (failure) {
        logger().e(QStringLiteral("Error exporting todo: ") + *failure);
        ToastService::showError(texts().error(), ToastService::described(texts().todoItemErrorExportingSnackbar(*failure)));
        co_return;
    }
    if (!sent) co_return;
    // The stored list already carries the mark; the screen's copies of the session take it too (the
    // selected one is the embedded panel's, whose next whole-list write must keep the mark).
    const auto markExported = [&entry](SessionMap &s) {
        if (!sameSession(s, entry->session)) return false;
        std::optional<nlohmann::ordered_json> shown = todoListOf(s);
        if (!shown) return false;
        // Both sides of the id test are optionals, and two empty ones would be equal; the check at
        // the start ensures that the entry has an id, so an id-less to-do is not marked.
        for (auto &todo : *shown)
            if (todo.is_object() && textOf(todo, "id") == entry->todoId) {
                todo["is_exported"] = true;
                break;
            }
        s["user_todos"] = std::move(*shown);
        return true;
    };
    for (SessionMap &s : self->sessions_) markExported(s);
    const bool selectedChanged = self->selectedSession_ && markExported(*self->selectedSession_);
    self->todoProjection_.reset();
    emit self->sessionsChanged();
    if (selectedChanged) emit self->selectedSessionChanged();
    self->refreshTodosTab();
}
