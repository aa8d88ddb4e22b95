#pragma once

#include "features/sessions/search_helper.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class ClockTimer;

// The global search of the main window, behind SearchOverlay.qml: the query as typed (lower-cased
// and trimmed), a 300-ms debounce, the topic and highlight hits at once, the session hits when the
// store answers (an answer for an older query, another account or a closed search is dropped), and
// opening a hit on its page. One instance per opened search.
class SearchController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString query READ query NOTIFY queryChanged)
    // {title, untitled, excerpt} per session hit; `excerpt` is empty for a title hit.
    Q_PROPERTY(QVariantList sessionResults READ sessionResults NOTIFY resultsChanged)
    // {name} per topic hit.
    Q_PROPERTY(QVariantList topicResults READ topicResults NOTIFY resultsChanged)
    // {text} per highlight hit: its title, or its cleaned quote when the title is empty.
    Q_PROPERTY(QVariantList highlightResults READ highlightResults NOTIFY resultsChanged)
    Q_PROPERTY(bool hasResults READ hasResults NOTIFY resultsChanged)

public:
    static constexpr int kDebounceMs = 300;
    // The pages a hit opens.
    static constexpr int kSessionsPage = 1;
    static constexpr int kTopicsPage = 2;
    static constexpr int kHighlightsPage = 3;

    // What the search reads and drives; a service the App has not registered reads as empty.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The store's search.
        virtual QCoro::Task<std::vector<search_helper::SessionSearchResult>> searchSessions(QString query) = 0;
        // The loaded topics and highlights; none while their controller is not registered.
        virtual std::optional<std::vector<topics::ListedTopic>> topics() const = 0;
        virtual std::optional<std::vector<Highlight>> highlights() const = 0;
        // Switches the main window to a page.
        virtual void showPage(int page) = 0;
        virtual void selectSession(const search_helper::Json &session) = 0;
        virtual void selectTopic(const topics::ListedTopic &topic) = 0;
        virtual void selectHighlight(const Highlight &highlight) = 0;
    };
    // The App's services (defined with the shell's wiring); they live as long as the App.
    static Sources &appSources();

    explicit SearchController(QObject *parent = nullptr);
    // `sources` outlives the search.
    explicit SearchController(Sources &sources, QObject *parent = nullptr);
    ~SearchController() override;

    QString query() const { return query_; }
    QVariantList sessionResults() const;
    QVariantList topicResults() const;
    QVariantList highlightResults() const;
    bool hasResults() const { return !sessions_.empty() || !topics_.empty() || !highlights_.empty(); }
    const std::vector<search_helper::SessionSearchResult> &sessionHits() const { return sessions_; }

    // The field's change handler.
    Q_INVOKABLE void setText(const QString &text);
    // The clear button: empties the query and every section at once.
    Q_INVOKABLE void clear() { setText(QString()); }
    // Opening hit `index` of a section: the search closes (closeRequested), the main window shows
    // the item's page and selects it there.
    Q_INVOKABLE void openSession(int index);
    Q_INVOKABLE void openTopic(int index);
    Q_INVOKABLE void openHighlight(int index);
    // The search closed: the pending search is cancelled and a running one is dropped.
    Q_INVOKABLE void dismiss();

signals:
    void queryChanged();
    void resultsChanged();
    void closeRequested();

private:
    void performSearch();
    QCoro::Task<void> searchSessionsFor(QString query, quint64 run);

    Sources &sources_;
    ClockTimer *debounce_ = nullptr;
    QString query_;
    // Bumped by every search and by dismiss(): only the newest run's answer is applied.
    quint64 run_ = 0;
    std::vector<search_helper::SessionSearchResult> sessions_;
    std::vector<topics::ListedTopic> topics_;
    std::vector<search_helper::HighlightSearchResult> highlights_;
};
