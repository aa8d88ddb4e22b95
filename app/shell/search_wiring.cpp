// The global search's view of the App: the session history store's search and selection, the
// loaded topics and highlights, and the main window's page.
#include "shell/search_wiring.h"

#include "features/highlights/highlight_controller.h"
#include "features/history/session_history_controller.h"
#include "features/sessions/search_controller.h"
#include "features/topics/ports.h"
#include "shell/dashboard_controller.h"

#include <QPointer>

#include <stdexcept>

namespace {

// The search over the services start-up named; each read at use.
class AppSearchSources final : public SearchController::Sources {
public:
    // Replaces the whole set at once. The other methods go through s_ on each call, so a later
    // call sees the new services without the object being rebuilt.
    void use(std::shared_ptr<const SearchServices> services) { s_ = std::move(services); }

    // The query is taken by value, so the coroutine frame keeps its own copy across the await. A
    // store that is absent gives an empty result list, not an error.
    QCoro::Task<std::vector<search_helper::SessionSearchResult>> searchSessions(QString query) override {
        QPointer<SessionHistoryController> store = s_->store;
        if (!store) co_return std::vector<search_helper::SessionSearchResult>();
        auto searching = store->searchSessions(query);
        co_return co_await std::move(searching);
    }
    std::optional<std::vector<topics::ListedTopic>> topics() const override { return topics::listedTopics(); }
    // nullopt means there is no highlight controller; with one, its own list is returned, even
    // when that is empty.
    std::optional<std::vector<Highlight>> highlights() const override {
        if (!s_->highlights) return std::nullopt;
        return s_->highlights->highlights();
    }
    // The QPointer reads as null once the dashboard is destroyed, so the page request is then
    // dropped silently.
    void showPage(int page) override {
        if (DashboardController *dashboard = s_->dashboard) dashboard->setNavigationIndex(page);
    }
    void selectSession(const search_helper::Json &session) override {
        if (SessionHistoryController *store = s_->store) store->setSelectedSession(session);
    }
    void selectTopic(const topics::ListedTopic &topic) override { topics::selectListedTopic(topic); }
    void selectHighlight(const Highlight &highlight) override {
        if (HighlightController *highlights = s_->highlights) highlights->setSelectedHighlight(highlight);
    }

private:
    // Starts as an empty set rather than null, because the methods dereference s_ unchecked.
    std::shared_ptr<const SearchServices> s_ = std::make_shared<SearchServices>();
};

// One instance, built on first use and shared by appSources() and installSearchServices().
AppSearchSources &appSearchSources() {
    static AppSearchSources sources;
    return sources;
}

}  // namespace

SearchController::Sources &SearchController::appSources() { return appSearchSources(); }

void installSearchServices(std::shared_ptr<const SearchServices> services) {
    // Throws before anything is replaced, so a null argument leaves the earlier services in place.
    if (!services) throw std::invalid_argument("the global search needs the App's services");
    appSearchSources().use(std::move(services));
}

SearchController::SearchController(QObject *parent) : SearchController(appSources(), parent) {}
