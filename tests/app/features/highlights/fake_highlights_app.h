/*
 * Stands in for the App behind the highlights page, so that tests can script what the page reads
 * and check what it asked for. A test fills the public fields and gives the page the sources from
 * environment(), which read and write those same fields by reference. Changes written straight
 * into the fields reach the page after changed() has called the watchers, whereas select() calls
 * them itself. The fake must outlive the sources it hands out.
 */
#pragma once

// The highlight store, the session list and the rest of the App as the highlights page sees them,
// scripted: what the page asked for is recorded.
#include "features/highlights/highlights_screen_model.h"

#include <QPointer>

#include <memory>

namespace rozi::test {

// Derives each text from the id, so a test can tell which highlight, and which of its fields, is
// on show. The raw and the cleaned quote are equal.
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
    // The selection at the moment of the last removal, which shows whether the page cleared it
    // before or after asking for the removal.
    std::optional<Highlight> selectedWhenRemoved;
    std::vector<nlohmann::ordered_json> shownSessions;
    std::vector<std::pair<QString, std::optional<QString>>> shownTopics;
    QStringList copied;
    QStringList toasts;
    // The context is held by QPointer, which turns null when the object is destroyed, so changed()
    // skips watchers whose page is gone.
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> watchers;

    // Callbacks must not add watchers while this runs, since growing the vector would invalidate
    // the loop over it.
    void changed() {
        for (auto &[context, callback] : watchers)
            if (context) callback();
    }
    // The page's sources over this App.
    std::shared_ptr<HighlightsScreenModel::Sources> environment() { return std::make_shared<Sources>(*this); }

private:
    struct Sources final : HighlightsScreenModel::Sources {
        explicit Sources(FakeHighlightsApp &app) : a(app) {}
        std::vector<Highlight> highlights() override { return a.list; }
        bool isLoading() override { return a.loading; }
        std::optional<Highlight> selected() override { return a.selected; }
        void select(std::optional<Highlight> h) override {
            a.selected = std::move(h);
            a.changed();
        }
        void reload() override { ++a.reloads; }
        // Only records the request: the highlight stays in list and no watcher is called, so a
        // test that wants it gone has to edit list and call changed().
        void remove(Highlight h) override {
            a.selectedWhenRemoved = a.selected;
            a.removed.push_back(h);
        }
        std::vector<nlohmann::ordered_json> sessions() override { return a.sessions; }
        std::vector<topics::ListedTopic> topics() override { return a.topics; }
        QString language() override { return QStringLiteral("en"); }
        void showSession(nlohmann::ordered_json s) override { a.shownSessions.push_back(std::move(s)); }
        void showTopic(topics::ListedTopic t, std::optional<QString> pending) override { a.shownTopics.emplace_back(t.name, pending); }
        void copyText(QString text) override { a.copied << text; }
        void successToast(QString title, QString text) override { a.toasts << title + u'|' + text; }
        void watch(QObject *context, std::function<void()> callback) override { a.watchers.emplace_back(context, std::move(callback)); }
        FakeHighlightsApp &a;
    };
};


}  // namespace rozi::test
