#pragma once

// The highlight store, the session list and the rest of the App as the highlights page sees them,
// scripted: what the page asked for is recorded.
#include "features/highlights/highlights_screen_model.h"

#include <QPointer>

namespace rozi::test {

inline Highlight make(const char *id, const char *session, qint64 timeIndex = 90'000) {
    Highlight h;
    h.localId = QString::fromLatin1(id);
    h.sessionFirestoreId = QString::fromLatin1(session);
    h.title = QStringLiteral("Title ") + QString::fromLatin1(id);
    h.mainIdea = QStringLiteral("Idea ") + QString::fromLatin1(id);
    h.cleanedQuote = QStringLiteral("Quote ") + QString::fromLatin1(id);
    h.rawQuote = h.cleanedQuote;
    h.aiInsight = QStringLiteral("Insight ") + QString::fromLatin1(id);
    h.timeIndex = timeIndex;
    return h;
}

struct FakeHighlightsApp {
    std::vector<Highlight> list;
    bool loading = false;
    std::optional<Highlight> selected;
    std::vector<nlohmann::ordered_json> sessions;
    std::vector<topics::ListedTopic> topics;
    int reloads = 0;
    std::vector<Highlight> removed;
    std::optional<Highlight> selectedWhenRemoved;
    std::vector<nlohmann::ordered_json> shownSessions;
    std::vector<std::pair<QString, std::optional<QString>>> shownTopics;
    QStringList copied;
    QStringList toasts;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> watchers;

    void changed() {
        for (auto &[context, callback] : watchers)
            if (context) callback();
    }
    HighlightsScreenModel::Environment environment() {
        HighlightsScreenModel::Environment e;
        e.highlights = [this] { return list; };
        e.isLoading = [this] { return loading; };
        e.selected = [this] { return selected; };
        e.select = [this](std::optional<Highlight> h) {
            selected = std::move(h);
            changed();
        };
        e.reload = [this] { ++reloads; };
        e.remove = [this](Highlight h) {
            selectedWhenRemoved = selected;
            removed.push_back(h);
        };
        e.sessions = [this] { return sessions; };
        e.topics = [this] { return topics; };
        e.language = [] { return QStringLiteral("en"); };
        e.showSession = [this](nlohmann::ordered_json s) { shownSessions.push_back(std::move(s)); };
        e.showTopic = [this](topics::ListedTopic t, std::optional<QString> pending) { shownTopics.emplace_back(t.name, pending); };
        e.copyText = [this](QString text) { copied << text; };
        e.successToast = [this](QString title, QString text) { toasts << title + u'|' + text; };
        e.watch = [this](QObject *context, std::function<void()> callback) { watchers.emplace_back(context, std::move(callback)); };
        return e;
    }
};


}  // namespace rozi::test
