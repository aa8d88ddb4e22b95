// The session filter panel's view of the App: the session history store's filter and sort, the
// dashboard's session types (the built-in list until the dashboard has loaded them), the clock
// and the interface language.
#include "features/history/session_history_controller.h"
#include "features/sessions/session_filter_panel_state.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "shell/shell_services.h"
#include "runtime/task_helpers.h"
#include "shell/dashboard_controller.h"

namespace {

// The services the panel reads, as start-up named them when used (the panel outlives a start-up's
// services), each here alone.
SessionHistoryController *sessionStore() { return ShellServicesHost::app().services().store; }
// The QPointer converts to a plain pointer, null when start-up named no dashboard or it is gone,
// so callers test the result before using it.
DashboardController *dashboardController() { return ShellServicesHost::app().services().dashboard; }

// Holds no service pointer of its own: a method looks its service up when called, which lets the
// one static instance below keep working when start-up replaces the services.
class AppSessionFilterHost final : public SessionFilterPanelState::Host {
public:
    SessionFilter filter() const override {
        auto *store = sessionStore();
        return store ? store->sessionFilter() : SessionFilter();
    }
    std::optional<SessionSortType> sortType() const override {
        auto *store = sessionStore();
        // An empty result means there is no store to ask, so the panel can tell that apart from a
        // real sort order.
        if (!store) return std::nullopt;
        return store->sortType();
    }
    void applyFilter(SessionFilter filter) override {
        // The store's task runs detached, so this returns without waiting for it. Without a store
        // the filter is dropped.
        if (auto *store = sessionStore())
            fireAndForget(store->setFilter(std::move(filter)), QStringLiteral("Error applying session filter"));
    }
    void applySort(SessionSortType sort) override {
        if (auto *store = sessionStore()) fireAndForget(store->setSortType(sort), QStringLiteral("Error applying session sort"));
    }
    std::vector<SessionFilterPanelState::SessionTypeOption> sessionTypes() const override {
        auto *dashboard = dashboardController();
        // A dashboard that is there but has an empty list also falls back to importedPrompts().
        // The const reference keeps the chosen list alive for the loop even if the conditional
        // yields a temporary.
        const QList<MeetingType> &types =
            dashboard && !dashboard->meetingTypes().isEmpty() ? dashboard->meetingTypes() : importedPrompts();
        std::vector<SessionFilterPanelState::SessionTypeOption> out;
        // A type without an identifier gives no option: three types, one of them with an empty
        // meetingType, become two options.
        for (const MeetingType &t : types)
            if (!t.meetingType.isEmpty()) out.push_back({t.meetingType, t.meetingTypeName});
        return out;
    }
    // Connects only to the services present at the moment of the call; one that comes later needs
    // another call. With a store and a locale but no dashboard, three connections come back. The
    // caller can disconnect them early, and Qt drops them when `context` is destroyed.
    std::vector<QMetaObject::Connection> watch(QObject *context, std::function<void()> onChange) override {
        std::vector<QMetaObject::Connection> out;
        if (auto *store = sessionStore()) {
            out.push_back(QObject::connect(store, &SessionHistoryController::sessionFilterChanged, context, onChange));
            out.push_back(QObject::connect(store, &SessionHistoryController::sortTypeChanged, context, onChange));
        }
        if (auto *dashboard = dashboardController())
            out.push_back(QObject::connect(dashboard, &DashboardController::meetingTypesChanged, context, onChange));
        if (auto *locale = LocalizationManager::current())
            out.push_back(QObject::connect(locale, &LocalizationManager::localeChanged, context, onChange));
        return out;
    }
    // The conversion to local time must precede date(): 23:30 UTC is already the next day at
    // UTC+2.
    QDate today() const override { return Clock::instance().now().toLocalTime().date(); }
    QString localeName() const override {
        auto *locale = LocalizationManager::current();
        return locale ? locale->localeName() : QString();
    }
};

}  // namespace

SessionFilterPanelState::Host &SessionFilterPanelState::appHost() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid between start-ups.
    static AppSessionFilterHost host;
    return host;
}
