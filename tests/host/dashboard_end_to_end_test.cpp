// End to end: the development cloud with its demo account and the `rozi` executable offscreen in a
// temporary home. The App signs the demo account in and shows the dashboard: the start probe
// reports its first frame with the Start control, and a screenshot shows that control in orange.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct DemoCloud {
    QProcess process;
    QString origin, email, password;
    bool start() {
        process.start(QStringLiteral(ROZI_CLOUD_DEV_PATH), {"--port", "0", "--demo-account"});
        if (!process.waitForStarted(10'000)) return false;
        QByteArray out;
        return rozi::test::spinUntil([&] {
            out += process.readAllStandardOutput();
            const auto m = QRegularExpression(
                               "listening on (http://127\\.0\\.0\\.1:\\d+) project \\S+\\nrozi-cloud-dev demo account (\\S+) (\\S+)\\n")
                               .match(QString::fromUtf8(out));
            if (!m.hasMatch()) return false;
            origin = m.captured(1);
            email = m.captured(2);
            password = m.captured(3);
            return true;
        });
    }
    ~DemoCloud() {
        process.kill();
        process.waitForFinished(10'000);
    }
};

// Runs the App once in a fresh home; answers its standard error.
QString runApp(const DemoCloud &cloud, const QTemporaryDir &home, const QStringList &arguments, bool probe, int *exitCode) {
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("XDG_CACHE_HOME", home.path() + "/cache");
    env.insert("XDG_RUNTIME_DIR", home.path() + "/run");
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
    env.insert("ROZI_DEV_ACCOUNT", cloud.email + ":" + cloud.password);
    if (probe) env.insert("ROZI_STARTUP_PROBE", "1");
    QDir().mkpath(home.path() + "/run");
    QFile::setPermissions(home.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(ROZI_HOST_PATH), arguments);
    EXPECT_TRUE(app.waitForStarted(10'000));
    EXPECT_TRUE(app.waitForFinished(90'000)) << "the App did not end";
    *exitCode = app.exitCode();
    return QString::fromUtf8(app.readAllStandardError());
}

TEST(HostDashboardEndToEnd, TheDemoAccountOpensOnTheDashboardWithTheStartControl) {
    DemoCloud cloud;
    ASSERT_TRUE(cloud.start());

    QTemporaryDir home;
    int rc = -1;
    const QString probed = runApp(cloud, home, {}, true, &rc);
    EXPECT_EQ(rc, 0) << probed.toStdString();
    EXPECT_TRUE(probed.contains("ROZI_PROBE dashboard_first_frame")) << probed.toStdString();
    EXPECT_TRUE(probed.contains("start_control visible=1")) << probed.toStdString();
    EXPECT_TRUE(probed.contains("text=Start Session")) << probed.toStdString();
    EXPECT_FALSE(probed.contains(cloud.password)) << "the password reached the output";

    // The picture is of a returning user: a first run shows the tutorial over the dashboard.
    QTemporaryDir shotHome;
    QDir().mkpath(shotHome.path() + "/data/Rozi/Rozi");
    QFile prefs(shotHome.path() + "/data/Rozi/Rozi/preferences.json");
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write(QStringLiteral(R"({"isFirstTime": false, "last_shown_update": "%1"})").arg(ROZI_APP_VERSION).toUtf8());
    prefs.close();
    const QString png = shotHome.path() + "/dashboard.png";
    const QString shot = runApp(cloud, shotHome, {"--screenshot", png}, false, &rc);
    ASSERT_EQ(rc, 0) << shot.toStdString();
    const auto m = QRegularExpression("start_control visible=1 x=(\\d+) y=(\\d+) dpr=([0-9.]+)").match(shot);
    ASSERT_TRUE(m.hasMatch()) << shot.toStdString();
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    const double dpr = m.captured(3).toDouble();
    const QPoint at(int(m.captured(1).toInt() * dpr), int(m.captured(2).toInt() * dpr));
    // The Start control's orange, 0xF58534; the software renderer rounds it a level up in some
    // runs (0xF58535), so each channel may be one level off.
    const QRgb pixel = image.pixel(at);
    const QRgb orange = qRgb(0xF5, 0x85, 0x34);
    EXPECT_LE(std::abs(qRed(pixel) - qRed(orange)), 1) << std::hex << pixel << " at " << std::dec << at.x() << "," << at.y();
    EXPECT_LE(std::abs(qGreen(pixel) - qGreen(orange)), 1) << std::hex << pixel;
    EXPECT_LE(std::abs(qBlue(pixel) - qBlue(orange)), 1) << std::hex << pixel;
    if (::testing::Test::HasFailure()) {
        shotHome.setAutoRemove(false);  // the picture stays for a look
        ADD_FAILURE() << "the picture is kept at " << png.toStdString();
    }
}

}  // namespace
