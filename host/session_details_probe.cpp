#include "session_details_probe.h"

#include "screenshot_probe.h"

#include "features/history/session_history_controller.h"
#include "runtime/service_registry.h"
#include "shell/app_root.h"
#include "shell/app_shell.h"
#include "shell/dashboard_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

void printProbe(const char *event) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::fprintf(stderr, "ROZI_PROBE %s %.3f\n", event, double(us) / 1000.0);
    std::fflush(stderr);
}

void printShown(QQuickWindow *window) {
    auto *dashboard = ServiceRegistry::instance().find<DashboardController>();
    const std::optional<int> page = dashboard ? std::optional<int>(dashboard->navigationIndex()) : std::nullopt;
    for (const QString &line : screenshotProbeLines({window}, page)) std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

void fail(const char *why) {
    std::fprintf(stderr, "ROZI_PROBE_INFO session details probe: %s\n", why);
    QCoreApplication::exit(1);
}

QQuickItem *shownItem(QQuickItem *item, const QString &name) {
    if (!item || !item->isVisible() || item->opacity() <= 0) return nullptr;
    if (item->objectName() == name && item->width() > 0 && item->height() > 0) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = shownItem(child, name)) return found;
    return nullptr;
}

// The overlay shows its Details tab with a recap text on screen.
bool detailsShown(QQuickWindow *window) {
    QQuickItem *overlay = shownItem(window->contentItem(), QStringLiteral("sessionDetailsOverlay"));
    if (!overlay || overlay->property("layout").toString().isEmpty() || overlay->property("currentTab").toString() != "details")
        return false;
    for (const char *name : {"sessionRecapText", "sessionDetailsRecapText"})
        if (QQuickItem *recap = shownItem(overlay, QString::fromLatin1(name)); recap && !recap->property("text").toString().isEmpty())
            return true;
    return false;
}

// Calls `then` at the first frame swapped after now (the window is asked for one).
void atNextFrame(QQuickWindow *window, std::function<void()> then) {
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(window, &QQuickWindow::frameSwapped, window, [once, then = std::move(then)] {
        QObject::disconnect(*once);
        then();
    });
    window->update();
}

void switchToSettings(QQuickWindow *window) {
    printProbe("settings_set");
    if (!selectScreenshotOverlayTab({window}, QStringLiteral("settings"))) return fail("the overlay has no Settings tab");
    atNextFrame(window, [window] {
        printProbe("settings_frame");
        printShown(window);
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    });
}

void measure(QQuickWindow *window) {
    auto *store = ServiceRegistry::instance().find<SessionHistoryController>();
    if (!store || store->sessions().empty()) return fail("no session store");
    const SessionMap *longest = nullptr;
    for (const SessionMap &s : store->sessions())
        if (!longest || s.value("duration", 0) > longest->value("duration", 0)) longest = &s;
    const SessionMap chosen = *longest;
    auto frames = std::make_shared<QMetaObject::Connection>();
    auto clock = std::make_shared<QElapsedTimer>();
    *frames = QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, frames, clock] {
        if (detailsShown(window)) {
            QObject::disconnect(*frames);
            printProbe("details_frame");
            printShown(window);
            QTimer::singleShot(1000, window, [window] { switchToSettings(window); });
        } else if (clock->elapsed() > 30'000) {
            QObject::disconnect(*frames);
            fail("the Details tab did not show the recap within 30 s");
        } else {
            window->update();
        }
    });
    printProbe("select");
    clock->start();
    store->setSelectedSession(chosen);
    window->update();
}

}  // namespace

bool sessionDetailsProbing() { return qEnvironmentVariableIntValue("ROZI_SESSION_DETAILS_PROBE") > 0; }

void startSessionDetailsProbe(AppRoot *root, QQuickWindow *window) {
    const auto expected = std::size_t(qEnvironmentVariableIntValue("ROZI_SESSION_DETAILS_PROBE"));
    auto started = std::make_shared<bool>(false);
    QObject::connect(root, &AppRoot::frameShown, window, [window, expected, started] {
        if (std::exchange(*started, true)) return;
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        auto *poll = new QTimer(window);
        poll->setInterval(50);
        QObject::connect(poll, &QTimer::timeout, window, [window, poll, clock, expected] {
            AppShell *shell = AppShell::instance();
            auto *dashboard = ServiceRegistry::instance().find<DashboardController>();
            auto *store = ServiceRegistry::instance().find<SessionHistoryController>();
            const bool ready = shell && shell->dashboardWasShown() && dashboard && store && store->isDatabaseReady() &&
                               !store->isLoading() && store->sessions().size() >= expected;
            if (!ready) {
                if (clock->elapsed() > 60'000) {
                    poll->stop();
                    fail("the store did not list the sessions within 60 s");
                }
                return;
            }
            poll->stop();
            poll->deleteLater();
            // The sessions page without a selection, then two quiet seconds for what the start left running.
            if (store->selectedSession()) store->setSelectedSession(std::nullopt);
            dashboard->setNavigationIndex(DashboardController::Sessions);
            QTimer::singleShot(2000, window, [window] { measure(window); });
        });
        poll->start();
    });
}
