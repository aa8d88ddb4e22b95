// End to end: a davezuv link opened through the desktop reaches the running App. In a temporary XDG
// home the `rozi` executable starts signed out (against the development cloud), registers itself as
// the scheme's handler after its first frame, and `xdg-open` (with no desktop environment, its
// generic path through mimeapps.list) starts the entry's Exec= second process, which hands the link
// over to the running App. Signed out, the App keeps the session id for after sign-in and says so.
#include <QFileInfo>
#include <QStandardPaths>

#include "app_process.h"

#include <gtest/gtest.h>

namespace {

using rozi::test::DevCloud;

struct Finished {
    int exitCode = -1;
    QString output;
};

Finished runTool(const QString &program, const QStringList &arguments, const QProcessEnvironment &env) {
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    EXPECT_TRUE(tool.waitForStarted(10'000)) << program.toStdString();
    EXPECT_TRUE(tool.waitForFinished(60'000)) << program.toStdString() << " did not end";
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1, QString::fromUtf8(tool.readAll())};
}

TEST(HostLinkHandlerEndToEnd, ALinkOpenedThroughTheDesktopReachesTheRunningApp) {
    if (QStandardPaths::findExecutable("xdg-open").isEmpty() || QStandardPaths::findExecutable("xdg-mime").isEmpty())
        GTEST_SKIP() << "xdg-utils is not installed (./rozi setup installs it)";
    DevCloud cloud;
    ASSERT_TRUE(cloud.start(false));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = rozi::test::appEnvironment(cloud, home);
    // No desktop environment: xdg-open takes its generic path, which reads the handler through
    // xdg-mime. That path opens scheme handlers only where a display is named; the name is never
    // connected to (the App draws offscreen).
    for (const char *name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "DISPLAY", "BROWSER", "XDG_DATA_DIRS"})
        env.remove(name);
    env.insert("WAYLAND_DISPLAY", "rozi-test-no-display");

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(ROZI_HOST_PATH), {});
    ASSERT_TRUE(app.waitForStarted(10'000));
    struct Stop {
        QProcess &app;
        ~Stop() {
            app.terminate();
            if (!app.waitForFinished(10'000)) {
                app.kill();
                app.waitForFinished(10'000);
            }
        }
    } stop{app};
    QByteArray output;
    auto appOutput = [&] { return (output += app.readAll()).toStdString(); };

    // The registration after the first frame: the entry runs this very executable.
    const QString mimeApps = home.path() + "/config/mimeapps.list";
    ASSERT_TRUE(rozi::test::spinUntil(
        [&] {
            QFile list(mimeApps);
            return list.open(QIODevice::ReadOnly) && list.readAll().contains("x-scheme-handler/davezuv=rozi.desktop");
        },
        std::chrono::seconds(60)))
        << appOutput();
    QFile entry(home.path() + "/data/applications/rozi.desktop");
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString executable = QFileInfo(QStringLiteral(ROZI_HOST_PATH)).canonicalFilePath();
    EXPECT_TRUE(QString::fromUtf8(entry.readAll()).contains("\nExec=" + executable + " %u\n")) << executable.toStdString();
    const Finished query = runTool("xdg-mime", {"query", "default", "x-scheme-handler/davezuv"}, env);
    EXPECT_EQ(query.exitCode, 0);
    EXPECT_EQ(query.output.trimmed(), "rozi.desktop");

    const Finished opened = runTool("xdg-open", {"davezuv://session/abc"}, env);
    EXPECT_EQ(opened.exitCode, 0) << opened.output.toStdString();
    // Signed out, the App keeps the session for after sign-in (stored, or taken into memory when its
    // first-screen choice runs after the link arrived).
    EXPECT_TRUE(rozi::test::spinUntil([&] {
        appOutput();
        return output.contains("[Auth] Saved pending session ID for after authentication: abc");
    })) << output.toStdString();
    EXPECT_EQ(app.state(), QProcess::Running) << "the link went to a second App instead of the running one";
}

}  // namespace
