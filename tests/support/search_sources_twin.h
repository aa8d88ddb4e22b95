#pragma once

// A scripted view of the App for the global search: the loaded topics and highlights (none stands
// for an unregistered controller), a store search that answers when the test releases it, and a
// record of every page switch and selection in the order they happened.
#include "features/sessions/search_controller.h"
#include "runtime/async_event.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace rozi::test {

class SearchSourcesTwin final : public SearchController::Sources {
public:
    struct Search {
        QString query;
        AsyncEvent released;
        std::vector<search_helper::SessionSearchResult> answer;
    };

    std::optional<std::vector<topics::ListedTopic>> topicList;
    std::optional<std::vector<Highlight>> highlightList;
    // Store searches in the order they were asked for; each waits for release().
    std::vector<std::shared_ptr<Search>> searches;
    // "page 1", "session <title>", "topic <name>", "highlight <title>".
    QStringList actions;

    // A search still held when the test ends is answered empty, so that its wait ends too.
    ~SearchSourcesTwin() {
        const auto held = searches;
        for (const auto &search : held) search->released.set();
    }

    void release(std::size_t index, std::vector<search_helper::SessionSearchResult> answer = {}) {
        searches.at(index)->answer = std::move(answer);
        searches.at(index)->released.set();
    }

    QCoro::Task<std::vector<search_helper::SessionSearchResult>> searchSessions(QString query) override {
        searches.push_back(std::make_shared<Search>());
        searches.back()->query = query;
        return answer(searches.back());
    }
    std::optional<std::vector<topics::ListedTopic>> topics() const override { return topicList; }
    std::optional<std::vector<Highlight>> highlights() const override { return highlightList; }
    void showPage(int page) override { actions << QStringLiteral("page %1").arg(page); }
    void selectSession(const search_helper::Json &s) override {
        actions << "session " + QString::fromStdString(s.value("title", std::string()));
    }
    void selectTopic(const topics::ListedTopic &t) override { actions << "topic " + t.name; }
    void selectHighlight(const Highlight &h) override { actions << "highlight " + h.title; }

private:
    static QCoro::Task<std::vector<search_helper::SessionSearchResult>> answer(std::shared_ptr<Search> search) {
        co_await search->released;
        co_return search->answer;
    }
};

}  // namespace rozi::test
