/*
 * Connects the sessions screen to the running app: it answers the screen's questions from the
 * session store, the live session and other services, and passes their changes back as callbacks.
 * The screen gets one environment that bundles a source object, the teammate share list and a
 * share counter. Reads go straight to the service on each call, with a neutral answer when that
 * service is null. Changes travel the other way through connections tied to the screen's context
 * object, so they end when it is destroyed. The import tile has its own path, a process-wide
 * record of the latest screen, because the import runs may be created after the screen has started
 * watching.
 */
#include "shell/transcript_screen_wiring.h"

#include "shell/sharing_wiring.h"

#include "core/config/app_state_controller.h"
#include "core/session/session_custom_type_helpers.h"
#include "features/history/session_history_controller.h"
#include "features/import/import_run_coordinator.h"
#include "features/live_session/active_session_controller.h"
#include "features/live_session/session_controller.h"
#include "l10n/localization_manager.h"
#include "shell/shell_services.h"
#include "shell/dashboard_controller.h"
#include "ui/theme/layout_service.h"

#include <QPointer>
#include <memory>

#include <firebase/firestore.h>

namespace {

// Built after the screen (start-up makes the import runs and the dashboard later): read as named when used.
ImportRunCoordinator *importRuns() { return ShellServicesHost::app().services().imports; }
DashboardController *dashboard() { return ShellServicesHost::app().services().dashboard; }

}  // namespace

namespace {

// The share counts of the user's sessions through the registered sharing service.
class AppSessionShareCounts final : public SessionShareCounts {
public:
    // Ties a watch to an object's lifetime. The returned token is a child of owner, so the watch
    // ends when the caller deletes the token or when owner is destroyed, whichever comes first. A
    // null return means no watch was started and there is nothing to release.
    QObject *follow(const QString &identifier, QObject *owner, std::function<void(qint64)> onCount) override {
        std::function<void()> stop = watchShareCount(QStringLiteral("session"), identifier, std::move(onCount));
        if (!stop) return nullptr;
        auto *token = new QObject(owner);
        // The connection itself holds the stop function, so nothing else needs to keep it. It runs
        // once, from the token's destruction.
        QObject::connect(token, &QObject::destroyed, [stop = std::move(stop)] { stop(); });
        return token;
    }
};

// The sessions screen that follows the import tile (the latest one built) and its list refresh.
struct ImportTileFollower {
    // Turns null by itself when the screen is destroyed, which makes followImportTile return early
    // instead of connecting to a dead object.
    QPointer<QObject> context;
    std::function<void()> listChanged;
};

// One record for the whole process, created on first use. Each watch call overwrites it, so only
// the latest screen is found by a coordinator that arrives afterwards.
ImportTileFollower &importTileFollower() {
    static ImportTileFollower follower;
    return follower;
}

}  // namespace

// Works in either order of creation. If the coordinator exists when the screen starts watching,
// watch calls this directly; if it comes later, a call with it finds the screen in the stored
// record. Without a coordinator, a living screen or a callback it does nothing.
void followImportTile(ImportRunCoordinator *coordinator) {
    const ImportTileFollower &f = importTileFollower();
    if (!coordinator || !f.context || !f.listChanged) return;
    // The last visibility the screen was told about, kept on the heap so the handler can update it
    // between signals. If the tile starts hidden and an import emits changed five times while it
    // is visible, the first emission refreshes the list and the other four return early.
    auto shown = std::make_shared<bool>(coordinator->tileVisible());
    // The callback is copied into the handler, so a later screen replacing the record does not
    // redirect this connection. The screen is the context object, so the connection goes with it.
    QObject::connect(coordinator, &ImportRunCoordinator::changed, f.context.data(), [coordinator, shown, refresh = f.listChanged] {
        if (coordinator->tileVisible() == *shown) return;
        *shown = coordinator->tileVisible();
        refresh();
    });
}

namespace {

// The Sessions screen's view of the App, over the services start-up built before it.
class AppTranscriptScreenSources final : public TranscriptScreenSources {
public:
    // Keeps its own copy of the service handles. Each method reads its handle anew and tests it,
    // so a service that is null gives an empty, false or default answer rather than a crash.
    explicit AppTranscriptScreenSources(const TranscriptScreenServices &services) : services_(services) { }

    // The method returns a reference, so the empty fallback must outlive the call; a local list
    // would leave the caller with a dangling reference.
    const SessionList &sessions() override {
        static const SessionList none;
        SessionHistoryController *s = services_.store.data();
        return s ? s->sessions() : none;
    }
    SessionFilter sessionFilter() override {
        SessionHistoryController *s = services_.store.data();
        return s ? s->sessionFilter() : SessionFilter();
    }
    SessionSortType sortType() override {
        SessionHistoryController *s = services_.store.data();
        return s ? s->sortType() : SessionSortType::MostRecent;
    }
    std::optional<Json> currentSession() override {
        SessionHistoryController *s = services_.store.data();
        return s ? s->currentSession() : std::nullopt;
    }
    std::optional<Json> selectedSession() override {
        SessionHistoryController *s = services_.store.data();
        return s ? s->selectedSession() : std::nullopt;
    }
    void setSelectedSession(std::optional<Json> session) override {
        if (SessionHistoryController *s = services_.store.data()) s->setSelectedSession(std::move(session));
    }
    bool scrollToSelected() override {
        SessionHistoryController *s = services_.store.data();
        return s && s->scrollToSelected();
    }
    void setScrollToSelected(bool scroll) override {
        if (SessionHistoryController *s = services_.store.data()) s->setScrollToSelected(scroll);
    }
    std::set<QDate> expandedDates() override {
        SessionHistoryController *s = services_.store.data();
        return s ? s->expandedDates() : std::set<QDate>();
    }
    void toggleDateExpansion(QDate day) override {
        if (SessionHistoryController *s = services_.store.data()) s->toggleDateExpansion(day);
    }
    // A store that has not read its list yet counts as loading even when no load is running, so
    // the screen can tell "not known yet" from "no sessions". With no store at all the answer is
    // false.
    bool isLoading() override {
        SessionHistoryController *s = services_.store.data();
        return s && (s->isLoading() || !s->hasReadList());
    }
    bool isLoadingMore() override {
        SessionHistoryController *s = services_.store.data();
        return s && s->isLoadingMore();
    }
    bool hasMoreSessions() override {
        SessionHistoryController *s = services_.store.data();
        return s && s->hasMoreSessions();
    }
    std::optional<qint64> totalSessionCount() override {
        SessionHistoryController *s = services_.store.data();
        return s ? s->totalSessionCount() : std::nullopt;
    }
    // Nothing touches the store after the await, so one check at the start is enough. Code added
    // after the await must test the pointer again, since the store may be destroyed while the
    // coroutine is suspended. The two coroutines below follow the same rule.
    QCoro::Task<void> loadSessions(bool refreshRemote) override {
        QPointer<SessionHistoryController> s = services_.store;
        if (!s) co_return;
        QCoro::Task<void> loading = s->loadSessions(refreshRemote);
        co_await std::move(loading);
    }
    QCoro::Task<void> loadMoreSessions() override {
        QPointer<SessionHistoryController> s = services_.store;
        if (!s) co_return;
        QCoro::Task<void> loading = s->loadMoreSessions();
        co_await std::move(loading);
    }
    QCoro::Task<void> resetFilter() override {
        QPointer<SessionHistoryController> s = services_.store;
        if (!s) co_return;
        QCoro::Task<void> resetting = s->resetFilter();
        co_await std::move(resetting);
    }

    bool sessionActiveHere() override {
        SessionController *c = services_.live.data();
        return c && c->isActive();
    }
    bool sessionPaused() override {
        SessionController *c = services_.live.data();
        return c && c->isPaused();
    }
    // An empty id becomes no value, so a caller that gets a key can rely on it being non-empty.
    std::optional<QString> finalizingKey() override {
        SessionController *c = services_.live.data();
        if (!c || c->formerActiveSessionId().isEmpty()) return std::nullopt;
        return c->formerActiveSessionId();
    }
    // A missing key yields an invalid variant, and that and an empty text both become no value. A
    // returned step therefore always has text to show.
    std::optional<QString> processingStep(QString key) override {
        SessionController *c = services_.live.data();
        if (!c) return std::nullopt;
        const QVariant step = c->backgroundProcessingStatus().value(key);
        if (!step.isValid() || step.toString().isEmpty()) return std::nullopt;
        return step.toString();
    }

    bool isRemoteSession() override {
        ActiveSessionController *a = services_.activeSessions.data();
        return a && a->isRemoteSession();
    }
    std::optional<QString> activeSessionId() override {
        ActiveSessionController *a = services_.activeSessions.data();
        return a ? a->activeSessionId() : std::nullopt;
    }
    QString activeSessionDeviceType() override {
        ActiveSessionController *a = services_.activeSessions.data();
        return a ? a->activeSessionDeviceTypeText() : QString();
    }

    bool importTileVisible() override {
        ImportRunCoordinator *c = importRuns();
        return c && c->tileVisible();
    }

    bool isXlDesktop() override {
        LayoutService *l = services_.layout.data();
        return l && l->isXlDesktop();
    }
    // The returned function owns a snapshot of the type names, so it never goes back to the
    // dashboard and the names are gathered once rather than per session. It does not see later
    // changes: the caller needs a new namer after meetingTypesChanged, which watch reports through
    // listChanged. Without a dashboard the name list is empty.
    std::function<QString(const Json &session)> sessionTypeNamer() override {
        std::vector<SessionCustomTypeHelpers::MeetingTypeName> names;
        if (DashboardController *d = dashboard())
            for (const MeetingType &type : d->meetingTypes()) names.emplace_back(type.meetingType, type.meetingTypeName);
        return [names = std::move(names)](const Json &session) { return SessionCustomTypeHelpers::displaySessionTypeName(session, names); };
    }
    QString localeName() override {
        LocalizationManager *m = LocalizationManager::current();
        return m ? m->localeName() : QStringLiteral("en");
    }
    void startSession() override {
        if (DashboardController *d = dashboard()) d->startRozi();
    }

    QString currentUid() override {
        SessionHistoryController *s = services_.store.data();
        return s && s->account() ? s->account()->currentUid() : QString();
    }
    bool regionalDatabaseReadyFor(const QString &uid) override {
        SessionHistoryController *s = services_.store.data();
        return s && s->account() && s->account()->regionalDatabaseReadyFor(uid);
    }
    // Null when the store or its account is missing, so callers must test the result before use.
    firebase::Firestore *regionalDatabase() override {
        SessionHistoryController *s = services_.store.data();
        return s && s->account() ? s->account()->regionalDatabase() : nullptr;
    }

    // Every connection uses context as its receiver, so destroying context ends them all and no
    // unwatch call is needed. Calling it again with the same context would add a second set of
    // connections.
    void watch(QObject *context, TranscriptScreenWatchers w) override {
        if (SessionHistoryController *s = services_.store.data()) {
            // One store change emits several of these (a new filter: the filter, the open days and
            // the list): the list is composed once, on the next turn of the event loop.
            auto pending = std::make_shared<bool>(false);
            // The handler keeps a guarded pointer because it also needs context as the target of
            // the queued call.
            QPointer<QObject> guard(context);
            auto listChanged = [guard, pending, f = w.listChanged] {
                if (*pending || !guard) return;
                *pending = true;
                // If context is destroyed before the event loop reaches this call, Qt drops it and
                // the callback does not run.
                QMetaObject::invokeMethod(
                    guard.data(),
                    [pending, f] {
                        *pending = false;
                        // The flag is already cleared here, so a store signal raised while the
                        // list is being composed queues another pass. Clearing it afterwards would
                        // swallow that change.
                        f();
                    },
                    Qt::QueuedConnection);
            };
            // The copies of the handler share one flag, which is what merges signals of different
            // kinds into a single pass. The loop needs all these signals to have the same pointer
            // type; one with other parameters must be connected separately.
            for (auto signal : {&SessionHistoryController::sessionsChanged, &SessionHistoryController::sessionFilterChanged,
                                &SessionHistoryController::sortTypeChanged, &SessionHistoryController::expandedDatesChanged,
                                &SessionHistoryController::loadingChanged, &SessionHistoryController::currentSessionChanged,
                                &SessionHistoryController::totalSessionCountChanged, &SessionHistoryController::loadingMoreChanged})
                QObject::connect(s, signal, context, listChanged);
            // Selection changes are not merged with the list changes: the callback runs at once
            // for each signal.
            QObject::connect(s, &SessionHistoryController::selectedSessionChanged, context, [f = w.selectionChanged] { f(); });
        }
        if (SessionController *c = services_.live.data()) {
            QObject::connect(c, &SessionController::processingChanged, context, [f = w.finalizingChanged] { f(); });
            // This calls the list callback directly, past the pending flag, so a live state change
            // recomposes the list immediately.
            QObject::connect(c, &SessionController::stateChanged, context, [f = w.listChanged] { f(); });
        }
        if (ActiveSessionController *a = services_.activeSessions.data())
            QObject::connect(a, &ActiveSessionController::stateChanged, context, [f = w.remoteChanged] { f(); });
        // The list's empty states count the import tile: it is composed again when the tile shows or goes.
        importTileFollower() = {QPointer<QObject>(context), w.listChanged};
        // The record must be filled before this call, because followImportTile takes the screen
        // and callback from it. With no coordinator yet, the record waits for a later call.
        if (ImportRunCoordinator *c = importRuns()) followImportTile(c);
        if (LayoutService *l = services_.layout.data())
            QObject::connect(l, &LayoutService::layoutTypeChanged, context, [f = w.layoutChanged] { f(); });
        // The tiles' texts follow the app language and the session type names.
        if (LocalizationManager *m = LocalizationManager::current())
            QObject::connect(m, &LocalizationManager::localeChanged, context, [f = w.listChanged] { f(); });
        if (DashboardController *d = dashboard())
            QObject::connect(d, &DashboardController::meetingTypesChanged, context, [f = w.listChanged] { f(); });
        // The day timer runs on monotonic time, which stands still while the system sleeps: the
        // window's return checks the day as well.
        if (AppStateController *a = services_.appState.data())
            QObject::connect(a, &AppStateController::isForegroundChanged, context, [a, f = w.dayMayHaveChanged] {
                // The signal fires on leaving the foreground too; only the return can reveal a
                // missed change of day.
                if (a->isForeground()) f();
            });
    }

private:
    const TranscriptScreenServices services_;
};

}  // namespace

// Builds the source object on a copy of the handles, so the caller's struct need not outlive this
// call. Change callbacks start only once watch is called on the sources.
TranscriptScreen::Environment transcriptScreenEnvironment(const TranscriptScreenServices &services) {
    TranscriptScreen::Environment e(std::make_shared<AppTranscriptScreenSources>(services));
    e.teammateShares = teammateShareList();
    e.shareCounts = std::make_shared<AppSessionShareCounts>();
    return e;
}
