// rozi-cloud-dev: the loopback cloud fake as a standalone program, so the application can sign up,
// sign in and sync on one machine without a cloud project. State lives in memory.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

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
    const QCommandLineOption stateOption(QStringLiteral("state"),
                                         QStringLiteral("File that keeps accounts and documents across restarts."),
                                         QStringLiteral("file"));
    parser.addOption(portOption);
    parser.addOption(stateOption);
    parser.addOption(projectOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "rozi-cloud-dev: invalid port\n");
        return 2;
    }
    firebase::fake::FakeCloud cloud(parser.value(projectOption));
    cloud.installDevelopmentFunctions();
    const QString stateFile = parser.value(stateOption);
    QTimer saveTimer;
    if (!stateFile.isEmpty()) {
        if (QFile::exists(stateFile) && !cloud.loadState(stateFile)) {
            std::fprintf(stderr, "rozi-cloud-dev: cannot read the state file; not touching it\n");
            return 1;
        }
        // Saves shortly after a burst of changes rather than after every request.
        saveTimer.setSingleShot(true);
        saveTimer.setInterval(200);
        QObject::connect(&saveTimer, &QTimer::timeout, &cloud, [&cloud, stateFile] {
            if (!cloud.saveState(stateFile)) std::fprintf(stderr, "rozi-cloud-dev: cannot write the state file\n");
        });
        QObject::connect(&cloud, &firebase::fake::FakeCloud::stateMayHaveChanged, &saveTimer, qOverload<>(&QTimer::start));
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &cloud, [&cloud, stateFile] { cloud.saveState(stateFile); });
    }
    const quint16 bound = cloud.start(quint16(port));
    if (bound == 0) {
        std::fprintf(stderr, "rozi-cloud-dev: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("rozi-cloud-dev listening on %s project %s\n", cloud.origin().toString().toUtf8().constData(),
                cloud.projectId().toUtf8().constData());
    std::fflush(stdout);
    return app.exec();
}
