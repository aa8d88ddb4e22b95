/*
 * Turns the state of a running host window into probe lines on stderr and gives probes two ways to
 * wait: for one frame, and for the session store to fill. The waits return at once and call back
 * later in the window's context, so they end with the window and need the event loop running. Live
 * objects are fetched from the service registry when needed, since they may not be registered yet.
 */
#include "probe_support.h"

#include "screenshot_probe.h"

#include "features/history/session_history_controller.h"
#include "runtime/service_registry.h"
#include "shell/app_root.h"
#include "shell/app_shell.h"
#include "shell/dashboard_controller.h"

#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

namespace host_probe {

void printProbe(const char *event) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // Microseconds become milliseconds with three decimals: 1234567 µs prints as 1234.567.
    std::fprintf(stderr, "ROZI_PROBE %s %.3f\n", event, double(us) / 1000.0);
    std::fflush(stderr);
}

void printShown(QQuickWindow *window) {
    auto *dashboard = ServiceRegistry::instance().find<DashboardController>();
    const std::optional<int> page = dashboard ? std::optional<int>(dashboard->navigationIndex()) : std::nullopt;
    for (const QString &line : screenshotProbeLines({window}, page)) std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

void atNextFrame(QQuickWindow *window, std::function<void()> then) {
    // Shared because the lambda is built before connect() returns the connection it must later
    // cut; cutting it makes the wait one-shot.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(window, &QQuickWindow::frameSwapped, window, [once, then = std::move(then)] {
        QObject::disconnect(*once);
        then();
    });
    window->update();
}

void whenSessionsListed(AppRoot *root, QQuickWindow *window, std::size_t expected, std::function<void()> listed,
                        std::function<void(const char *why)> failed) {
    auto started = std::make_shared<bool>(false);
    QObject::connect(root, &AppRoot::frameShown, window, [window, expected, started, listed = std::move(listed), failed = std::move(failed)] {
        // Later frames stop here, so one poll runs and the 60 s count from the first frame, not
        // from the call.
        if (std::exchange(*started, true)) return;
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        auto *poll = new QTimer(window);
        poll->setInterval(50);
        QObject::connect(poll, &QTimer::timeout, window, [poll, clock, expected, listed, failed] {
            AppShell *shell = AppShell::instance();
            auto *dashboard = ServiceRegistry::instance().find<DashboardController>();
            auto *store = ServiceRegistry::instance().find<SessionHistoryController>();
            const bool ready = shell && shell->dashboardWasShown() && dashboard && store && store->isDatabaseReady() &&
                               !store->isLoading() && store->sessions().size() >= expected;
            if (!ready) {
                // Readiness is tested first, so a store that is ready at a late tick still counts
                // as listed.
                if (clock->elapsed() > 60'000) {
                    poll->stop();
                    failed("the store did not list the sessions within 60 s");
                }
                return;
            }
            poll->stop();
            poll->deleteLater();
            listed();
        });
        poll->start();
    });
}

}  // namespace host_probe
