#pragma once

// The development cloud and the `rozi` executable as separate processes, for the host's end-to-end
// tests: the cloud on a loopback port and the App's environment in a temporary home.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <csignal>

#include <sys/prctl.h>

namespace rozi::test {

// The child started by `process` is killed when the test process ends, however it ends.
inline void dieWithParent(QProcess &process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// The App as a child process, ended on every path: its log on standard output and, when the UI
// driver plugin is loaded (see e2e/ui_driver_plugin.cpp), the driver's answers picked out of
// standard error.
struct RunningApp {
    static constexpr std::chrono::seconds kStepGuard{90};  // the driver gives up on a wait after 60 s and says so
    QProcess process;
    QByteArray out, err;
    QStringList answers;
    qsizetype scanned = 0;
    RunningApp() { dieWithParent(process); }
    ~RunningApp() {
        process.terminate();
        if (!process.waitForFinished(10'000)) {
            process.kill();
            process.waitForFinished(5'000);
        }
    }
    // Starts `program` with `arguments` in `env` with the UI driver plugin of `driverPluginPath`
    // loaded; true once the driver says it is ready, false when the App ended or stayed silent for
    // `guard`.
    bool startDriven(const QString &program, QProcessEnvironment env, const QString &driverPluginPath,
                     std::chrono::milliseconds guard = std::chrono::seconds(30), const QStringList &arguments = {}) {
        env.insert("QT_PLUGIN_PATH", driverPluginPath);
        env.insert("QT_QPA_GENERIC_PLUGINS", "roziuidriver");
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        if (!process.waitForStarted(10'000)) return false;
        spinUntil([&] {
            pump();
            return answers.contains("ready") || process.state() == QProcess::NotRunning;
        }, guard);
        return answers.contains("ready");
    }
    void pump() {
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        for (qsizetype end; (end = err.indexOf('\n', scanned)) >= 0; scanned = end + 1) {
            const QByteArray line = err.mid(scanned, end - scanned);
            if (line.startsWith("ROZI_DRIVER ")) answers << QString::fromUtf8(line.mid(12));
        }
    }
    // Sends one driver command and waits for its answer; answers it, or "" when none came.
    QString ask(const QString &command) {
        const qsizetype before = answers.size();
        process.write((command + "\n").toUtf8());
        QString answer;
        spinUntil([&] {
            pump();
            for (qsizetype i = before; i < answers.size(); ++i)
                if (answers[i].startsWith("ok " + command) || answers[i].startsWith("fail " + command)) answer = answers[i];
            return !answer.isEmpty() || process.state() == QProcess::NotRunning;
        }, kStepGuard);
        return answer;
    }
    bool did(const QString &command) {
        const QString answer = ask(command);
        EXPECT_TRUE(answer.startsWith("ok ")) << command.toStdString() << " → " << answer.toStdString();
        return answer.startsWith("ok ");
    }
    // Asks the driver to end the App and waits for it: the App must end by itself, with exit code 0,
    // neither crashed nor killed on its way out.
    void quit() {
        ask("quit");
        const bool ended = spinUntil([&] {
            pump();
            return process.state() == QProcess::NotRunning;
        }, std::chrono::seconds(30));
        EXPECT_TRUE(ended) << "the App did not end after quit\n" << text().toStdString();
        if (!ended) return;
        EXPECT_TRUE(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            << "the App did not end cleanly after quit\n" << text().toStdString();
    }
    QString text() {
        pump();
        QString status;
        if (process.state() == QProcess::NotRunning)
            status = QStringLiteral("\n--- the App ended: %1, exit code %2\n")
                         .arg(process.exitStatus() == QProcess::CrashExit ? "crashed" : "exited")
                         .arg(process.exitCode());
        return QString::fromUtf8(out + "\n--- standard error ---\n" + err) + status;
    }
};

// rozi-cloud-dev on a free loopback port, with or without its demo account.
struct DevCloud {
    QProcess process;
    QString origin, email, password, signInSecret;
    QStringList models;  // with --models: each served file's "url,sha256,size"
    std::map<QString, QString> members;  // with --demo-org: each teammate's e-mail → password
    // `demoOptions` go with the demo account ("--demo-calendar", …).
    bool start(bool demoAccount, const QStringList &demoOptions = {}) {
        QStringList arguments{"--port", "0"};
        if (demoAccount) arguments << "--demo-account" << demoOptions;
        dieWithParent(process);
        process.start(QStringLiteral(ROZI_CLOUD_DEV_PATH), arguments);
        if (!process.waitForStarted(10'000)) return false;
        QByteArray out;
        return spinUntil([&] {
            out += process.readAllStandardOutput();
            const QString text = QString::fromUtf8(out);
            const auto m = QRegularExpression("listening on (http://127\\.0\\.0\\.1:\\d+) project \\S+\\n").match(text);
            if (!m.hasMatch()) return false;
            origin = m.captured(1);
            const auto secret = QRegularExpression("rozi-cloud-dev sign-in secret (\\S+)\n").match(text);
            if (!secret.hasMatch()) return false;  // printed last
            signInSecret = secret.captured(1);
            models.clear();
            for (auto it = QRegularExpression("rozi-cloud-dev model (\\S+)\\n").globalMatch(text); it.hasNext();)
                models << it.next().captured(1);
            members.clear();
            for (auto it = QRegularExpression("rozi-cloud-dev demo member (\\S+) (\\S+)\\n").globalMatch(text); it.hasNext();) {
                const auto member = it.next();
                members[member.captured(1)] = member.captured(2);
            }
            if (!demoAccount) return true;
            const auto account = QRegularExpression("rozi-cloud-dev demo account (\\S+) (\\S+)\\n").match(text);
            if (!account.hasMatch()) return false;
            email = account.captured(1);
            password = account.captured(2);
            return true;
        });
    }
    ~DevCloud() {
        process.kill();
        process.waitForFinished(10'000);
    }
};

// The App's environment in `home`: its own data, configuration, cache and runtime folders, the
// offscreen platform on a desktop-sized screen, no desktop keyring, the development cloud, and the
// demo account signed in when the cloud has one.
inline QProcessEnvironment appEnvironment(const DevCloud &cloud, const QTemporaryDir &home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("XDG_CACHE_HOME", home.path() + "/cache");
    env.insert("XDG_RUNTIME_DIR", home.path() + "/run");
    QDir().mkpath(home.path() + "/run");
    QFile::setPermissions(home.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A desktop-sized screen, so the window is not capped to the offscreen default of 800 × 600.
    QFile screens(home.path() + "/screens.json");
    EXPECT_TRUE(screens.open(QIODevice::WriteOnly));
    screens.write(R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1920, "height": 1200,
                                    "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    screens.close();
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName());
    env.insert("QT_QUICK_BACKEND", "software");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");  // no desktop keyring in a test home
    env.insert("ROZI_CLOUD_DEV_ORIGIN", cloud.origin);
    env.insert("ROZI_CLOUD_DEV_PROJECT", "rozi-dev");
    env.insert("ROZI_CLOUD_DEV_SECRET", cloud.signInSecret);
    if (!cloud.email.isEmpty()) env.insert("ROZI_DEV_ACCOUNT", cloud.email + ":" + cloud.password);
    else env.remove("ROZI_DEV_ACCOUNT");
    return env;
}

}  // namespace rozi::test
