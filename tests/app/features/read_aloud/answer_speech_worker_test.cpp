// The on-device voice's worker thread on the synthetic resources with a scripted engine (24 kHz
// tones): chunks handed over one at a time, preemption by a newer request, cancel, dispose and the
// requests it refuses.
#include "features/read_aloud/answer_speech_worker.h"

#include "orvane_fixtures.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QWaitCondition>
#include <QtEndian>

#include <atomic>
#include <cmath>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

namespace {

// Answers a tone for every chunk; `hold` keeps a synthesis waiting until released.
struct ScriptedEngine : OrvaneSpeechEngine {
    // Kept apart from the engine because the worker owns the engine and calls it on its own
    // thread, while the test steers it and reads the results from outside. The mutex covers the
    // hand-over between the two.
    struct Shared {
        QMutex mutex;
        QWaitCondition changed;
        int calls = 0;
        bool hold = false;
        // True while a generate() call is under way, so a test can wait until the worker really is
        // in the middle of a synthesis.
        bool inside = false;
        int rate = 24000;
        std::vector<std::vector<char32_t>> chunks;
        std::vector<int> speakers;
    };
    std::shared_ptr<Shared> shared;
    explicit ScriptedEngine(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    OrvaneAudio generate(const std::vector<char32_t> &phonemes, const OrvaneGenerationConfig &config) override {
        QMutexLocker lock(&shared->mutex);
        ++shared->calls;
        shared->chunks.push_back(phonemes);
        shared->speakers.push_back(config.speakerId);
        shared->inside = true;
        // Announced before the wait on `hold`, so a test can see that the worker is inside while
        // it is still blocked. That wait gives up the mutex, which is what allows the test to
        // clear `hold`.
        shared->changed.wakeAll();
        while (shared->hold) shared->changed.wait(&shared->mutex);
        shared->inside = false;
        OrvaneAudio audio;
        audio.sampleRate = shared->rate;
        // 2,400 samples are a tenth of a second at 24 kHz, with a peak of about 0.3, well inside
        // the range of -1 to 1.
        for (int i = 0; i < 2400; ++i) audio.samples.push_back(0.3f * std::sin(float(i) * 0.1f));
        return audio;
    }
};

// Reads the fixture tree into memory, keyed by the path relative to its root, such as
// "native_models/OrvaneFrontend/vocab.json".
QMap<QString, QByteArray> bundle() {
    QMap<QString, QByteArray> assets;
    QDirIterator it(orvane_fixtures::root(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        assets.insert(QDir(orvane_fixtures::root()).relativeFilePath(path), f.readAll());
    }
    return assets;
}

class AnswerSpeechWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = std::make_shared<ScriptedEngine::Shared>();
        AnswerSpeechWorker::Start start;
        start.assets = bundle();
        start.support = support_.path();
        start.temporary = temporary_.path();
        start.multilingualSourceSha256 = QString::fromLatin1(orvane_fixtures::kSourceSha256);
        // A local copy lets the lambda below hold the shared state itself and not a pointer to the
        // fixture.
        std::shared_ptr<ScriptedEngine::Shared> shared = engine_;
        start.engine = [shared](const OrvaneTtsConfig &config, const QString &) -> std::unique_ptr<OrvaneSpeechEngine> {
            // These checks run only when the worker asks for its engine, so a test that fails
            // earlier never reaches them.
            EXPECT_TRUE(config.provider.startsWith("cpu:"));
            EXPECT_TRUE(config.model.endsWith("/OrvaneOnnx/orvane-sherpa-int8.onnx"));
            EXPECT_EQ(config.threads, 2);
            return std::make_unique<ScriptedEngine>(shared);
        };
        // Nothing runs yet: the worker is built from this in launch(), so a test can still change
        // `start_` first.
        start_ = std::move(start);
    }
    // Members are destroyed in reverse order, so `mutex_`, `arrived_` and `received_` would go
    // before `worker_`. Destroying the worker here keeps them alive for as long as its messages
    // can still arrive.
    void TearDown() override { worker_.reset(); }

    void launch() {
        worker_ = std::make_unique<AnswerSpeechWorker>(start_);
        // A direct connection runs the lambda on the thread that emits, so messages arrive without
        // an event loop in the test. The price is that `received_` is shared between threads and
        // needs `mutex_`.
        QObject::connect(worker_.get(), &AnswerSpeechWorker::sent, worker_.get(), [this](const QVariantMap &m) {
            QMutexLocker lock(&mutex_);
            received_.push_back(m);
            arrived_.wakeAll();
        }, Qt::DirectConnection);
        worker_->start();
        // "port" is awaited before anything is posted, so each test starts with a worker that is
        // known to be running.
        ASSERT_TRUE(next("port").has_value());
    }
    // The next message of `type` (messages of other types before it are kept in `skipped_`).
    std::optional<QVariantMap> next(const QString &type) { return next(QStringList{type}); }
    // Takes messages from the front of the queue. Those of other types move to `skipped_` and are
    // not returned by a later call, so a test has to ask in the order of arrival. Returns nothing
    // after ten seconds.
    std::optional<QVariantMap> next(const QStringList &types) {
        QMutexLocker lock(&mutex_);
        // One deadline for the whole call, so a stream of other messages cannot keep extending the
        // wait.
        QDeadlineTimer guard(10000);
        for (;;) {
            while (!received_.empty()) {
                QVariantMap m = received_.front();
                received_.pop_front();
                if (types.contains(m.value("type").toString())) return m;
                skipped_.push_back(m);
            }
            if (!arrived_.wait(&mutex_, guard)) return std::nullopt;
        }
    }
    QVariantMap message(const QString &type, qint64 id, std::optional<qint64> requestId = std::nullopt, QString text = {},
                        QString voice = QStringLiteral("english")) {
        QVariantMap m{{"type", type}, {"id", id}};
        // Left out entirely when not given, so "ack" and "warm" carry only their type and id.
        if (requestId) m["requestId"] = *requestId;
        if (type == u"speak") {
            m["text"] = text;
            m["voice"] = voice;
            m["assets"] = QVariantMap();
        }
        return m;
    }
    int engineCalls() {
        QMutexLocker lock(&engine_->mutex);
        return engine_->calls;
    }
    // Looks only at messages that have arrived and not been taken yet; it does not wait, so a "no"
    // holds for this moment only.
    bool pendingOf(const QString &type) {
        QMutexLocker lock(&mutex_);
        for (const QVariantMap &m : received_)
            if (m.value("type").toString() == type) return true;
        return false;
    }

    QTemporaryDir support_;
    QTemporaryDir temporary_;
    AnswerSpeechWorker::Start start_;
    std::shared_ptr<ScriptedEngine::Shared> engine_;
    std::unique_ptr<AnswerSpeechWorker> worker_;
    QMutex mutex_;
    QWaitCondition arrived_;
    std::deque<QVariantMap> received_;
    std::vector<QVariantMap> skipped_;
};

// Reads the sample rate from a WAV header, where it is a little-endian 32-bit number at byte 24. A
// file that cannot be opened, is shorter than 44 bytes or lacks the "RIFF" mark gives -1, which
// matches no real rate.
int wavRate(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray header = f.read(44);
    if (header.size() < 44 || !header.startsWith("RIFF")) return -1;
    return int(qFromLittleEndian<quint32>(header.constData() + 24));
}

TEST_F(AnswerSpeechWorkerTest, HandsOverOneChunkAtATimeAsA24kHzFile) {
    launch();
    // Two lines make two chunks. The files are named after the message id and a count from 0, so
    // "1-0.wav" is followed by "1-1.wav".
    worker_->post(message("speak", 1, 10, "Hello, world.\nHello."));
    const auto first = next("chunk");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->value("id").toLongLong(), 1);
    EXPECT_EQ(first->value("requestId").toLongLong(), 10);
    const QString path = first->value("path").toString();
    EXPECT_TRUE(path.endsWith("/1-0.wav")) << path.toStdString();
    EXPECT_TRUE(QFileInfo(path).path().contains("/answer-speech-"));
    EXPECT_EQ(wavRate(path), 24000);
    EXPECT_EQ(engineCalls(), 1) << "nothing more is synthesised before the ack";
    EXPECT_EQ(engine_->speakers.front(), 3) << "the English voice's speaker";

    // An ack of another message and a cancel of another request change nothing.
    worker_->post(message("ack", 42));
    // An ack is matched by message id and a cancel by request id: 42 is not the speak's id 1, and
    // 999 is not its request id 10.
    worker_->post(message("cancel", 0, 999));
    // Posted while the speak is still open, so it has to wait its turn; its "done" is expected
    // after that of the speak.
    worker_->post(message("warm", 5));
    EXPECT_FALSE(pendingOf("chunk"));
    worker_->post(message("ack", 1));
    const auto second = next("chunk");
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->value("path").toString().endsWith("/1-1.wav"));
    worker_->post(message("ack", 1));
    const auto done = next("done");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->value("id").toLongLong(), 1);
    const auto warmed = next("done");
    ASSERT_TRUE(warmed);
    EXPECT_EQ(warmed->value("id").toLongLong(), 5) << "a message of another type prepares and answers done";
    // One call for each line of text: the warm request prepared things without synthesising
    // anything.
    EXPECT_EQ(engineCalls(), 2);
}

TEST_F(AnswerSpeechWorkerTest, ANewSpeakEndsTheOldRequestWithDoneAndACancelStopsTheActiveOne) {
    launch();
    worker_->post(message("speak", 1, 10, "Hello.\nworld.\nHello."));
    ASSERT_TRUE(next("chunk"));
    // The first chunk was never acknowledged, so the old request is still waiting. The newer speak
    // has to break that wait, or the worker would be stuck.
    worker_->post(message("speak", 2, 11, "world"));
    const auto ended = next("done");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->value("id").toLongLong(), 1);
    const auto newer = next("chunk");
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->value("id").toLongLong(), 2);
    EXPECT_TRUE(newer->value("path").toString().endsWith("/2-0.wav"));

    // The cancel has id 0 and names request 11. The answer that follows carries the id of the
    // speak it ended, which is 2, not that of the cancel.
    worker_->post(message("cancel", 0, 11));
    const auto cancelled = next("done");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->value("id").toLongLong(), 2);
    // One synthesis for each request: the two remaining lines of the first were given up.
    EXPECT_EQ(engineCalls(), 2);
}

TEST_F(AnswerSpeechWorkerTest, RefusedRequestsAnswerErrorWithTheirIdOnly) {
    launch();
    struct Case {
        const char *name;
        QString text;
        QString voice;
    };
    // Each row is refused before synthesis starts, which the count of engine calls confirms at the
    // end. The French text has 65,537 letters, just one over the limit.
    const Case cases[] = {
        {"empty English text", QString(), QStringLiteral("english")},
        {"a word the English voice cannot say", QStringLiteral("caf\u00e9"), QStringLiteral("english")},
        {"a French answer over 65,536 units", QString(65537, u'a'), QStringLiteral("french")},
        {"no voice", QStringLiteral("Hello"), QStringLiteral("klingon")},
    };
    // A fresh id for each row, used as message and request id alike, ties every error to the
    // request that caused it.
    qint64 id = 20;
    for (const Case &c : cases) {
        worker_->post(message("speak", id, id, c.text, c.voice));
        const auto error = next("error");
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->value("id").toLongLong(), id) << c.name;
        // The two entries are the type and the id, both checked already, so there is no room for a
        // message text.
        EXPECT_EQ(error->size(), 2) << c.name << ": no text reaches the main side";
        ++id;
    }
    EXPECT_EQ(engineCalls(), 0);
}

TEST_F(AnswerSpeechWorkerTest, SpeaksFrenchAfterLoadingTheMultilingualFrontEnd) {
    launch();
    // The multilingual files come with the first request that needs them: the English preparation
    // let go of every installed file's bytes.
    QVariantMap speak = message("speak", 3, 30, QStringLiteral("Bonjour. 21 %"), QStringLiteral("french"));
    QVariantMap multilingual;
    for (const char *key : {"native_models/OrvaneFrontend/g2p.json.gz", "native_models/OrvaneFrontend/multilingual.bin"})
        multilingual[key] = orvane_fixtures::asset(key);
    // Replaces the empty map that message() put there, so this request brings the two multilingual
    // files along.
    speak["assets"] = multilingual;
    worker_->post(message("warm", 2));
    ASSERT_TRUE(next("done"));
    // Its "assets" map is empty, so French cannot be prepared and the request fails. The worker
    // must survive this, because the next request goes to the same one.
    worker_->post(message("speak", 4, 40, QStringLiteral("Bonjour."), QStringLiteral("french")));
    ASSERT_TRUE(next("error")) << "without the multilingual files";
    worker_->post(speak);
    ASSERT_TRUE(next("multilingualReady"));
    int chunks = 0;
    // The number of chunks depends on how the text is cut, so the loop acknowledges each one until
    // "done". Without the ack the worker would not go on to the next.
    for (;;) {
        const auto m = next(QStringList{"chunk", "done", "error"});
        ASSERT_TRUE(m);
        ASSERT_NE(m->value("type").toString(), "error");
        EXPECT_EQ(m->value("id").toLongLong(), 3);
        if (m->value("type").toString() == "done") break;
        ++chunks;
        worker_->post(message("ack", 3));
    }
    EXPECT_GE(chunks, 1);
    // The first speaker the engine ever saw is the French one, so the refused request before it
    // never got as far as a synthesis.
    EXPECT_EQ(engine_->speakers.front(), 31) << "the French voice's speaker";
    const QStringList versions = QDir(support_.path() + "/answer-speech").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // The multilingual files join the version installed by the warm request; they do not create a
    // second directory.
    ASSERT_EQ(versions.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(support_.path() + "/answer-speech/" + versions[0] + "/OrvaneFrontend/multilingual.bin"));
}

TEST_F(AnswerSpeechWorkerTest, ADisposeDuringSynthesisEndsTheRequestThenItselfAndRemovesTheScratchFiles) {
    launch();
    {
        QMutexLocker lock(&engine_->mutex);
        // Set before the speak is posted, otherwise the synthesis could be over before the dispose
        // arrives.
        engine_->hold = true;
    }
    worker_->post(message("speak", 1, 10, "Hello"));
    {
        QMutexLocker lock(&engine_->mutex);
        QDeadlineTimer guard(10000);
        // Waiting gives up the mutex so that generate() can get in. The condition is tested again
        // after each wake-up, and the deadline ends the loop if the worker never gets there.
        while (!engine_->inside && engine_->changed.wait(&engine_->mutex, guard)) {}
        ASSERT_TRUE(engine_->inside);
    }
    // Posted while the engine is still blocked, so post() has to return without waiting for the
    // synthesis; only the lines after it release the engine.
    worker_->post(message("dispose", 9, 10));
    {
        QMutexLocker lock(&engine_->mutex);
        engine_->hold = false;
        engine_->changed.wakeAll();
    }
    // The order matters: the interrupted request is answered first, with its own id, and the
    // dispose comes last.
    const auto request = next("done");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->value("id").toLongLong(), 1);
    const auto disposed = next("done");
    ASSERT_TRUE(disposed);
    EXPECT_EQ(disposed->value("id").toLongLong(), 9);
    // True once the thread has ended, so the look at the directory below cannot race with the
    // removal of the scratch files.
    ASSERT_TRUE(worker_->wait(10000));
    EXPECT_TRUE(QDir(temporary_.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) << "the scratch directory is gone";
    EXPECT_FALSE(pendingOf("chunk")) << "no chunk of the disposed request";
}

TEST_F(AnswerSpeechWorkerTest, PreparationFailsClearlyWithoutAUsableEngineOrBundle) {
    start_.engine = nullptr;  // this build's library
    launch();
    worker_->post(message("speak", 1, 10, "Hello"));
    ASSERT_TRUE(next("error"));
    // Ends the first worker before `start_` is changed for the second. Both report into the same
    // `received_` queue.
    worker_.reset();

    start_.engine = [](const OrvaneTtsConfig &, const QString &) -> std::unique_ptr<OrvaneSpeechEngine> { return nullptr; };
    start_.assets.remove("native_models/OrvaneFrontend/vocab.json");
    QTemporaryDir fresh;
    // A new support directory, so that a vocabulary file installed by the first worker cannot
    // stand in for the one removed from the bundle.
    start_.support = fresh.path();
    launch();
    worker_->post(message("warm", 4));
    const auto error = next("error");
    ASSERT_TRUE(error) << "a missing bundle asset";
    // Id 4 belongs to the warm request, which shows that the error comes from the second worker.
    EXPECT_EQ(error->value("id").toLongLong(), 4);
}

TEST_F(AnswerSpeechWorkerTest, AudioOfTheWrongRateIsRefused) {
    // Changed before launch(), as the engine reads the rate on each call. The synthesis itself
    // succeeds, and the audio is turned down afterwards, with no chunk handed over.
    engine_->rate = 22050;
    launch();
    worker_->post(message("speak", 1, 10, "Hello"));
    ASSERT_TRUE(next("error"));
    EXPECT_FALSE(pendingOf("chunk"));
}

}  // namespace
