// One launch of the shell as far as the single-instance decision goes, for tests that start two
// at once: host_single_instance_probe <key> <lock folder> <argument>…
// Prints its role ("primary", "handed-over", "unanswered") and "waiting" for every silent slice.
// A primary stays busy (its event loop not running, as while the interface loads) until a line
// arrives on stdin, then prints "received <arguments>" for the first hand-over and ends.
#include "single_instance.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

namespace {
void say(const QString &line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) return 64;
    SingleInstance instance(args[1], args[2]);
    QObject::connect(&instance, &SingleInstance::stillWaiting, [] { say(QStringLiteral("waiting")); });
    switch (instance.claim(args.mid(3), std::chrono::milliseconds(200), std::chrono::seconds(60))) {
    case SingleInstance::Role::HandedOver: say(QStringLiteral("handed-over")); return 0;
    case SingleInstance::Role::Unanswered: say(QStringLiteral("unanswered")); return 2;
    case SingleInstance::Role::Primary: break;
    }
    say(QStringLiteral("primary"));
    std::string line;
    std::getline(std::cin, line);
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &app, [](const QStringList &received) {
        say(QStringLiteral("received ") + received.join(QLatin1Char(' ')));
        QCoreApplication::exit(0);
    });
    QTimer::singleShot(std::chrono::seconds(60), &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}
