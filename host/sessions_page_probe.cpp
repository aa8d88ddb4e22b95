#include "sessions_page_probe.h"

#include "screenshot_probe.h"

#include "core/models/session_filter.h"
#include "features/history/session_history_controller.h"
#include "runtime/service_registry.h"
#include "runtime/task_helpers.h"
#include "shell/app_root.h"
#include "shell/app_shell.h"
#include "shell/dashboard_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    std::fprintf(stderr, "ROZI_PROBE_INFO window=%dx%d\n", window->width(), window->height());
    std::fflush(stderr);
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

void fail(const char *why) {
    std::fprintf(stderr, "ROZI_PROBE_INFO sessions page probe: %s\n", why);
    QCoreApplication::exit(1);
}

void measure(QQuickWindow *window) {
    auto *dashboard = ServiceRegistry::instance().find<DashboardController>();
    auto *store = ServiceRegistry::instance().find<SessionHistoryController>();
    if (!dashboard || !store) return fail("no dashboard or session store");
    printProbe("page_switch");
    dashboard->setNavigationIndex(DashboardController::Sessions);
    atNextFrame(window, [window] {
        printProbe("page_first_frame");
        printShown(window);
        // The page settles (its own deferred parts, the list's delegates) before the filter.
        QTimer::singleShot(1000, window, [window] {
            auto *store = ServiceRegistry::instance().find<SessionHistoryController>();
            if (!store) return fail("the session store has gone");
            printProbe("filter_set");
            fireAndForget(store->setFilter(SessionFilter(TopicFilter::Any, {}, DurationBucket::M30to60)),
                          QStringLiteral("[Host] The probe's filter could not be set"));
            atNextFrame(window, [window] {
                printProbe("filter_frame");
                printShown(window);
                QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            });
        });
    });
}

}  // namespace

bool sessionsPageProbing() { return qEnvironmentVariableIntValue("ROZI_SESSIONS_PAGE_PROBE") > 0; }

void startSessionsPageProbe(AppRoot *root, QQuickWindow *window) {
    const auto expected = std::size_t(qEnvironmentVariableIntValue("ROZI_SESSIONS_PAGE_PROBE"));
    QObject::connect(root, &AppRoot::initializationCompleted, root, [] {
        if (auto *dashboard = ServiceRegistry::instance().find<DashboardController>())
            dashboard->setNavigationIndex(DashboardController::Home);
    });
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
            // Away from the sessions page, then two quiet seconds for what the start left running.
            dashboard->setNavigationIndex(DashboardController::Home);
            QTimer::singleShot(2000, window, [window] { measure(window); });
        });
        poll->start();
    });
}
