/*
 * Builds the sidebar's session rows from three services: the history store gives the sessions and
 * the selection, the session controller says whether a session is active or paused, and the
 * active-session controller supplies an id when the store has none. bind() follows the services
 * the host names, and their signals all lead to refresh(). That rebuilds the rows but signals only
 * a real difference. Sessions are compared as JSON fields turned into text, so a numeric id and
 * the same id as a string match.
 */
#include "shell/sidebar_session_list.h"

#include "features/live_session/active_session_controller.h"
#include "shell/dashboard_controller.h"
#include "features/live_session/session_controller.h"
#include "features/history/session_history_controller.h"
#include "shell/shell_services.h"

#include <QVariantMap>

namespace {

// A JSON value as the text the sidebar compares: strings as they are, integers in decimal; none
// for anything else.
std::optional<QString> textOf(const nlohmann::ordered_json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
    return std::nullopt;
}

std::optional<QString> fieldText(const nlohmann::ordered_json &session, const char *name) {
    if (!session.is_object()) return std::nullopt;
    const auto it = session.find(name);
    if (it == session.end()) return std::nullopt;
    return textOf(*it);
}

}  // namespace

// Prefers a non-empty firestore_id and falls back to id: "abc" with id 7 gives "abc", an empty
// firestore_id with id 7 gives "7". A session with neither gives an empty key, which callers must
// not take for a match.
QString sidebarSessionKey(const nlohmann::ordered_json &session) {
    if (session.is_object()) {
        const auto it = session.find("firestore_id");
        if (it != session.end() && it->is_string() && !it->get<std::string>().empty())
            return QString::fromStdString(it->get<std::string>());
    }
    return fieldText(session, "id").value_or(QString());
}

SidebarSessionRow sidebarSessionRow(const nlohmann::ordered_json &session, const std::optional<QString> &activeId,
                                    bool paused, const std::optional<QString> &selectedId, bool sectionSelected) {
    SidebarSessionRow row;
    row.id = fieldText(session, "id").value_or(QString());
    if (session.is_object()) {
        const auto title = session.find("title");
        if (title != session.end() && title->is_string()) row.title = QString::fromStdString(title->get<std::string>()).trimmed();
    }
    // An empty active id is ruled out first, since it would equal the empty key of a session
    // without ids.
    if (activeId && !activeId->isEmpty()) {
        const std::optional<QString> firestoreId = fieldText(session, "firestore_id");
        // The active id may be either of a session's ids, depending on where activeSessionId()
        // found it. An active id "7" still marks the session with firestore_id "abc" and id 7,
        // through row.id.
        row.live = *activeId == sidebarSessionKey(session) || (!row.id.isEmpty() && *activeId == row.id) ||
                   (firestoreId && *activeId == *firestoreId);
    }
    row.paused = row.live && paused;
    // Selection is matched on id alone, so a session without one is never shown open.
    row.open = sectionSelected && selectedId && !row.id.isEmpty() && *selectedId == row.id;
    return row;
}

SidebarSessionList::SidebarSessionList(QObject *parent) : QObject(parent) {
    connect(&ShellServicesHost::app(), &ShellServicesHost::changed, this, &SidebarSessionList::bind);
    bind();
    refresh();
}

void SidebarSessionList::bind() {
    const ShellServices &named = ShellServicesHost::app().services();
    SessionHistoryController *store = named.store;
    SessionController *session = named.session;
    ActiveSessionController *active = named.active;
    // All three are compared because any one of them can be replaced on its own. If one differs,
    // all are disconnected and connected again, which keeps each signal connected just once.
    if (store == store_ && session == session_ && active == active_) return;
    if (store_) disconnect(store_, nullptr, this, nullptr);
    if (session_) disconnect(session_, nullptr, this, nullptr);
    if (active_) disconnect(active_, nullptr, this, nullptr);
    store_ = store;
    session_ = session;
    active_ = active;
    if (store_) {
        connect(store_, &SessionHistoryController::sessionsChanged, this, &SidebarSessionList::refresh);
        connect(store_, &SessionHistoryController::currentSessionChanged, this, &SidebarSessionList::refresh);
        // A selection made elsewhere (the highlights page's session tag, the search) marks its row too.
        connect(store_, &SessionHistoryController::selectedSessionChanged, this, &SidebarSessionList::refresh);
    }
    if (session_) connect(session_, &SessionController::stateChanged, this, &SidebarSessionList::refresh);
    if (active_) connect(active_, &ActiveSessionController::stateChanged, this, &SidebarSessionList::refresh);
    refresh();
}

// Without an active session there is no id, whatever the other two services hold. Otherwise the
// store's current session comes first, and the active-session controller's id serves while that
// session is absent or has no key.
std::optional<QString> SidebarSessionList::activeSessionId() const {
    if (!session_ || !session_->isActive()) return std::nullopt;
    if (store_ && store_->currentSession()) {
        const QString key = sidebarSessionKey(*store_->currentSession());
        if (!key.isEmpty()) return key;
    }
    if (active_ && active_->activeSessionId() && !active_->activeSessionId()->isEmpty()) return active_->activeSessionId();
    return std::nullopt;
}

bool SidebarSessionList::hasSelection() const { return store_ && store_->selectedSession().has_value(); }

void SidebarSessionList::setSectionSelected(bool selected) {
    if (sectionSelected_ == selected) return;
    sectionSelected_ = selected;
    // refresh() stays silent when the rows are equal, for example when nothing is selected, but
    // sectionSelected_ itself has changed and must be signalled. Testing the result keeps it to
    // one signal.
    if (!refresh()) emit changed();
}

// Returns whether it emitted changed(), which setSectionSelected() relies on.
bool SidebarSessionList::refresh() {
    QVariantList rows;
    if (store_) {
        // Worked out once for the whole list, as it is the same for every row.
        const std::optional<QString> active = activeSessionId();
        const bool paused = session_ && session_->isPaused();
        std::optional<QString> selected;
        if (store_->selectedSession()) selected = fieldText(*store_->selectedSession(), "id");
        const auto &sessions = store_->sessions();
        for (size_t i = 0; i < sessions.size() && int(i) < kMaxRows; ++i) {
            const SidebarSessionRow row = sidebarSessionRow(sessions[i].toJson(), active, paused, selected, sectionSelected_);
            rows << QVariantMap{{"id", row.id}, {"title", row.title}, {"live", row.live}, {"paused", row.paused}, {"open", row.open}};
        }
    }
    // A selection, the sessions list and the live session each refresh; most change no row.
    const bool selection = hasSelection();
    // The selection is compared separately because a selected session beyond the last row shown
    // changes hasSelection without changing any row.
    if (rows == rows_ && selection == signalledSelection_) return false;
    rows_ = rows;
    signalledSelection_ = selection;
    emit changed();
    return true;
}

void SidebarSessionList::tap(int index) {
    if (!store_ || index < 0 || size_t(index) >= store_->sessions().size() || index >= kMaxRows) return;
    // The page switches before the selection is set, and does so even if the tapped session is
    // already selected.
    if (DashboardController *dashboard = ShellServicesHost::app().services().dashboard) dashboard->setNavigationIndex(1);
    store_->setSelectedSession(store_->sessions()[size_t(index)].toJson());
    // Costs no second signal if the store's own signal has already updated the rows, since
    // refresh() then finds them equal.
    refresh();
}

void SidebarSessionList::showSection() {
    // Clearing the selection leaves no row open, and happens before the page is shown.
    if (store_) store_->setSelectedSession(std::nullopt);
    if (DashboardController *dashboard = ShellServicesHost::app().services().dashboard) dashboard->setNavigationIndex(1);
    refresh();
}
