#include "sessions_page_probe.h"

#include "probe_support.h"

#include "core/models/session_filter.h"
#include "features/history/session_history_controller.h"
#include "runtime/service_registry.h"
#include "runtime/task_helpers.h"
#include "shell/app_root.h"
#include "shell/dashboard_controller.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

namespace {

using host_probe::atNextFrame;
using host_probe::printProbe;

void printShown(QQuickWindow *window) {
    host_probe::printShown(window);
    std::fprintf(stderr, "ROZI_PROBE_INFO window=%dx%d\n", window->width(), window->height());
    std::fflush(stderr);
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
    host_probe::whenSessionsListed(
        root, window, expected,
        [window] {
            // Away from the sessions page, then two quiet seconds for what the start left running.
            if (auto *dashboard = ServiceRegistry::instance().find<DashboardController>())
                dashboard->setNavigationIndex(DashboardController::Home);
            QTimer::singleShot(2000, window, [window] { measure(window); });
        },
        fail);
}
