// The global search's view of the App: the session history store's search and selection, the
// loaded topics and highlights, and the main window's page.
#include "features/highlights/highlight_controller.h"
#include "features/history/session_history_controller.h"
#include "features/sessions/search_controller.h"
#include "features/topics/ports.h"
#include "runtime/service_registry.h"
#include "shell/dashboard_controller.h"

#include <QPointer>

namespace {

class AppSearchSources final : public SearchController::Sources {
public:
    QCoro::Task<std::vector<search_helper::SessionSearchResult>> searchSessions(QString query) override {
        QPointer<SessionHistoryController> store(registry().find<SessionHistoryController>());
        if (!store) co_return std::vector<search_helper::SessionSearchResult>();
        auto searching = store->searchSessions(query);
        co_return co_await std::move(searching);
    }
    std::optional<std::vector<topics::ListedTopic>> topics() const override { return topics::listedTopics(); }
    std::optional<std::vector<Highlight>> highlights() const override {
        auto *highlights = registry().find<HighlightController>();
        if (!highlights) return std::nullopt;
        return highlights->highlights();
    }
    void showPage(int page) override {
        if (auto *dashboard = registry().find<DashboardController>()) dashboard->setNavigationIndex(page);
    }
    void selectSession(const search_helper::Json &session) override {
        if (auto *store = registry().find<SessionHistoryController>()) store->setSelectedSession(session);
    }
    void selectTopic(const topics::ListedTopic &topic) override { topics::selectListedTopic(topic); }
    void selectHighlight(const Highlight &highlight) override {
        if (auto *highlights = registry().find<HighlightController>()) highlights->setSelectedHighlight(highlight);
    }
};

}  // namespace

SearchController::Sources &SearchController::appSources() {
    static AppSearchSources sources;
    return sources;
}

SearchController::SearchController(QObject *parent) : SearchController(appSources(), parent) {}
