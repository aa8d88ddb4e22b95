// rozi-cloud-dev: the loopback cloud fake as a standalone program, so the application can sign up,
// sign in and sync on one machine without a cloud project. State lives in memory.
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

#include "fake_cloud.h"

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rozi-cloud-dev"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback stand-in for the cloud services"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption projectOption(QStringLiteral("project"), QStringLiteral("Project id."), QStringLiteral("id"),
                                           QStringLiteral("rozi-dev"));
    parser.addOption(portOption);
    parser.addOption(projectOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // toUInt() returns 0 for text that is no number, and 0 is also the valid "any free port", so
    // ok has to tell them apart. The range is checked before the cast to quint16, where 65536
    // would wrap to 0 and pick a random port.
    if (!ok || port > 65535) {
        std::fprintf(stderr, "rozi-cloud-dev: invalid port\n");
        return 2;
    }
    firebase::fake::FakeCloud cloud(parser.value(projectOption));
    cloud.installDevelopmentFunctions();
    const quint16 bound = cloud.start(quint16(port));
    // A bound port of 0 means that listening failed; it exits with 1, while a bad argument exits
    // with 2.
    if (bound == 0) {
        std::fprintf(stderr, "rozi-cloud-dev: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("rozi-cloud-dev listening on %s project %s\n", cloud.origin().toString().toUtf8().constData(),
                cloud.projectId().toUtf8().constData());
    // Piped stdout is usually block buffered, and exec() below does not return while the server
    // runs, so without the flush a parent process reading the origin would wait.
    std::fflush(stdout);
    return app.exec();
}
