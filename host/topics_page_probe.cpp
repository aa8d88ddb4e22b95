/*
 * Drives the topics page through a chain of callbacks on the Qt event loop: the first shown frame
 * starts a poll, the poll hands over to a quiet wait, and the wait to the measurement, which ends
 * the process. Each stage looks the controllers up in the service registry again instead of
 * carrying a pointer across the waits. A controller that is gone when measuring starts, or when
 * the sort is due, ends the run through fail.
 */
#include "topics_page_probe.h"

#include "probe_support.h"

#include "features/topics/topic_controller.h"
#include "runtime/service_registry.h"
#include "runtime/task_helpers.h"
#include "shell/app_root.h"
#include "shell/app_shell.h"
#include "shell/dashboard_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <utility>

namespace {

using host_probe::atNextFrame;
using host_probe::printProbe;

void printShown(QQuickWindow *window) {
    host_probe::printShown(window);
    std::fprintf(stderr, "ROZI_PROBE_INFO window=%dx%d\n", window->width(), window->height());
    std::fflush(stderr);
}

// QCoreApplication::exit() asks the event loop to end and then returns, so the caller has to leave
// its own function too.
void fail(const char *why) {
    std::fprintf(stderr, "ROZI_PROBE_INFO topics page probe: %s\n", why);
    QCoreApplication::exit(1);
}

void measure(QQuickWindow *window) {
    auto *dashboard = ServiceRegistry::instance().find<DashboardController>();
    if (!dashboard || !ServiceRegistry::instance().find<TopicController>()) return fail("no dashboard or topic controller");
    // Printed before the switch, so that the work done inside setNavigationIndex counts towards
    // the measured time.
    printProbe("page_switch");
    dashboard->setNavigationIndex(DashboardController::Topics);
    atNextFrame(window, [window] {
        printProbe("page_first_frame");
        printShown(window);
        QTimer::singleShot(1000, window, [window] {
            auto *topics = ServiceRegistry::instance().find<TopicController>();
            if (!topics) return fail("the topic controller has gone");
            printProbe("sort_set");
            fireAndForget(topics->setSortType(TopicSortType::nameAZ), QStringLiteral("[Host] The probe's sort could not be set"));
            atNextFrame(window, [window] {
                printProbe("sort_frame");
                printShown(window);
                QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            });
        });
    });
}

}  // namespace

// An unset or non-numeric variable reads as 0 and leaves the probe off. startTopicsPageProbe needs
// a count that passed this test: as a std::size_t, -1 would become a huge number of topics to wait
// for.
bool topicsPageProbing() { return qEnvironmentVariableIntValue("ROZI_TOPICS_PAGE_PROBE") > 0; }

void startTopicsPageProbe(AppRoot *root, QQuickWindow *window) {
    const auto expected = std::size_t(qEnvironmentVariableIntValue("ROZI_TOPICS_PAGE_PROBE"));
    QObject::connect(root, &AppRoot::initializationCompleted, root, [] {
        if (auto *dashboard = ServiceRegistry::instance().find<DashboardController>())
            dashboard->setNavigationIndex(DashboardController::Home);
    });
    auto started = std::make_shared<bool>(false);
    QObject::connect(root, &AppRoot::frameShown, window, [window, expected, started] {
        // frameShown may come again; the shared flag lets the first one start the poll and turns
        // the others away.
        if (std::exchange(*started, true)) return;
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        auto *poll = new QTimer(window);
        poll->setInterval(50);
        QObject::connect(poll, &QTimer::timeout, window, [poll, clock, expected, window] {
            AppShell *shell = AppShell::instance();
            auto *topics = ServiceRegistry::instance().find<TopicController>();
            const bool ready = shell && shell->dashboardWasShown() && topics && topics->hasCompletedInitialLoad() && !topics->isLoading() &&
                               topics->topics().size() >= expected;
            if (!ready) {
                // The limit counts from the first shown frame. Stopping the timer keeps later
                // ticks from failing again while the exit is pending.
                if (clock->elapsed() > 60'000) {
                    poll->stop();
                    fail("the topics were not listed within 60 s");
                }
                return;
            }
            poll->stop();
            // Deleted later because this code runs inside the timer's own signal.
            poll->deleteLater();
            if (auto *dashboard = ServiceRegistry::instance().find<DashboardController>())
                dashboard->setNavigationIndex(DashboardController::Home);
            // The order by last activity, whatever an earlier run stored for the account, so that
            // the sort by name is a change.
            fireAndForget(topics->setSortType(TopicSortType::lastActivity), QStringLiteral("[Host] The probe's sort could not be set"));
            // The sort above is not awaited, so these two seconds are also its time to settle.
            QTimer::singleShot(2000, window, [window] { measure(window); });
        });
        poll->start();
    });
}
