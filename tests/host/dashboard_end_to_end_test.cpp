// End to end: the development cloud with its demo account and the `rozi` executable offscreen in a
// temporary home. The App signs the demo account in and shows the dashboard: the start probe
// reports its first frame with the Start control, and a screenshot shows that control in orange.
#include <QImage>

#include "app_process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using rozi::test::DevCloud;

// Runs the App once in a fresh home; answers its standard error.
QString runApp(const DevCloud &cloud, const QTemporaryDir &home, const QStringList &arguments, bool probe, int *exitCode) {
    QProcess app;
    QProcessEnvironment env = rozi::test::appEnvironment(cloud, home);
    if (probe) env.insert("ROZI_STARTUP_PROBE", "1");
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(ROZI_HOST_PATH), arguments);
    EXPECT_TRUE(app.waitForStarted(10'000));
    EXPECT_TRUE(app.waitForFinished(90'000)) << "the App did not end";
    *exitCode = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;  // a crash is never 0
    return QString::fromUtf8(app.readAllStandardError());
}

TEST(HostDashboardEndToEnd, TheDemoAccountOpensOnTheDashboardWithTheStartControl) {
    DevCloud cloud;
    ASSERT_TRUE(cloud.start(true));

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
    // The Start control's orange, 0xC05410; the software renderer rounds it a level up in some
    // runs, so each channel may be one level off.
    const QRgb pixel = image.pixel(at);
    const QRgb orange = qRgb(0xC0, 0x54, 0x10);
    EXPECT_LE(std::abs(qRed(pixel) - qRed(orange)), 1) << std::hex << pixel << " at " << std::dec << at.x() << "," << at.y();
    EXPECT_LE(std::abs(qGreen(pixel) - qGreen(orange)), 1) << std::hex << pixel;
    EXPECT_LE(std::abs(qBlue(pixel) - qBlue(orange)), 1) << std::hex << pixel;
    if (::testing::Test::HasFailure()) {
        shotHome.setAutoRemove(false);  // the picture stays for a look
        ADD_FAILURE() << "the picture is kept at " << png.toStdString();
    }
}

}  // namespace
