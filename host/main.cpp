#include "host_channels.h"
#include "host_window.h"
#include "launch_arguments.h"
#include "single_instance.h"

#include "main/app_root.h"
#include "main/rozi_app.h"
#include "utils/logger.h"
#include "utils/platform_init.h"

#include <QApplication>
#include <QTimer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// ROZI_STARTUP_PROBE=1 (the start-up benchmark): prints steady-clock milliseconds at the first frame
// of the root screen, when the initialisation has finished and at the first frame that shows the
// application frame, then quits (exit code 1 when start-up ends on the error screen).
bool probing() { return std::getenv("ROZI_STARTUP_PROBE") != nullptr; }

void probe(const char *event) {
    const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count() /
                    1000.0;
    std::fprintf(stderr, "ROZI_PROBE %s %.3f\n", event, ms);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Rozi");
    QApplication::setOrganizationName("Rozi");
    QApplication::setApplicationVersion(QStringLiteral(ROZI_VERSION));

    const QStringList arguments = QApplication::arguments().mid(1);
    SingleInstance instance(SingleInstance::defaultKey());
    if (!probing()) {
        bool toldWaiting = false;
        QObject::connect(&instance, &SingleInstance::stillWaiting, &instance, [&toldWaiting] {
            if (!toldWaiting) logger().i("[Host] Rozi is already starting; waiting for it to take this launch");
            toldWaiting = true;
        });
        switch (instance.claim(arguments)) {
        case SingleInstance::Role::Primary: break;
        case SingleInstance::Role::HandedOver: return 0;
        case SingleInstance::Role::Unanswered:
            // Starting anyway would make two instances share one set of files.
            logger().e("[Host] Rozi is already running but did not answer; this launch ends");
            return 1;
        }
    }

    HostWindow window;
    PlatformInit::setDesktopWindow(&window);
    HostChannels::registerAll(&window);
    LaunchArguments launchArguments(arguments);
    launchArguments.registerChannel();
    launchArguments.follow(&instance);

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &window, [&window](QObject *object, const QUrl &) {
        auto *quick = qobject_cast<QQuickWindow *>(object);
        if (!quick) return;
        window.attach(quick);
        if (!probing()) return;
        auto first = std::make_shared<QMetaObject::Connection>();
        *first = QObject::connect(quick, &QQuickWindow::frameSwapped, quick, [first] {
            QObject::disconnect(*first);
            probe("first_frame");
        });
        if (AppRoot *root = AppRoot::instance()) {
            QObject::connect(root, &AppRoot::initializationCompleted, root, [] { probe("init_done"); });
            QObject::connect(root, &AppRoot::frameShown, quick, [quick] {
                auto shown = std::make_shared<QMetaObject::Connection>();
                *shown = QObject::connect(quick, &QQuickWindow::frameSwapped, quick, [shown] {
                    QObject::disconnect(*shown);
                    probe("app_frame");
                    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
                });
                quick->update();
            });
            QObject::connect(root, &AppRoot::runFinished, root, [root] {
                if (root->screen() != QLatin1String("frame")) QTimer::singleShot(0, [] { QCoreApplication::exit(1); });
            });
        }
    });
    // A later launch brings this window forward; its arguments go to the App (launchArguments).
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &window, [&window] { window.bringToFront(); });
    roziAppStart(engine);
    return QApplication::exec();
}
