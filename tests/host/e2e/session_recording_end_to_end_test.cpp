// End to end, the shipped program as a new user meets it: `rozi` under Xvfb in a fresh home with no
// speech model, the development cloud's demo account signed in, a private PulseAudio whose default
// sink plays speech and whose default source is a pipe the test feeds, and a loopback server of
// speech models. The test presses the App's own controls through the UI driver plugin (see
// ui_driver_plugin.cpp) and then reads what the App left behind: the model server's log, the
// session database, the recording and the sidebar.
#include "app_process.h"
#include "fake_model_server.h"
#include "speaking_pulse_server.h"
#include "support/synthesized_speech.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTimer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <optional>

namespace {

using rozi::test::Child;
using rozi::test::DevCloud;
using rozi::test::PulseServer;
using rozi::test::SpeechFeed;
using rozi::test::pcm16;
using rozi::test::run;
using rozi::test::spinUntil;
using rozi::test::wavOf;
using namespace std::chrono_literals;

const QString kBase = QStringLiteral("ggml-base-q8_0.bin");
const QString kSmall = QStringLiteral("ggml-small-q8_0.bin");
const QString kRevision = QStringLiteral("e2e");

// Xvfb on the first free display, reachable only with the cookie in its own authority file.
struct XServer {
    QTemporaryDir dir;
    Child server;
    QString display, authority;
    bool start() {
        // One wildcard entry (family 0xFFFF, any display) with a fresh MIT-MAGIC-COOKIE-1.
        authority = dir.filePath("Xauthority");
        QByteArray cookie(16, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(cookie.data()), 4);
        auto field = [](const QByteArray &bytes) {
            return QByteArray(1, char(bytes.size() >> 8)) + char(bytes.size() & 0xFF) + bytes;
        };
        QFile file(authority);
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QByteArray("\xFF\xFF", 2) + field({}) + field({}) + field("MIT-MAGIC-COOKIE-1") + field(cookie));
        file.close();
        server.process.setStandardErrorFile(dir.filePath("xvfb.log"));
        server.process.start("Xvfb", {"-displayfd", "1", "-auth", authority, "-nolisten", "tcp", "-noreset", "-screen",
                                      "0", "1600x1000x24"});
        if (!server.process.waitForStarted(10'000)) return false;
        QByteArray out;
        return spinUntil([&] {
            out += server.process.readAllStandardOutput();
            if (server.process.state() == QProcess::NotRunning) return true;
            if (!out.endsWith('\n')) return false;
            display = ":" + QString::fromLatin1(out.trimmed());
            return true;
        }, 20s) && !display.isEmpty();
    }
};

// inotify on one file: every open or read of it counts.
struct FileWatch {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ~FileWatch() {
        if (fd >= 0) ::close(fd);
    }
    bool watch(const QString &path) {
        return fd >= 0 && ::inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS) >= 0;
    }
    int events() const {
        alignas(inotify_event) char buffer[4096];
        int count = 0;
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            for (char *p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
                ++count;
        return count;
    }
};

QString sha256Of(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Everything one run of the App needs, torn down in reverse order on every path.
class HostSessionRecordingEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        QFile model(QStringLiteral(ROZI_E2E_WHISPER_MODEL));
        ASSERT_TRUE(model.open(QIODevice::ReadOnly)) << "the generated Whisper fixture is missing";
        modelBytes_ = model.readAll();
        ASSERT_TRUE(modelBytes_.startsWith("lmgg"));
        ASSERT_TRUE(cloud_.start(true));
        ASSERT_TRUE(x_.start()) << "Xvfb did not start";
        ASSERT_TRUE(pulse_.start()) << "PulseAudio did not start";
        speech_ = rozi::test::synthesizeSpeech(
            "Good morning everyone. Let us review the budget for the next quarter and agree on the launch date.");
        ASSERT_FALSE(speech_.empty()) << "espeak-ng made no speech";
        for (const QString &name : {kBase, kSmall}) server_.setFile("/models/resolve/" + kRevision + "/" + name, {modelBytes_});
        // The meeting is already talking when the App starts.
        const QString wav = pulse_.dir.filePath("speech.wav");
        QSaveFile f(wav);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(wavOf(pcm16(speech_)));
        ASSERT_TRUE(f.commit());
        feed_ = std::make_unique<SpeechFeed>(pulse_, wav, pcm16(speech_));
        feed_->start();
    }

    // The speech models of this run: the fixture under both names, pinned by its own size and digest.
    QByteArray speechModels() const {
        QByteArray files;
        for (const QString &name : {kBase, kSmall}) {
            if (!files.isEmpty()) files += ", ";
            files += QStringLiteral(R"("%1": {"bytes": %2, "sha256": "%3"})")
                         .arg(name)
                         .arg(modelBytes_.size())
                         .arg(sha256Of(modelBytes_))
                         .toUtf8();
        }
        return QStringLiteral(R"({"repository": "%1", "revision": "%2", "files": {)")
                   .arg(server_.url("/models"), kRevision)
                   .toUtf8() +
               files + "}}";
    }

    void startApp() {
        QProcessEnvironment env = rozi::test::appEnvironment(cloud_, home_);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", x_.display);
        env.insert("XAUTHORITY", x_.authority);
        env.insert("PULSE_SERVER", "unix:" + pulse_.socket);
        env.insert("TMPDIR", tmp());
        env.insert("ROZI_DEV_SPEECH_MODELS", QString::fromUtf8(speechModels()));
        QDir().mkpath(tmp());
        ASSERT_TRUE(app_.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
            << "the UI driver was not loaded\n" << app_.text().toStdString();
    }

    // Opens the start sheet from the dashboard and presses Start with the recording kept.
    void pressStart() {
        ASSERT_TRUE(app_.did("waitProp startSessionButton text Start Session")) << app_.text().toStdString();
        ASSERT_TRUE(app_.did("click startSessionButton"));
        ASSERT_TRUE(app_.did("wait startSheetStartButton"));
        // The keep-audio switch sits in the more-options area, closed when the sheet opens.
        ASSERT_TRUE(app_.did("click session-config-more-options"));
        ASSERT_TRUE(app_.did("wait session-audio-recording-switch"));
        if (!app_.ask("print session-audio-recording-switch value").endsWith(" true")) {
            ASSERT_TRUE(app_.did("click session-audio-recording-switch"));
            ASSERT_TRUE(app_.ask("print session-audio-recording-switch value").endsWith(" true"));
        }
        ASSERT_TRUE(app_.did("click startSheetStartButton"));
    }

    QString tmp() const { return home_.path() + "/tmp"; }

    // No stream is left recording from the private PulseAudio.
    bool captureEnded() {
        return spinUntil([&] { return pulse_.sourceOutputs().isEmpty(); }, 15s);
    }

    std::vector<QString> files(const QString &nameFilter) const {
        std::vector<QString> out;
        QDirIterator it(home_.path(), {nameFilter}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) out.push_back(it.next());
        return out;
    }

    void TearDown() override { keepOnFailure(); }

    // ROZI_E2E_KEEP=1 keeps the home (pictures, database, recording) for a look.
    void keepOnFailure() {
        if (qEnvironmentVariableIntValue("ROZI_E2E_KEEP")) {
            home_.setAutoRemove(false);
            QFile log(home_.path() + "/app.log");
            if (log.open(QIODevice::WriteOnly)) log.write(app_.text().toUtf8());
            std::cerr << "The App's home is kept at " << home_.path().toStdString() << "\n";
        }
        if (!HasFailure()) return;
        home_.setAutoRemove(false);
        std::cerr << "The App's home is kept at " << home_.path().toStdString() << "\n--- the App's log ---\n"
                  << app_.text().toStdString() << "\n";
    }

    QByteArray modelBytes_;
    std::vector<float> speech_;
    DevCloud cloud_;
    XServer x_;
    PulseServer pulse_;
    FakeModelServer server_;
    std::unique_ptr<SpeechFeed> feed_;
    QTemporaryDir home_;
    rozi::test::RunningApp app_;
};

// Start, record, stop: the model comes down once, the session is saved with its transcript and
// recording, and the sidebar lists it. A model planted in the App's temporary folder is never opened.
TEST_F(HostSessionRecordingEndToEnd, AFreshInstallDownloadsTheModelAndRecordsASession) {
    // A file that would fail the run if it were loaded: the right name, the magic, then nothing.
    const QString planted = tmp() + "/" + kSmall;
    QDir().mkpath(tmp());
    {
        QFile f(planted);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("lmgg this is not a Whisper model");
    }
    FileWatch watch;
    ASSERT_TRUE(watch.watch(planted));

    startApp();
    pressStart();
    ASSERT_TRUE(app_.did("wait sessionEndButton")) << "no recording began\n" << app_.text().toStdString();
    QElapsedTimer recording;
    recording.start();
    EXPECT_FALSE(pulse_.sourceOutputs().isEmpty()) << "the App captures nothing";
    // Some seconds of speech; the picture shows the recording screen.
    spinUntil([&] { return recording.elapsed() > 8'000; }, 20s);
    EXPECT_TRUE(app_.did("shot " + home_.path() + "/recording.png"));
    spinUntil([&] { return recording.elapsed() > 10'000; }, 20s);
    ASSERT_TRUE(app_.did("click sessionEndButton"));
    ASSERT_TRUE(app_.did("click stopSheetEndButton"));
    const double recordedSeconds = double(recording.elapsed()) / 1000.0;
    EXPECT_TRUE(app_.did("waitProp startSessionButton text Start Session"));
    feed_->stop();
    // The sidebar, opened from its rail, lists the session.
    if (!app_.ask("print expandedSidebar visible").endsWith(" true")) EXPECT_TRUE(app_.did("click sidebarToggle"));
    EXPECT_TRUE(app_.did("wait sidebarSessionRow_0")) << "the sidebar lists no session";
    const QString sidebar = app_.ask("print sidebarSessionRow_0 label");
    EXPECT_TRUE(sidebar.startsWith("ok ")) << sidebar.toStdString();
    EXPECT_TRUE(app_.did("shot " + home_.path() + "/sidebar.png"));
    EXPECT_TRUE(captureEnded()) << pulse_.sourceOutputs().join('\n').toStdString();
    app_.quit();

    // One whole GET of each model the start needed (a fresh home has no partial to resume); the
    // copy in the App's models folder is the served file, and the planted one was never opened.
    std::map<QString, int> gets;
    for (const auto &request : server_.requests()) {
        EXPECT_EQ(request.method, "GET") << request.path.toStdString();
        EXPECT_TRUE(request.header("range").isEmpty()) << "a range without a partial to resume";
        ++gets[request.path.section('/', -1)];
    }
    EXPECT_FALSE(gets.empty()) << "no model was downloaded";
    for (const auto &[name, count] : gets) EXPECT_EQ(count, 1) << name.toStdString();
    const auto models = files("ggml-*");
    for (const QString &path : models) {
        if (path == planted) continue;
        QFile copy(path);
        EXPECT_TRUE(copy.open(QIODevice::ReadOnly) && copy.readAll() == modelBytes_) << path.toStdString();
        EXPECT_TRUE(gets.count(QFileInfo(path).fileName())) << "not downloaded: " << path.toStdString();
    }
    EXPECT_EQ(watch.events(), 0) << "the planted model was opened";

    // One session row, with its transcript and its kept recording.
    const auto databases = files("rozi_sessions.db");
    ASSERT_EQ(databases.size(), 1u);
    SQLite::Database db(databases.front().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement rows(db, "SELECT COUNT(*) FROM sessions");
    ASSERT_TRUE(rows.executeStep());
    EXPECT_EQ(rows.getColumn(0).getInt(), 1);
    SQLite::Statement row(db, "SELECT COALESCE(transcript, ''), COALESCE(transcript_segments, ''), "
                              "COALESCE(audio_file_path, ''), COALESCE(duration, 0), COALESCE(title, '') FROM sessions");
    ASSERT_TRUE(row.executeStep());
    const QString transcript = QString::fromStdString(row.getColumn(0).getString());
    const QString segments = QString::fromStdString(row.getColumn(1).getString());
    const QString audio = QString::fromStdString(row.getColumn(2).getString());
    const int duration = row.getColumn(3).getInt();
    // Listed by its title (the development cloud's canned recap names it), or as untitled while the
    // finalize has none.
    const QString title = QString::fromStdString(row.getColumn(4).getString());
    const QString label = sidebar.section(QStringLiteral(" label "), 1);
    EXPECT_TRUE(label == "Untitled Session" || (!title.isEmpty() && label == title)) << sidebar.toStdString();
    std::cerr << "session row: duration=" << duration << " title=" << row.getColumn(4).getString()
              << " audio=" << audio.toStdString() << "\ntranscript=" << transcript.left(400).toStdString()
              << "\nsegments=" << segments.left(400).toStdString() << "\nsidebar: " << sidebar.toStdString() << "\n";
    // The fixture's weights are random and its words above the 256 single bytes are "t256", "t257",
    // …: what it heard comes out as such words, which only a decode with the downloaded model writes.
    EXPECT_FALSE(transcript.trimmed().isEmpty() && (segments.isEmpty() || segments == "[]")) << "no transcript";
    EXPECT_TRUE(QRegularExpression("\\bt\\d{3,5}\\b").match(transcript).hasMatch()) << transcript.toStdString();
    ASSERT_FALSE(audio.isEmpty()) << "the recording was not kept";
    QFile kept(audio);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << audio.toStdString();
    // The WAV as recorded, or (once the finished session's background work has compressed it) the
    // AAC file that replaced it, read back as 16-bit samples.
    QByteArray data;
    double fileSeconds = 0;
    if (audio.endsWith(".m4a")) {
        EXPECT_EQ(kept.read(12).mid(4, 4), "ftyp") << "not an MP4 file";
        const std::optional<QByteArray> decoded =
            run("ffmpeg", {"-v", "error", "-i", audio, "-f", "s16le", "-ac", "1", "-ar", "16000", "-"},
                QProcessEnvironment::systemEnvironment(), 60s);
        ASSERT_TRUE(decoded) << "ffmpeg could not read " << audio.toStdString();
        data = *decoded;
        fileSeconds = double(data.size()) / 32'000;
    } else {
        const QByteArray header = kept.read(44);
        ASSERT_EQ(header.left(4), "RIFF");
        auto u32 = [&](int at) { return quint32(quint8(header[at])) | quint32(quint8(header[at + 1])) << 8 |
                                        quint32(quint8(header[at + 2])) << 16 | quint32(quint8(header[at + 3])) << 24; };
        const quint32 byteRate = u32(28);
        ASSERT_GT(byteRate, 0u);
        const double headerSeconds = double(u32(40)) / byteRate;
        fileSeconds = double(kept.size() - 44) / byteRate;
        EXPECT_NEAR(headerSeconds, fileSeconds, 0.1) << "the header does not match the file";
        ASSERT_EQ(quint8(header[34]), 16) << "16-bit samples";
        data = kept.readAll();
    }
    EXPECT_NEAR(fileSeconds, recordedSeconds, 3.0) << "recorded " << recordedSeconds << " s";
    // It holds what was played and said, not silence.
    double energy = 0;
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        const double v = double(qint16(quint16(quint8(data[i])) | quint16(quint8(data[i + 1])) << 8)) / 32768.0;
        energy += v * v;
    }
    EXPECT_GT(std::sqrt(energy / std::max<qsizetype>(1, data.size() / 2)), 0.005) << "the recording is silent";
    EXPECT_TRUE(QImage(home_.path() + "/recording.png").width() > 0);
}

// Two sessions in a row: what the first brought in (code, decoder, capture) is handed back as it
// ends, while the second may already be starting, and the second records and transcribes as the
// first did.
TEST_F(HostSessionRecordingEndToEnd, ASessionAfterAnEndedOneRecordsAndTranscribesToo) {
    startApp();
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(session);
        pressStart();
        ASSERT_TRUE(app_.did("wait sessionEndButton")) << "no recording began\n" << app_.text().toStdString();
        QElapsedTimer recording;
        recording.start();
        spinUntil([&] { return recording.elapsed() > 6'000; }, 20s);
        ASSERT_TRUE(app_.did("click sessionEndButton"));
        ASSERT_TRUE(app_.did("click stopSheetEndButton"));
        ASSERT_TRUE(app_.did("waitProp startSessionButton text Start Session"));
        EXPECT_TRUE(captureEnded()) << pulse_.sourceOutputs().join('\n').toStdString();
    }
    feed_->stop();
    app_.quit();

    const auto databases = files("rozi_sessions.db");
    ASSERT_EQ(databases.size(), 1u);
    SQLite::Database db(databases.front().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement rows(db, "SELECT COALESCE(transcript, '') FROM sessions ORDER BY rowid");
    std::vector<QString> transcripts;
    while (rows.executeStep()) transcripts.push_back(QString::fromStdString(rows.getColumn(0).getString()));
    ASSERT_EQ(transcripts.size(), 2u);
    for (const QString &transcript : transcripts)
        EXPECT_TRUE(QRegularExpression("\\bt\\d{3,5}\\b").match(transcript).hasMatch()) << transcript.toStdString();
}

// The same road with a model server that has no model: the start fails with the reason and the
// way out, and leaves nothing running and nothing in the models folder.
TEST_F(HostSessionRecordingEndToEnd, AModelThatCannotBeDownloadedFailsTheStartAndLeavesNothingRunning) {
    for (const QString &name : {kBase, kSmall}) server_.file("/models/resolve/" + kRevision + "/" + name).status = 404;
    startApp();
    pressStart();
    EXPECT_TRUE(app_.did("waitText The speech model could not be downloaded. Check the connection, or choose a cloud "
                         "provider in Settings → Speech & AI."));
    EXPECT_TRUE(app_.did("shot " + home_.path() + "/failure.png"));
    EXPECT_TRUE(app_.did("waitProp startSessionButton text Start Session")) << "the App is not back at its idle control";
    EXPECT_TRUE(captureEnded()) << pulse_.sourceOutputs().join('\n').toStdString();
    // No recording grows.
    auto sizes = [&] {
        std::map<QString, qint64> out;
        for (const QString &path : files("*.wav")) out[path] = QFileInfo(path).size();
        return out;
    };
    const auto before = sizes();
    QElapsedTimer settle;
    settle.start();
    spinUntil([&] { return settle.elapsed() > 2'000; }, 10s);
    EXPECT_EQ(sizes(), before);
    app_.quit();

    EXPECT_FALSE(server_.requests().empty()) << "no download was tried";
    EXPECT_FALSE(app_.text().contains("session started successfully")) << "a failed start was logged as started";
    EXPECT_TRUE(files("ggml-*.bin").empty()) << "a model file reached the models folder";
    for (const auto &database : files("rozi_sessions.db")) {
        SQLite::Database db(database.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement rows(db, "SELECT COUNT(*) FROM sessions");
        ASSERT_TRUE(rows.executeStep());
        EXPECT_EQ(rows.getColumn(0).getInt(), 0) << "a failed start left a session";
    }
}

// A download cut off half-way fails that start with the reason and keeps what came; the next start
// asks for the rest only (one ranged GET), and records with the completed model.
TEST_F(HostSessionRecordingEndToEnd, ADownloadCutOffHalfWayResumesAtTheNextStart) {
    const qint64 cut = modelBytes_.size() / 2;
    for (const QString &name : {kBase, kSmall}) {
        FakeModelServer::File &file = server_.file("/models/resolve/" + kRevision + "/" + name);
        file.dropAt = cut;  // once
        file.etag = "\"fixture-1\"";
    }
    startApp();
    pressStart();
    EXPECT_TRUE(app_.did("waitText The speech model could not be downloaded."));
    pressStart();
    ASSERT_TRUE(app_.did("wait sessionEndButton")) << "no recording began\n" << app_.text().toStdString();
    ASSERT_TRUE(app_.did("click sessionEndButton"));
    ASSERT_TRUE(app_.did("click stopSheetEndButton"));
    EXPECT_TRUE(app_.did("waitProp startSessionButton text Start Session"));
    app_.quit();

    std::map<QString, std::vector<QByteArray>> ranges;  // per file, each GET's Range header
    std::map<QString, std::string> seen;                // per file, each GET with its connection, for a failure
    for (const auto &request : server_.requests()) {
        EXPECT_EQ(request.method, "GET") << request.path.toStdString();
        const QString name = request.path.section('/', -1);
        ranges[name].push_back(request.header("range"));
        seen[name] += " [range=\"" + request.header("range").toStdString() + "\" port=" + std::to_string(request.peerPort) + "]";
    }
    ASSERT_FALSE(ranges.empty()) << "no model was downloaded";
    for (const auto &[name, asked] : ranges) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(asked.size(), 2u) << "one whole GET, then one for the rest:" << seen[name];
        EXPECT_TRUE(asked[0].isEmpty()) << asked[0].toStdString();
        const auto from = QRegularExpression("^bytes=(\\d+)-$").match(QString::fromLatin1(asked[1]));
        ASSERT_TRUE(from.hasMatch()) << asked[1].toStdString();
        EXPECT_GT(from.captured(1).toLongLong(), 0);
        EXPECT_LE(from.captured(1).toLongLong(), cut) << "asked past what was sent";
        const auto copies = files(name);
        ASSERT_EQ(copies.size(), 1u);
        QFile copy(copies.front());
        EXPECT_TRUE(copy.open(QIODevice::ReadOnly) && copy.readAll() == modelBytes_) << "the resumed copy differs";
    }
    EXPECT_TRUE(files("ggml-*.partial").empty()) << "a partial was left behind";
}

}  // namespace
