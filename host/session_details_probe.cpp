#include "session_details_probe.h"

#include "screenshot_probe.h"
#include "probe_support.h"

#include "features/history/session_history_controller.h"
#include "runtime/service_registry.h"
#include "shell/app_root.h"
#include "shell/dashboard_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

using host_probe::atNextFrame;
using host_probe::printProbe;
using host_probe::printShown;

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
    // By its length: the rich text of an edit's `text` is written out as HTML on each read, which
    // would count in the measured frame.
    for (const char *name : {"sessionRecapText", "sessionDetailsRecapText"})
        if (QQuickItem *recap = shownItem(overlay, QString::fromLatin1(name))) {
            const QVariant length = recap->property("length");
            if (length.isValid() ? length.toInt() > 0 : !recap->property("text").toString().isEmpty()) return true;
        }
    return false;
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
    const SessionListRow *longest = nullptr;
    for (const SessionListRow &s : store->sessions())
        if (!longest || s.value("duration", 0) > longest->value("duration", 0)) longest = &s;
    const SessionMap chosen = longest->toJson();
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
    host_probe::whenSessionsListed(
        root, window, expected,
        [window] {
            // The sessions page without a selection, then two quiet seconds for what the start left running.
            auto *store = ServiceRegistry::instance().find<SessionHistoryController>();
            if (store && store->selectedSession()) store->setSelectedSession(std::nullopt);
            if (auto *dashboard = ServiceRegistry::instance().find<DashboardController>())
                dashboard->setNavigationIndex(DashboardController::Sessions);
            QTimer::singleShot(2000, window, [window] { measure(window); });
        },
        fail);
}
