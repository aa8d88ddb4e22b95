// End to end, read-aloud in the shipped program: the development cloud's demo account with the
// seeded meetings (tools/seed_meeting), and the `rozi` executable offscreen in a temporary home
// with cloud sync on and ROZI_VOICE_WAV_DIR set, so the host's voice writes each request as a WAV
// file instead of playing it. The test opens a meeting on the sessions page, presses the summary's
// read-aloud button, and reads the file back with ffprobe.
#include "app_process.h"
#include "speaking_pulse_server.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using rozi::test::DevCloud;
using rozi::test::spinUntil;
using namespace std::chrono_literals;

QStringList wavFiles(const QString &dir) {
    QStringList out;
    QDirIterator it(dir, {"*.wav"}, QDir::Files);
    while (it.hasNext()) out << it.next();
    return out;
}

TEST(HostReadAloudEndToEnd, TheSummaryButtonSpeaksTheRecapIntoAWav) {
    QTemporaryDir cloudDir;
    const QString cloudState = cloudDir.filePath("state.json");
    QTemporaryDir home;
    const std::optional<QByteArray> seeded =
        rozi::test::run(QStringLiteral(ROZI_SEED_MEETING_PATH), {"--state", cloudState}, QProcessEnvironment::systemEnvironment(), 120s);
    ASSERT_TRUE(seeded) << "the meetings could not be seeded";
    DevCloud cloud;
    ASSERT_TRUE(cloud.start(true, {"--state", cloudState}));
    QDir().mkpath(home.path() + "/data/Rozi/Rozi");
    {
        QFile prefs(home.path() + "/data/Rozi/Rozi/preferences.json");
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        prefs.write(QStringLiteral(R"({"isFirstTime": false, "last_shown_update": "%1"})").arg(ROZI_APP_VERSION).toUtf8());
    }
    const QString voiceDir = home.path() + "/voice";
    QDir().mkpath(voiceDir);

    rozi::test::RunningApp app;
    QProcessEnvironment env = rozi::test::appEnvironment(cloud, home);
    env.insert("ROZI_DEV_CLOUD_SYNC", "on");
    env.insert("ROZI_VOICE_WAV_DIR", voiceDir);
    ASSERT_TRUE(app.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
        << "the UI driver was not loaded\n" << app.text().toStdString();

    ASSERT_TRUE(app.did("click railNav_1")) << app.text().toStdString();
    ASSERT_TRUE(app.did("click sessionTile")) << "the seeded meetings are not listed\n" << app.text().toStdString();
    ASSERT_TRUE(app.did("click session-summary-read-aloud-button")) << app.text().toStdString();

    // One file per request, complete once the voice has written it.
    QString written;
    spinUntil([&] {
        const QStringList files = wavFiles(voiceDir);
        if (files.size() == 1 && QFileInfo(files.front()).size() > 44) written = files.front();
        return !written.isEmpty() || app.process.state() == QProcess::NotRunning;
    }, 60s);
    ASSERT_FALSE(written.isEmpty()) << wavFiles(voiceDir).join(' ').toStdString() << "\n" << app.text().toStdString();
    // The button goes back to its idle state once the request is done; the file is whole then.
    EXPECT_TRUE(app.did("waitProp session-summary-read-aloud active false")) << app.text().toStdString();
    EXPECT_EQ(wavFiles(voiceDir).size(), 1) << "one press made more than one request";

    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_EQ(file.read(4), "RIFF");
    const std::optional<QByteArray> probed =
        rozi::test::run("ffprobe", {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", written},
                        QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(probed) << "ffprobe could not read " << written.toStdString();
    const QJsonObject report = QJsonDocument::fromJson(*probed).object();
    const QJsonArray streams = report.value("streams").toArray();
    ASSERT_EQ(streams.size(), 1) << probed->toStdString();
    const QJsonObject stream = streams[0].toObject();
    EXPECT_EQ(stream.value("codec_type").toString(), "audio");
    EXPECT_EQ(stream.value("sample_rate").toString(), "22050");
    EXPECT_EQ(stream.value("channels").toInt(), 1);
    EXPECT_GT(report.value("format").toObject().value("duration").toString().toDouble(), 0.2) << probed->toStdString();
}

}  // namespace
