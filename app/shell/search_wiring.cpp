// The global search's view of the App: the session history store's search and selection, the
// loaded topics and highlights, and the main window's page.
#include "features/highlights/highlight_controller.h"
#include "features/history/session_history_controller.h"
#include "features/sessions/search_controller.h"
#include "features/topics/ports.h"
#include "runtime/service_registry.h"
#include "shell/dashboard_controller.h"

#include <QPointer>

SearchController::Environment SearchController::appEnvironment() {
    Environment e;
    e.searchSessions = [](QString query) -> QCoro::Task<std::vector<search_helper::SessionSearchResult>> {
        QPointer<SessionHistoryController> store(registry().find<SessionHistoryController>());
        if (!store) co_return std::vector<search_helper::SessionSearchResult>();
        auto searching = store->searchSessions(query);
        co_return co_await std::move(searching);
    };
    e.topics = [] { return topics::listedTopics(); };
    e.highlights = []() -> std::optional<std::vector<Highlight>> {
        auto *highlights = registry().find<HighlightController>();
        if (!highlights) return std::nullopt;
        return highlights->highlights();
    };
    e.showPage = [](int page) {
        if (auto *dashboard = registry().find<DashboardController>()) dashboard->setNavigationIndex(page);
    };
    e.selectSession = [](const search_helper::Json &session) {
        if (auto *store = registry().find<SessionHistoryController>()) store->setSelectedSession(session);
    };
    e.selectTopic = [](const topics::ListedTopic &topic) { topics::selectListedTopic(topic); };
    e.selectHighlight = [](const Highlight &highlight) {
        if (auto *highlights = registry().find<HighlightController>()) highlights->setSelectedHighlight(highlight);
    };
    return e;
}

SearchController::SearchController(QObject *parent) : SearchController(appEnvironment(), parent) {}
