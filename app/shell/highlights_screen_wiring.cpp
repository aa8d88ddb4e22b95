// The highlights page over the App's services: the highlight store's list, loading flag, selection,
// reload and delete, the session history store's in-memory sessions and selection, the dashboard's
// page, the topics' names, the clipboard and the toasts.
#include "features/highlights/highlights_screen_model.h"

#include "features/accounts/user_repository.h"
#include "features/highlights/highlight_controller.h"
#include "features/history/session_history_controller.h"
#include "runtime/service_registry.h"
#include "runtime/task_helpers.h"
#include "shell/dashboard_controller.h"
#include "shell/topic_details_wiring.h"
#include "ui/theme/toast_service.h"

#include <QClipboard>
#include <QGuiApplication>

HighlightsScreenModel::Environment HighlightsScreenModel::appEnvironment() {
    Environment e;
    e.highlights = [] {
        auto *store = registry().find<HighlightController>();
        return store ? store->highlights() : std::vector<Highlight>();
    };
    e.isLoading = [] {
        auto *store = registry().find<HighlightController>();
        return store && store->isLoading();
    };
    e.selected = []() -> std::optional<Highlight> {
        auto *store = registry().find<HighlightController>();
        return store ? store->selectedHighlight() : std::nullopt;
    };
    e.select = [](std::optional<Highlight> highlight) {
        if (auto *store = registry().find<HighlightController>()) store->setSelectedHighlight(std::move(highlight));
    };
    e.reload = [] {
        if (auto *store = registry().find<HighlightController>())
            fireAndForget(store->startHighlightLoad(), QStringLiteral("[HighlightsScreen] Highlight load failed"));
    };
    e.remove = [](Highlight highlight) {
        if (auto *store = registry().find<HighlightController>())
            fireAndForget(store->deleteHighlight(std::move(highlight)), QStringLiteral("[HighlightsScreen] Highlight delete failed"));
    };
    e.sessions = [] {
        auto *history = registry().find<SessionHistoryController>();
        return history ? history->sessions() : std::vector<SessionMap>();
    };
    e.topics = [] { return topics::listedTopics().value_or(std::vector<topics::ListedTopic>()); };
    e.language = [] {
        auto *users = registry().find<UserRepository>();
        return users ? users->currentLanguage() : QStringLiteral("en");
    };
    e.showSession = [](SessionMap session) {
        auto *history = registry().find<SessionHistoryController>();
        auto *dashboard = registry().find<DashboardController>();
        if (!history || !dashboard) return;
        dashboard->setNavigationIndex(DashboardController::Sessions);
        // The sessions list scrolls the session into view once.
        history->setScrollToSelected(true);
        history->setSelectedSession(std::move(session));
    };
    // The topic opens on the topics page; with a session, its details screen shows that session.
    e.showTopic = [](topics::ListedTopic topic, std::optional<QString> sessionKey) {
        auto *dashboard = registry().find<DashboardController>();
        if (!dashboard) return;
        setPendingTopicSession(sessionKey.value_or(QString()));
        topics::selectListedTopic(topic);
        dashboard->setNavigationIndex(DashboardController::Topics);
    };
    e.copyText = [](QString text) {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    };
    e.successToast = [](QString title, QString text) { ToastService::showSuccess(title, ToastService::described(text)); };
    e.watch = [](QObject *context, std::function<void()> changed) {
        if (auto *store = registry().find<HighlightController>()) {
            QObject::connect(store, &HighlightController::highlightsChanged, context, [changed] { changed(); });
            QObject::connect(store, &HighlightController::isLoadingChanged, context, [changed] { changed(); });
            QObject::connect(store, &HighlightController::selectedHighlightChanged, context, [changed] { changed(); });
        }
        if (auto *history = registry().find<SessionHistoryController>())
            QObject::connect(history, &SessionHistoryController::sessionsChanged, context, [changed] { changed(); });
    };
    return e;
}
