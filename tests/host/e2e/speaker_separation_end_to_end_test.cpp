// End to end, a finished session's speaker labels as a user meets them: the development cloud's
// demo account, the `rozi` executable offscreen in a temporary home with the served tiny Whisper
// model, a private PulseAudio whose microphone the test feeds two espeak-ng voices taking turns, and a loopback server of the speaker-separation set (the generated fixture models,
// in the shapes the diarization library reads) pinned through ROZI_DEV_DIARIZATION_MODELS. The App
// fetches the set once, after the session ends, resuming a cut file by range, and the session's
// row carries two speakers; a server that answers wrongly leaves nothing in the model folder and
// the user is told why.
#include "app_process.h"
#include "driven_app.h"
#include "fake_model_server.h"
#include "served_speech_model.h"
#include "speaking_pulse_server.h"
#include "support/synthesized_speech.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QSaveFile>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>

namespace {

using rozi::test::DevCloud;
using rozi::test::PulseServer;
using rozi::test::SpeechFeed;
using rozi::test::spinUntil;
using namespace std::chrono_literals;

const QString kSetDir = QStringLiteral("sherpa-diarizer-pyannote-campplus-v1");
const QString kSegmentation = QStringLiteral("/diarization/resolve/e2e/segmentation-model.onnx");
const QString kEmbedding = QStringLiteral("/diarization/resolve/e2e/embedding-model.onnx");

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString sha256Of(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString sessionsDatabase(const QString &home) {
    QDirIterator it(home + "/data", {"rozi_sessions.db"}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

struct StoredSession {
    qint64 id = 0;
    std::string segments, speakerMap;
};

// The sessions as stored, oldest first; empty while the database cannot be read.
std::vector<StoredSession> storedSessions(const QString &home) {
    std::vector<StoredSession> out;
    const QString path = sessionsDatabase(home);
    if (path.isEmpty()) return out;
    try {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement q(db, "SELECT id, COALESCE(transcript_segments, ''), COALESCE(speaker_map, '') FROM sessions ORDER BY id");
        while (q.executeStep()) out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString()});
    } catch (const std::exception &) {
        out.clear();
    }
    return out;
}

// The distinct speakers of stored turns.
std::set<std::string> speakersOf(const std::string &segments) {
    std::set<std::string> out;
    const auto turns = nlohmann::json::parse(segments, nullptr, false);
    if (!turns.is_array()) return out;
    for (const auto &turn : turns) {
        if (!turn.is_object()) continue;
        const auto id = turn.find("speakerId");
        if (id != turn.end() && !id->is_null() && !(id->is_number_integer() && id->get<int>() < 0)) out.insert(id->dump());
    }
    return out;
}

class HostSpeakerSeparationEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const QString dir = QStringLiteral(ROZI_DIARIZATION_FIXTURE_DIR);
        segmentation_ = readAll(dir + "/segmentation.onnx");
        embedding_ = readAll(dir + "/embedding.onnx");
        ASSERT_FALSE(segmentation_.isEmpty() || embedding_.isEmpty()) << "the generated fixture is missing";
        speechModels_ = rozi::test::serveSpeechModelFixture(speech_);
        ASSERT_TRUE(speechModels_) << "the generated Whisper fixture is missing";
        ASSERT_TRUE(cloud_.start(true));
        ASSERT_TRUE(pulse_.start()) << "PulseAudio did not start";
        // Two speakers taking turns of about half a minute (the span of one Whisper window), a low
        // male voice and a high female one, again and again on the microphone.
        const std::vector<float> low = rozi::test::synthesizeSpeech(
            "Good morning everyone. Let us review the budget for the next quarter and agree on the launch date. "
            "The travel plans need a second look before Friday.", "en+m3", 10);
        const std::vector<float> high = rozi::test::synthesizeSpeech(
            "Thank you. I think the budget looks fine, but the launch date should move to the spring. "
            "I will write to the team about the travel plans today.", "en+f4", 90);
        ASSERT_FALSE(low.empty() || high.empty()) << "espeak-ng made no speech";
        std::vector<float> turns;
        for (const std::vector<float> *voice : {&low, &high}) {
            for (int say = 0; say < 2; ++say) turns.insert(turns.end(), voice->begin(), voice->end());
            turns.insert(turns.end(), 40000, 0.0f);  // a pause the voice detector ends an utterance at
        }
        played_ = pulse_.dir.filePath("two-voices.wav");
        pcm_ = rozi::test::pcm16(turns);
        QSaveFile f(played_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(rozi::test::wavOf(pcm_));
        ASSERT_TRUE(f.commit());
        serveSet();
    }

    void TearDown() override {
        if (!HasFailure()) return;
        home_.setAutoRemove(false);
        std::cerr << "The App's home is kept at " << home_.path().toStdString() << "\n--- the App's log ---\n"
                  << app_.text().toStdString() << "\n";
    }

    // The fixture set under its pinned names, answered whole.
    void serveSet() {
        models_.setFile(kSegmentation, {segmentation_});
        models_.setFile(kEmbedding, {embedding_});
    }

    QString pins() const {
        const QString pin = QStringLiteral(R"({"repository": "%1", "revision": "e2e", "file": "%2", "bytes": %3, "sha256": "%4"})");
        return QStringLiteral(R"({"segmentation.onnx": %1, "embedding.onnx": %2})")
            .arg(pin.arg(models_.url("/diarization"), "segmentation-model.onnx").arg(segmentation_.size()).arg(sha256Of(segmentation_)),
                 pin.arg(models_.url("/diarization"), "embedding-model.onnx").arg(embedding_.size()).arg(sha256Of(embedding_)));
    }

    void startApp() {
        ASSERT_TRUE(rozi::test::writeFirstRunSeen(home_.path(), ROZI_APP_VERSION));
        QProcessEnvironment env = rozi::test::appEnvironment(cloud_, home_);
        env.insert("PULSE_SERVER", "unix:" + pulse_.socket);
        env.insert("ROZI_DEV_SPEECH_MODELS", *speechModels_);
        env.insert("ROZI_DEV_DIARIZATION_MODELS", pins());
        env.insert("TMPDIR", home_.path() + "/tmp");
        QDir().mkpath(home_.path() + "/tmp");
        ASSERT_TRUE(app_.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
            << "the UI driver was not loaded\n" << app_.text().toStdString();
    }

    // One session of the two voices with its recording kept, ended after `seconds`; answers once
    // its row is saved and the App is ready for the next.
    void recordSession(std::chrono::seconds seconds) {
        ASSERT_TRUE(app_.did("waitProp startSessionButton text Start Session")) << app_.text().toStdString();
        const size_t before = storedSessions(home_.path()).size();
        ASSERT_TRUE(app_.did("click startSessionButton"));
        ASSERT_TRUE(app_.did("wait startSheetStartButton"));
        ASSERT_TRUE(app_.did("click session-config-more-options"));
        ASSERT_TRUE(app_.did("wait session-audio-recording-switch"));
        if (!app_.ask("print session-audio-recording-switch value").endsWith(" true")) {
            ASSERT_TRUE(app_.did("click session-audio-recording-switch"));
        }
        // Each session hears the turns from their start.
        feed_ = std::make_unique<SpeechFeed>(pulse_, played_, pcm_);
        feed_->start();
        ASSERT_TRUE(app_.did("click startSheetStartButton"));
        ASSERT_TRUE(app_.did("wait sessionEndButton")) << "no recording began\n" << app_.text().toStdString();
        QElapsedTimer recording;
        recording.start();
        spinUntil([&] { return recording.elapsed() > std::chrono::milliseconds(seconds).count(); }, seconds + 10s);
        ASSERT_TRUE(app_.did("click sessionEndButton"));
        ASSERT_TRUE(app_.did("click stopSheetEndButton"));
        feed_->stop();
        ASSERT_TRUE(spinUntil([&] { return storedSessions(home_.path()).size() > before; }, 60s)) << app_.text().toStdString();
    }

    // The requests of `path` the server saw.
    std::vector<FakeModelServer::Request> requestsOf(const QString &path) const {
        std::vector<FakeModelServer::Request> out;
        for (const auto &r : models_.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    // The installed set's folder, when it exists.
    QString installedSet() const {
        QDirIterator it(home_.path() + "/data", {kSetDir}, QDir::Dirs, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }

    // The log lines the App wrote after `from`.
    QString logSince(qsizetype from) { return app_.text().mid(from); }

    QByteArray segmentation_, embedding_;
    FakeModelServer speech_, models_;
    std::optional<QString> speechModels_;
    DevCloud cloud_;
    PulseServer pulse_;
    QString played_;
    QByteArray pcm_;
    std::unique_ptr<SpeechFeed> feed_;
    QTemporaryDir home_;
    rozi::test::RunningApp app_;
};

// The first session's download is cut half-way through the segmentation model: the user is told
// why that session has no speaker labels and nothing reaches the model folder. The next session
// resumes the file by range, fetches the embedding model once, and its row carries the two voices.
TEST_F(HostSpeakerSeparationEndToEnd, TheSetIsFetchedOnceResumedByRangeAndTheSessionCarriesTwoSpeakers) {
    models_.file(kSegmentation).dropAt = segmentation_.size() / 2;
    startApp();
    recordSession(12s);
    EXPECT_TRUE(app_.did("waitText Speaker labels unavailable")) << app_.text().toStdString();
    EXPECT_TRUE(app_.did("shot " + home_.path() + "/speaker-models-unavailable.png"));
    EXPECT_TRUE(installedSet().isEmpty()) << "a cut download reached the model folder: " << installedSet().toStdString();

    recordSession(64s);
    std::vector<StoredSession> sessions;
    ASSERT_TRUE(spinUntil([&] {
        sessions = storedSessions(home_.path());
        return (sessions.size() >= 2 && speakersOf(sessions.back().segments).size() >= 2) || app_.process.state() == QProcess::NotRunning;
    }, 180s)) << app_.text().toStdString();
    EXPECT_EQ(speakersOf(sessions.back().segments).size(), 2u) << sessions.back().segments;
    EXPECT_FALSE(sessions.back().speakerMap.empty()) << "the session's row has no speaker map";
    EXPECT_TRUE(speakersOf(sessions.front().segments).size() < 2) << "the first session has labels without models";

    const QString set = installedSet();
    ASSERT_FALSE(set.isEmpty()) << "the set is not in the model folder";
    EXPECT_EQ(readAll(set + "/segmentation.onnx"), segmentation_);
    EXPECT_EQ(readAll(set + "/embedding.onnx"), embedding_);
    const auto segmentationGets = requestsOf(kSegmentation), embeddingGets = requestsOf(kEmbedding);
    ASSERT_EQ(segmentationGets.size(), 2u) << "the cut file and its resumption";
    EXPECT_TRUE(segmentationGets[0].header("range").isEmpty());
    EXPECT_TRUE(segmentationGets[1].header("range").startsWith("bytes=")) << segmentationGets[1].header("range").toStdString();
    EXPECT_NE(segmentationGets[1].header("range"), "bytes=0-");
    EXPECT_EQ(embeddingGets.size(), 1u);
    for (const auto &r : models_.requests()) EXPECT_EQ(r.method, "GET") << r.path.toStdString();

    // A third session finds the set in place and fetches nothing.
    models_.clearRequests();
    recordSession(8s);
    EXPECT_TRUE(spinUntil([&] { return app_.text().contains("[Finalize] Diarization arbitration"); }, 60s));
    EXPECT_TRUE(models_.requests().empty()) << models_.requests().size() << " requests for a set already in place";
    EXPECT_EQ(app_.process.state(), QProcess::Running) << app_.text().toStdString();
    app_.quit();
}

// Each way a model server can answer wrongly, one session each in one run of the App: nothing
// reaches the model folder, the user is told why, the session is saved without labels and the
// App goes on to the next.
TEST_F(HostSpeakerSeparationEndToEnd, AServerThatAnswersWronglyLeavesNothingInTheModelFolderAndSaysWhy) {
    struct Case {
        const char *name;
        std::function<void(FakeModelServer::File &)> answer;
    };
    const std::vector<Case> cases = {
        {"not found", [](FakeModelServer::File &f) { f.status = 404; }},
        {"wrong digest", [](FakeModelServer::File &f) { f.body[f.body.size() / 2] = char(f.body[f.body.size() / 2] ^ 0x5a); }},
        {"short body", [](FakeModelServer::File &f) { f.body.chop(f.body.size() / 3); }},
        {"an HTML page", [](FakeModelServer::File &f) {
             f.body = "<!doctype html><html><body>Sign in to continue</body></html>";
         }},
        {"a redirect loop", [this](FakeModelServer::File &f) {
             f.status = 302;
             f.location = models_.url(kEmbedding).toUtf8();
         }},
    };
    startApp();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serveSet();
        c.answer(models_.file(kEmbedding));
        const qsizetype from = app_.text().size();
        recordSession(6s);
        EXPECT_TRUE(spinUntil([&] { return logSince(from).contains("The speaker-separation models could not be downloaded"); }, 90s))
            << logSince(from).toStdString();
        EXPECT_TRUE(app_.did("waitText Speaker labels unavailable"));
        EXPECT_TRUE(installedSet().isEmpty()) << "a bad answer reached the model folder";
        const std::vector<StoredSession> sessions = storedSessions(home_.path());
        ASSERT_FALSE(sessions.empty());
        EXPECT_LT(speakersOf(sessions.back().segments).size(), 2u) << sessions.back().segments;
        ASSERT_EQ(app_.process.state(), QProcess::Running) << app_.text().toStdString();
    }
    EXPECT_TRUE(app_.did("shot " + home_.path() + "/speaker-models-refused.png"));
    // Nothing of the failed downloads is left running: the App ends cleanly.
    app_.quit();
}

}  // namespace
