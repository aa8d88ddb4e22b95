#include "topic_details_probe.h"

#include "probe_support.h"

#include "features/topic_details/topic_details_overlay_state.h"
#include "features/topics/topic_controller.h"
#include "runtime/service_registry.h"
#include "shell/app_root.h"
#include "shell/dashboard_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

using host_probe::atNextFrame;
using host_probe::printProbe;
using host_probe::printShown;

const QString kTopicName = QStringLiteral("Budget planning");

void fail(const char *why) {
    std::fprintf(stderr, "ROZI_PROBE_INFO topic details probe: %s\n", why);
    QCoreApplication::exit(1);
}

QQuickItem *shownItem(QQuickItem *item, const QString &name) {
    if (!item || !item->isVisible() || item->opacity() <= 0) return nullptr;
    if (item->objectName() == name && item->width() > 0 && item->height() > 0) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = shownItem(child, name)) return found;
    return nullptr;
}

QQuickItem *overlayOf(QQuickWindow *window) { return shownItem(window->contentItem(), QStringLiteral("topicDetailsOverlay")); }

// The topic's screen shows its overview with the topic's sessions listed.
bool overviewShown(QQuickWindow *window, int sessions) {
    QQuickItem *overlay = overlayOf(window);
    QObject *screen = overlay ? overlay->property("screen").value<QObject *>() : nullptr;
    if (!screen || screen->property("isLoading").toBool() || screen->property("isLoadingSessions").toBool()) return false;
    if (screen->property("currentTab").toString() != QLatin1String("overview")) return false;
    if (screen->property("sessions").toList().size() < sessions) return false;
    return shownItem(overlay, QStringLiteral("topicOverviewParagraph_0")) != nullptr;
}

bool todosShown(QQuickWindow *window) {
    QQuickItem *overlay = overlayOf(window);
    return overlay && shownItem(overlay, QStringLiteral("topic-todos-list")) != nullptr;
}

// At the first frame for which `shown` holds: prints `event` and the report, then `then`.
void atShownFrame(QQuickWindow *window, std::function<bool()> shown, const char *event, std::function<void()> then) {
    auto frames = std::make_shared<QMetaObject::Connection>();
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    *frames = QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, frames, clock, shown, event, then] {
        // The frame's time, before the checks (reading the screen's rows takes a while).
        const auto swapped = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
        if (shown()) {
            QObject::disconnect(*frames);
            std::fprintf(stderr, "ROZI_PROBE %s %.3f\n", event, double(swapped.count()) / 1000.0);
            std::fflush(stderr);
            printShown(window);
            then();
        } else if (clock->elapsed() > 30'000) {
            QObject::disconnect(*frames);
            fail("the topic's screen did not show within 30 s");
        } else {
            window->update();
        }
    });
    window->update();
}

void switchToTodos(QQuickWindow *window) {
    QQuickItem *overlay = overlayOf(window);
    if (!overlay) return fail("the topic's screen has gone");
    printProbe("todos_set");
    QVariant selected;
    QMetaObject::invokeMethod(overlay, "selectTab", Q_RETURN_ARG(QVariant, selected), Q_ARG(QVariant, QStringLiteral("todos")));
    if (!selected.toBool()) return fail("the topic's screen has no To-Dos tab");
    atShownFrame(window, [window] { return todosShown(window); }, "todos_frame",
                 [] { QTimer::singleShot(0, [] { QCoreApplication::exit(0); }); });
}

// ROZI_TOPIC_DETAILS_SPLIT=1 as well: the stages of the opening, each printed as
// "ROZI_PROBE_SPLIT <stage> <ms>" (steady clock) until the measured frame: the selection's return
// (the screen made), each change of the screen's list and its load's end, and of each frame its
// start (animations advanced), its synchronisation, its rendering and its swap.
void followStages(QQuickWindow *window, std::shared_ptr<bool> measured) {
    auto frame = std::make_shared<int>(0);
    auto stage = [measured](const QString &name) {
        if (*measured) return;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
        std::fprintf(stderr, "ROZI_PROBE_SPLIT %s %.3f\n", qPrintable(name), double(us) / 1000.0);
    };
    auto name = [frame](const char *what) { return QStringLiteral("f%1_%2").arg(*frame).arg(QLatin1String(what)); };
    QObject::connect(window, &QQuickWindow::afterAnimating, window, [=] {
        ++*frame;
        stage(name("start"));
    });
    QObject::connect(window, &QQuickWindow::beforeSynchronizing, window, [=] { stage(name("sync")); }, Qt::DirectConnection);
    QObject::connect(window, &QQuickWindow::beforeRendering, window, [=] { stage(name("render")); }, Qt::DirectConnection);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [=] { stage(name("swapped")); });
    stage(QStringLiteral("selected"));
    QQuickItem *overlay = overlayOf(window);
    auto *screen = overlay ? qobject_cast<TopicDetailsOverlayState *>(overlay->property("screen").value<QObject *>()) : nullptr;
    if (!screen) return stage(QStringLiteral("no_screen_yet"));
    auto lists = std::make_shared<int>(0);
    QObject::connect(screen, &TopicDetailsOverlayState::sessionsChanged, window,
                     [=] { stage(QStringLiteral("listed%1_%2").arg(++*lists).arg(screen->sessions().size())); });
    QObject::connect(screen, &TopicDetailsOverlayState::loadingChanged, window, [=] {
        stage(QStringLiteral("loading_%1_%2").arg(screen->isLoading()).arg(screen->isLoadingSessions()));
    });
}

// The calling thread's CPU time, page faults and context switches.
struct ThreadUse {
    double cpuMs = 0;
    long minorFaults = 0, majorFaults = 0, waits = 0, preemptions = 0;
    static ThreadUse now() {
        ThreadUse use;
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        use.cpuMs = double(cpu.tv_sec) * 1000.0 + double(cpu.tv_nsec) / 1e6;
        rusage r{};
        getrusage(RUSAGE_THREAD, &r);
        use.minorFaults = r.ru_minflt;
        use.majorFaults = r.ru_majflt;
        use.waits = r.ru_nvcsw;
        use.preemptions = r.ru_nivcsw;
        return use;
    }
};

void measure(QQuickWindow *window, int sessions) {
    auto *topics = ServiceRegistry::instance().find<TopicController>();
    if (!topics) return fail("no topic controller");
    std::optional<Topic> chosen;
    for (const Topic &t : topics->topics())
        if (t.name == kTopicName) chosen = t;
    if (!chosen) return fail("no topic \"Budget planning\"");
    auto measured = std::make_shared<bool>(false);
    atShownFrame(window, [window, sessions] { return overviewShown(window, sessions); }, "overview_frame",
                 [window, measured] {
                     *measured = true;
                     QTimer::singleShot(1000, window, [window] { switchToTodos(window); });
                 });
    // The window's size, for a benchmark's anchor to draw in a window of the same size.
    std::fprintf(stderr, "ROZI_PROBE_INFO window=%dx%d\n", window->width(), window->height());
    const bool split = qEnvironmentVariableIsSet("ROZI_TOPIC_DETAILS_SPLIT");
    const ThreadUse before = ThreadUse::now();
    const auto wallBefore = std::chrono::steady_clock::now();
    printProbe("open");
    topics->setSelectedTopic(*chosen);
    if (split) {
        // What the synchronous selection cost the GUI thread: CPU time against wall time, and the
        // page faults and context switches (waits: the thread blocked; preemptions: it was taken
        // off its core) in between.
        const ThreadUse after = ThreadUse::now();
        const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore).count();
        std::fprintf(stderr, "ROZI_PROBE_INFO selection wall=%.3f cpu=%.3f minflt=%ld majflt=%ld waits=%ld preemptions=%ld\n", wall,
                     after.cpuMs - before.cpuMs, after.minorFaults - before.minorFaults, after.majorFaults - before.majorFaults,
                     after.waits - before.waits, after.preemptions - before.preemptions);
        followStages(window, measured);
    }
}

}  // namespace

bool topicDetailsProbing() { return qEnvironmentVariableIntValue("ROZI_TOPIC_DETAILS_PROBE") > 0; }

void startTopicDetailsProbe(AppRoot *root, QQuickWindow *window) {
    const int sessions = qEnvironmentVariableIntValue("ROZI_TOPIC_DETAILS_PROBE");
    host_probe::whenSessionsListed(
        root, window, std::size_t(sessions),
        [window, sessions] {
            auto clock = std::make_shared<QElapsedTimer>();
            clock->start();
            auto *poll = new QTimer(window);
            poll->setInterval(50);
            QObject::connect(poll, &QTimer::timeout, window, [poll, clock, window, sessions] {
                auto *topics = ServiceRegistry::instance().find<TopicController>();
                if (!topics || !topics->hasCompletedInitialLoad() || topics->isLoading() || topics->topics().empty()) {
                    if (clock->elapsed() > 60'000) {
                        poll->stop();
                        fail("the topics were not listed within 60 s");
                    }
                    return;
                }
                poll->stop();
                poll->deleteLater();
                if (topics->selectedTopic()) topics->setSelectedTopic(std::nullopt);
                if (auto *dashboard = ServiceRegistry::instance().find<DashboardController>())
                    dashboard->setNavigationIndex(DashboardController::Topics);
                QTimer::singleShot(2000, window, [window, sessions] { measure(window, sessions); });
            });
            poll->start();
        },
        fail);
}
