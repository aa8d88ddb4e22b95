/*
 * Drives the page, item, topic and tab choices of the screenshot mode through the controllers
 * found in the service registry. What is asked for may not be loaded yet, so each step is a yes/no
 * attempt, run at once and then again on a 100 ms timer until it succeeds or the patience is used
 * up. Items are picked by a per-page selector from a shared table. A topic is opened first and its
 * tab chosen in a second wait, because the tab needs the topic's screen to be loaded. Each outcome
 * goes to `done`, where an empty string means success.
 */
#include "screenshot_select.h"

#include "features/highlights/highlight_controller.h"
#include "features/history/session_history_controller.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/topic_controller.h"
#include "runtime/service_registry.h"
#include "shell/dashboard_controller.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>

#include <map>
#include <memory>

namespace {

// The sessions page: the store's listed session `index` becomes the selected session.
bool selectListedSession(int index) {
    SessionHistoryController *store = ServiceRegistry::instance().find<SessionHistoryController>();
    // False makes the caller ask again, so a store that is not registered yet or a list still too
    // short only delays the selection.
    if (!store || index < 0 || size_t(index) >= store->sessions().size()) return false;
    store->setSelectedSession(store->sessions()[size_t(index)].toJson());
    return true;
}

// The highlights page: the store's listed highlight `index` (newest first, as the page lists them)
// becomes the selected one, whose card the page shows beside the list.
bool selectListedHighlight(int index) {
    HighlightController *highlights = ServiceRegistry::instance().find<HighlightController>();
    // A list that is still loading counts as not listed, so the index is not applied to rows that
    // may yet change.
    if (!highlights || highlights->isLoading() || index < 0 || index >= highlights->count()) return false;
    highlights->selectHighlightAt(index);
    return highlights->hasSelection();
}

// The topics page: the controller's listed topic `index` (as the page lists them) opens.
bool selectListedTopic(int index) {
    TopicController *topics = ServiceRegistry::instance().find<TopicController>();
    if (!topics || topics->isLoading() || index < 0 || size_t(index) >= topics->topics().size()) return false;
    topics->setSelectedTopic(topics->topics()[size_t(index)]);
    return topics->selectedTopic().has_value();
}

// Returns a reference to one table that lives as long as the program, so a selector set later
// replaces the entry that the lookup sees.
std::map<int, ScreenshotPageSelector> &selectors() {
    static std::map<int, ScreenshotPageSelector> table{{1, &selectListedSession}, {2, &selectListedTopic}, {3, &selectListedHighlight}};
    return table;
}

}  // namespace

// Adds the page if it has no entry. An empty function makes the page count as having nothing to
// select.
void setScreenshotPageSelector(int page, ScreenshotPageSelector selector) { selectors()[page] = std::move(selector); }

void showScreenshotPage(std::optional<int> page, std::optional<int> index, std::chrono::milliseconds patience, QObject *context,
                        std::function<void(QString error)> done) {
    DashboardController *dashboard = ServiceRegistry::instance().find<DashboardController>();
    if (page) {
        if (!dashboard) {
            done(QStringLiteral("--page %1: the main window has no pages").arg(*page));
            return;
        }
        dashboard->setNavigationIndex(*page);
    }
    if (!index) {
        done(QString());
        return;
    }
    // Without a page the one now shown is used, and without a dashboard page 1, so `--select 0`
    // alone then picks the first listed session.
    const int shown = page ? *page : (dashboard ? dashboard->navigationIndex() : 1);
    const auto found = selectors().find(shown);
    if (found == selectors().end() || !found->second) {
        done(QStringLiteral("--select: page %1 has nothing to select").arg(shown));
        return;
    }
    // A copy, so replacing the table's entry during the wait does not change the selector in use.
    const ScreenshotPageSelector select = found->second;
    // Owned by `context`: if that is destroyed first, the attempts stop and `done` is not called.
    auto timer = new QTimer(context);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // The clock is read only after a failed attempt, so even zero patience gets one try. With 250
    // ms, tries fall at about 0, 100, 200 and 300 ms, and the last one gives up.
    const auto attempt = [timer, select, index = *index, shown, patience, clock, done] {
        if (select(index)) {
            // Deleted later, not at once, because this usually runs inside the timer's own timeout
            // signal.
            timer->deleteLater();
            done(QString());
        } else if (clock->elapsed() >= patience.count()) {
            timer->deleteLater();
            // The first arg fills both %1 places: index 7 on page 1 gives "--select 7: page 1
            // lists no item 7".
            done(QStringLiteral("--select %1: page %2 lists no item %1").arg(index).arg(shown));
        } else {
            timer->start();
        }
    };
    // Restarted only after a failed attempt, so a slow attempt is never followed by a backlog of
    // timeouts.
    timer->setSingleShot(true);
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, timer, attempt);
    // The first attempt runs right here, so `done` may be called before this function returns.
    attempt();
}

namespace {

// The user's own topics are searched before the team's, and the first match wins when names
// repeat.
bool openTopicNamed(const QString &name) {
    TopicController *topics = ServiceRegistry::instance().find<TopicController>();
    if (!topics) return false;
    for (const Topic &t : topics->topics())
        if (t.name == name) {
            topics->setSelectedTopic(t);
            return true;
        }
    // Else a team topic of that name, as its row on the topics page opens it.
    if (SharedTopicController *team = ServiceRegistry::instance().find<SharedTopicController>())
        for (const SharedTopic &t : team->topics())
            if (t.name == name) {
                // Clears the own topic first, so that it does not stay selected beside the team
                // topic.
                topics->setSelectedTopic(std::nullopt);
                team->setSelectedTopic(t);
                return true;
            }
    return false;
}

// The visible item named `name` under `item`, or none.
QQuickItem *shownItem(QQuickItem *item, const QString &name) {
    // An invisible item ends the search of its whole subtree. Opacity and clipping are not looked
    // at here.
    if (!item || !item->isVisible()) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = shownItem(child, name)) return found;
    return nullptr;
}

// The shown topic details screen's tab, once the screen has loaded.
bool selectTopicTab(const QList<QQuickWindow *> &windows, const QString &key) {
    for (QQuickWindow *window : windows) {
        if (QQuickItem *item = shownItem(window->contentItem(), QStringLiteral("topicDetailsOverlay"))) {
            QObject *screen = item->property("screen").value<QObject *>();
            // Not loaded yet: go on to the next window, and if none is ready the false at the end
            // leads to another try.
            if (!screen || screen->property("isLoading").toBool()) continue;
            // Stays invalid if the call fails, which reads as false below.
            QVariant selected;
            QMetaObject::invokeMethod(item, "selectTab", Q_RETURN_ARG(QVariant, selected), Q_ARG(QVariant, key));
            return selected.toBool();
        }
    }
    return false;
}

// Asks `attempt` every 100 ms until it answers true or `patience` ran out.
void poll(std::function<bool()> attempt, std::chrono::milliseconds patience, QObject *context, std::function<void(bool)> done) {
    auto timer = new QTimer(context);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setSingleShot(true);
    timer->setInterval(100);
    const auto step = [timer, attempt, patience, clock, done] {
        if (attempt()) {
            timer->deleteLater();
            done(true);
        } else if (clock->elapsed() >= patience.count()) {
            timer->deleteLater();
            done(false);
        } else {
            timer->start();
        }
    };
    QObject::connect(timer, &QTimer::timeout, timer, step);
    step();
}

}  // namespace

void showScreenshotTopic(const QString &name, std::optional<QString> tab, const QList<QQuickWindow *> &windows,
                         std::chrono::milliseconds patience, QObject *context, std::function<void(QString error)> done) {
    if (DashboardController *dashboard = ServiceRegistry::instance().find<DashboardController>()) dashboard->setNavigationIndex(2);
    poll([name] { return openTopicNamed(name); }, patience, context, [=](bool opened) {
        if (!opened) {
            done(QStringLiteral("--topic: the topics page lists no topic named \"%1\"").arg(name));
            return;
        }
        if (!tab) {
            done(QString());
            return;
        }
        // This wait has its own full patience, so topic and tab together may take about twice that
        // time. A key the screen does not know is reported only once it has run out.
        poll([windows, key = *tab] { return selectTopicTab(windows, key); }, patience, context, [=](bool shown) {
            done(shown ? QString() : QStringLiteral("--topic-tab: the topic's screen offers no tab %1").arg(*tab));
        });
    });
}
