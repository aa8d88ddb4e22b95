#include "host_channels.h"
#include "host_window.h"
#include "single_instance.h"

#include "main/rozi_app.h"
#include "utils/logger.h"
#include "utils/platform_init.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Rozi");
    QApplication::setOrganizationName("Rozi");
    QApplication::setApplicationVersion(QStringLiteral(ROZI_VERSION));

    SingleInstance instance(SingleInstance::defaultKey());
    if (instance.handOver(QApplication::arguments().mid(1), 1000)) return 0;
    if (!instance.listen()) logger().w("[Host] Single-instance socket unavailable; continuing without it");

    HostWindow window;
    PlatformInit::setDesktopWindow(&window);
    HostChannels::registerAll(&window);

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &window, [&window](QObject *object, const QUrl &) {
        if (auto *quick = qobject_cast<QQuickWindow *>(object)) window.attach(quick);
    });
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &window, [&window](const QStringList &arguments) {
        // A second launch: bring this window forward; links among the arguments go to the App.
        logger().i(QStringLiteral("[Host] Another launch handed over %1 argument(s)").arg(arguments.size()));
        window.bringToFront();
    });
    if (!roziAppStart(engine)) return 1;
    return QApplication::exec();
}
