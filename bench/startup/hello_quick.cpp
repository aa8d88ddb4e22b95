// The yardstick of the start-up benchmark: a Qt Quick hello-world, one QML window with one line of
// text. With ROZI_STARTUP_PROBE=1 it prints steady-clock milliseconds at its first frame (the same
// probe line the application prints) and quits.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &app, [](QObject *object, const QUrl &) {
        auto *window = qobject_cast<QQuickWindow *>(object);
        if (!window) {
            QCoreApplication::exit(1);
            return;
        }
        if (!qEnvironmentVariableIsSet("ROZI_STARTUP_PROBE")) return;  // stays shown (the memory bench's anchor)
        auto first = std::make_shared<QMetaObject::Connection>();
        *first = QObject::connect(window, &QQuickWindow::frameSwapped, window, [first] {
            QObject::disconnect(*first);
            const double ms = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count() /
                              1000.0;
            std::fprintf(stderr, "ROZI_PROBE first_frame %.3f\n", ms);
            std::fflush(stderr);
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        });
    });
    engine.loadData(R"(import QtQuick
Window {
    width: 1280
    height: 800
    visible: true
    title: "Hello"
    Text { anchors.centerIn: parent; text: "Hello, world" }
}
)");
    return QGuiApplication::exec();
}
