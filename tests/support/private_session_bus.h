#pragma once

// A session bus of a test's own: a dbus-daemon whose configuration names no service folders, so
// nothing on it is started on demand (no keyring, no portal): only what the test registers answers.
#include "support/run_task.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>

#include <sys/prctl.h>

namespace rozi::test {

struct PrivateSessionBus {
    QTemporaryDir dir;
    QProcess daemon;
    QString address;  // for DBUS_SESSION_BUS_ADDRESS

    bool start() {
        QFile config(dir.filePath("session.conf"));
        if (!config.open(QIODevice::WriteOnly)) return false;
        config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
                                    "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                    "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                         .arg(dir.path())
                         .toUtf8());
        config.close();
        // The daemon goes with the test, however the test ends.
        daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        daemon.start(QStringLiteral("dbus-daemon"), {"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
        if (!daemon.waitForStarted(10'000)) return false;
        QByteArray out;
        return spinUntil([&] {
            out += daemon.readAllStandardOutput();
            if (!out.contains('\n')) return daemon.state() == QProcess::NotRunning;
            address = QString::fromUtf8(out.left(out.indexOf('\n')).trimmed());
            return true;
        }, std::chrono::seconds(20)) && !address.isEmpty();
    }
    ~PrivateSessionBus() {
        daemon.kill();
        daemon.waitForFinished(5'000);
    }
};

}  // namespace rozi::test
