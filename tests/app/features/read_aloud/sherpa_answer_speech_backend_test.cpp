// The App's side of the on-device voice, end to end with the worker as a child process and a
// scripted engine (24 kHz tones) on the synthetic resources: chunks played in order and their
// files taken, a newer request and stop, the read-aloud service's states, the system voice when
// the worker cannot prepare, crashes or hangs; and the readers of what the worker writes.
#include "features/read_aloud/answer_speech_service.h"
#include "features/read_aloud/native_answer_speech_backend.h"
#include "features/read_aloud/sherpa_answer_speech_backend.h"
#include "features/read_aloud/speech_worker_protocol.h"

#include "orvane_fixtures.h"

#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "support/run_task.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

using rozi::test::runTask;
using rozi::test::runTaskAdvancing;
using rozi::test::spinUntil;
using rozi::test::startTask;

namespace {

// Runs the App's speech backend against a real child process whose behaviour is picked by its
// command line, and judges it from three recorded ends: the samples the player was given, the
// calls that reached the host channel of the system voice, and the files left in the temporary
// folder. Backend timeouts run on a virtual clock, while the child and the event loop run in real
// time, so a test has to spin or step the clock to let both move. The fixture's options() replaces
// the shared player pointer, so a test touches the player after building its backend. The last two
// tests start no process and hand bytes or JSON straight to the readers.
const QString kChannel = QString::fromLatin1(NativeAnswerSpeechBackend::kChannel);

// Plays each chunk at once on the next turn of the event loop, unless told to hold.
class ScriptedPlayer : public SpeechChunkPlayer {
public:
    bool output = true;
    // While true, a chunk keeps "playing" until the test calls finish() itself, which lets a test
    // freeze the reading at a chosen chunk.
    bool hold = false;
    std::vector<std::vector<int16_t>> chunks;
    int stops = 0;
    bool playing = false;
    // Chunks enqueued since the last finish() or stop(), counting the one that is playing. This is
    // the number queuedChunks() reports.
    int pending = 0;

    bool hasOutput() const override { return output; }
    void enqueue(std::vector<int16_t> samples) override {
        chunks.push_back(std::move(samples));
        ++pending;
        // started() marks the change from idle to playing, so a chunk that arrives while another
        // is held emits nothing. If the first chunk has already finished, the next one emits
        // started() again within the same reading.
        if (!playing) {
            playing = true;
            emit started();
        }
        // The player is the timer's context object, so a timer still pending when the player is
        // destroyed does not fire.
        if (!hold) QTimer::singleShot(0, this, [this] { finish(); });
    }
    // Ends everything queued in one go: with two held chunks pending goes from 2 to 0, with one
    // chunkPlayed() and one drained(). The state is reset before the signals, so a slot that hands
    // over the next chunk finds an idle player. Called when idle, as by the second of two timers,
    // it does nothing.
    void finish() {
        if (!playing) return;
        playing = false;
        pending = 0;
        emit chunkPlayed();
        emit drained();
    }
    // Emits no signal, unlike finish(), so a reading that ends after a stop does so by the
    // backend's own doing and not because the player reported it drained.
    void stop() override {
        ++stops;
        playing = false;
        pending = 0;
    }
    bool isIdle() const override { return !playing; }
    int queuedChunks() const override { return pending; }
};

// One call as it reached the host channel. An argument that is not a map is recorded as an empty
// one.
struct HostCall {
    QString method;
    QVariantMap argument;
};

// Owns what a backend needs to run: the clock, two separate folders for support and temporary
// files, and a host handler that records each call. An empty host list is therefore the proof that
// the system voice was not consulted at all.
class SherpaBackend : public ::testing::Test {
protected:
    void SetUp() override {
        ChannelRegistry::instance().setMethodHandler(kChannel, [this](QString method, QVariant argument) {
            host.push_back({method, argument.toMap()});
            // isAvailable is answered with true, so the system voice always counts as usable here;
            // other methods get a null value as a plain completion.
            return reply(method == QLatin1String("isAvailable") ? QVariant(true) : QVariant());
        });
    }
    void TearDown() override {
        // The backend goes first, while the handler can still take a call made during its
        // destruction. The handler captures this fixture, so it must be gone from the process-wide
        // registry before the fixture is.
        backend.reset();
        ChannelRegistry::instance().clear();
    }
    // The value is taken by copy because a coroutine keeps its parameters in its own frame; a
    // reference could dangle once the caller's temporary is gone.
    static QCoro::Task<QVariant> reply(QVariant value) { co_return value; }

    // Builds the settings for one backend, with a new player each time. After a second call the
    // player member refers to the new player, so earlier chunks can no longer be read through it.
    SherpaAnswerSpeechBackend::Options options(const QString &engine) {
        SherpaAnswerSpeechBackend::Options o;
        o.program = QStringLiteral(ROZI_SCRIPTED_SPEECH_WORKER);
        o.arguments = {QStringLiteral("--engine=") + engine};
        o.bundle = orvane_fixtures::root();
        o.support = support.path();
        o.temporary = temporary.path();
        o.fallback = std::make_unique<NativeAnswerSpeechBackend>();
        auto scripted = std::make_unique<ScriptedPlayer>();
        // Keep the raw pointer before ownership moves into the options. It is valid as long as the
        // options, or the backend that takes them over, keep the player alive.
        player = scripted.get();
        o.player = std::move(scripted);
        return o;
    }
    SherpaAnswerSpeechBackend &make(const QString &engine) {
        backend = std::make_unique<SherpaAnswerSpeechBackend>(options(engine));
        return *backend;
    }
    QStringList hostMethods() const {
        QStringList methods;
        for (const HostCall &c : host) methods << c.method;
        return methods;
    }
    // Every file left under the temporary folder.
    QStringList leftovers() const {
        QStringList found;
        // Directories are listed as well as files, hidden ones included, so even an empty scratch
        // directory left behind counts as a leftover.
        QDirIterator it(temporary.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) found << QDir(temporary.path()).relativeFilePath(it.next());
        return found;
    }
    // Counts chunk files alone, for checks made while the worker still runs and its scratch
    // directory may rightly exist.
    int wavFiles() const {
        int n = 0;
        for (const QString &f : leftovers())
            if (f.endsWith(QLatin1String(".wav"))) ++n;
        return n;
    }
    // One step for waiting out a timeout: 20 ms of real event handling, then one virtual second.
    // Stepping this way gives the child real time to answer in between; 30 virtual seconds cost
    // about 0.6 s of real time.
    void advance() {
        rozi::test::processEventsFor(std::chrono::milliseconds(20));
        clock->advance(std::chrono::seconds(1));
    }

    // Members are destroyed in reverse order, so the clock and the folders, declared ahead of the
    // backend, outlive it.
    ScopedVirtualClock clock;
    QTemporaryDir support;
    QTemporaryDir temporary;
    std::vector<HostCall> host;
    // Not owned: the player belongs to the backend built from the last options().
    ScriptedPlayer *player = nullptr;
    std::unique_ptr<SherpaAnswerSpeechBackend> backend;
};

TEST_F(SherpaBackend, ReadsAnAnswerChunkByChunkTakingEachFileAndCleansUpAtDispose) {
    SherpaAnswerSpeechBackend &voice = make(QStringLiteral("tone"));
    EXPECT_TRUE(runTask(voice.checkAvailability())) << "the warm-up prepared the voice";
    EXPECT_NE(voice.workerPid(), 0);

    int started = 0;
    runTask(voice.speak(QStringLiteral("Hello, world.\nHello."), [&] { ++started; }, 7, AnswerSpeechVoice::english));
    ASSERT_EQ(player->chunks.size(), 2u) << "one chunk per sentence";
    // 2400 samples are the scripted engine's 0.1 s at 24 kHz, so nothing was lost or added on the
    // way through the file.
    for (const auto &chunk : player->chunks) EXPECT_EQ(chunk.size(), 2400u);
    // Counts the callback given to speak(). It must run once per request, although the player may
    // emit started() again for the second sentence.
    EXPECT_EQ(started, 1);
    EXPECT_EQ(wavFiles(), 0) << "each chunk file is removed once taken";

    // French loads the multilingual front end, its files sent along with the first request.
    runTask(voice.speak(QStringLiteral("Bonjour. 21 %"), [] {}, 8, AnswerSpeechVoice::french));
    EXPECT_GE(player->chunks.size(), 3u);
    const QStringList versions = QDir(support.path() + "/answer-speech").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // A single versioned directory shows that the French request added its files to the one the
    // English voice already used.
    ASSERT_EQ(versions.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(support.path() + "/answer-speech/" + versions[0] + "/OrvaneFrontend/multilingual.bin"));

    runTask(voice.dispose());
    // The child exits in its own time after dispose(), so wait for the pid to clear before looking
    // for leftover files.
    ASSERT_TRUE(spinUntil([&] { return voice.workerPid() == 0; }));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    EXPECT_FALSE(voice.usesFallback());
    EXPECT_TRUE(host.empty()) << hostMethods().join(", ").toStdString();
}

TEST_F(SherpaBackend, ANewerRequestOrAStopEndsTheReadingWithoutAnError) {
    SherpaAnswerSpeechBackend &voice = make(QStringLiteral("tone"));
    ASSERT_TRUE(runTask(voice.checkAvailability()));
    player->hold = true;

    auto first = startTask(voice.speak(QStringLiteral("Hello.\nworld.\nHello."), [] {}, 1, AnswerSpeechVoice::english));
    // Three lines give three chunks, but just two arrive: one playing and one waiting behind it.
    ASSERT_TRUE(spinUntil([&] { return player->chunks.size() == 2; }));
    // Real time for a wrongly sent third chunk to turn up; checking at once would pass whether or
    // not the worker waits.
    rozi::test::processEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(player->chunks.size(), 2u) << "with a chunk waiting for the player, the worker waits too";
    // Releases both held chunks together, which leaves room for the third.
    player->finish();
    ASSERT_TRUE(spinUntil([&] { return player->chunks.size() == 3; }));
    EXPECT_FALSE(first->done()) << "the last chunk is still playing";
    // Taken as a baseline because stop() may already have been called before this point; what
    // matters is that the count grows.
    const int stopsBefore = player->stops;
    auto second = startTask(voice.speak(QStringLiteral("world"), [] {}, 2, AnswerSpeechVoice::english));
    // No event loop runs between starting the second request and this check, so the first must
    // have been ended from within the new speak() call.
    ASSERT_TRUE(first->done()) << "the newer request ends the older one at once";
    EXPECT_NO_THROW(first->result());
    EXPECT_GT(player->stops, stopsBefore) << "its sound stops";
    // The fourth chunk is the second request's single one, after the three of the first.
    ASSERT_TRUE(spinUntil([&] { return player->chunks.size() == 4; }));
    player->finish();
    ASSERT_TRUE(spinUntil([&] { return second->done(); }));
    EXPECT_NO_THROW(second->result());

    auto third = startTask(voice.speak(QStringLiteral("Hello."), [] {}, 3, AnswerSpeechVoice::english));
    ASSERT_TRUE(spinUntil([&] { return player->chunks.size() == 5; }));
    runTask(voice.stop(false));
    ASSERT_TRUE(third->done());
    EXPECT_NO_THROW(third->result());
    EXPECT_FALSE(player->playing);

    // The worker still serves the next request after the cancel.
    player->hold = false;
    runTask(voice.speak(QStringLiteral("Hello."), [] {}, 4, AnswerSpeechVoice::english));
    // One more than the five so far, so the stopped request added no late chunk.
    EXPECT_EQ(player->chunks.size(), 6u);
    EXPECT_FALSE(voice.usesFallback());
}

// The worker loads the multilingual voice in one go, even for a request cancelled meanwhile; a
// newer request queued behind that load gets the load's time, not an answer's.
TEST_F(SherpaBackend, ARequestQueuedBehindAMultilingualLoadIsGivenTheLoadsTime) {
    SherpaAnswerSpeechBackend &voice = make(QStringLiteral("tone"));
    ASSERT_TRUE(runTask(voice.checkAvailability()));
    auto french = startTask(voice.speak(QStringLiteral("Bonjour."), [] {}, 1, AnswerSpeechVoice::french));
    auto english = startTask(voice.speak(QStringLiteral("Hello."), [] {}, 2, AnswerSpeechVoice::english));
    // The English request supersedes the French one at once, though the worker is left with the
    // load.
    ASSERT_TRUE(french->done());
    EXPECT_NO_THROW(french->result());
    // Silent for longer than an answer may be, well within a multilingual load.
    clock->advance(std::chrono::seconds(31));
    EXPECT_FALSE(voice.usesFallback()) << "the worker was stopped while it still loaded";
    ASSERT_TRUE(spinUntil([&] { return english->done(); }));
    EXPECT_NO_THROW(english->result());
    EXPECT_FALSE(voice.usesFallback());
    // The single chunk is the English one; the cancelled French request must not be heard.
    EXPECT_EQ(player->chunks.size(), 1u);
}

// A text the worker cannot read fails that request alone: the worker's own log lines never reach
// the message stream, and the same worker reads the next answer.
TEST_F(SherpaBackend, ATextTheWorkerCannotReadFailsThatRequestAndTheWorkerServesOn) {
    SherpaAnswerSpeechBackend &voice = make(QStringLiteral("tone"));
    ASSERT_TRUE(runTask(voice.checkAvailability()));
    // Compared after the failure: an unchanged pid shows that the worker was kept, not replaced by
    // a new one.
    const qint64 pid = voice.workerPid();
    try {
        runTask(voice.speak(QString(), [] {}, 1, AnswerSpeechVoice::english));
        // Reached only if speak() returns normally. It records a failure without throwing, so the
        // catch below cannot swallow it.
        ADD_FAILURE() << "the request succeeded";
    } catch (const OnDeviceVoiceError &e) {
        EXPECT_STREQ(e.what(), "The on-device voice could not read this text");
    }
    EXPECT_FALSE(voice.usesFallback());
    EXPECT_EQ(voice.workerPid(), pid);
    runTask(voice.speak(QStringLiteral("Hello."), [] {}, 2, AnswerSpeechVoice::english));
    EXPECT_EQ(player->chunks.size(), 1u);
    EXPECT_TRUE(host.empty()) << hostMethods().join(", ").toStdString();
}

TEST_F(SherpaBackend, TheServiceShowsPreparingThenReadingThenIdle) {
    AnswerSpeechService::Environment env;
    env.sessionFlags = [] { return std::vector<bool>{false, false, false, false}; };
    // An empty connection and a callback that is dropped: the session and the language never
    // change during this test.
    env.watchSession = [](QObject *, std::function<void()>) { return QMetaObject::Connection(); };
    env.language = [] { return std::optional<QString>(QStringLiteral("en")); };
    env.watchLanguage = [](QObject *, std::function<void()>) { return QMetaObject::Connection(); };
    env.isMacOS = [] { return true; };
    // The service owns the backend, so the factory leaves this pointer behind for reading the
    // worker's pid. It is null until the service calls the factory, and so is the player, which
    // options() sets.
    SherpaAnswerSpeechBackend *made = nullptr;
    env.makeBackend = [&]() -> std::unique_ptr<AnswerSpeechBackend> {
        auto b = std::make_unique<SherpaAnswerSpeechBackend>(options(QStringLiteral("tone")));
        made = b.get();
        return b;
    };
    AnswerSpeechService service(std::move(env));
    runTask(service.checkAvailability());
    EXPECT_TRUE(service.isSpeechAvailable());
    player->hold = true;

    auto reading = startTask(service.speak(QStringLiteral("Hello, **world**."), QStringLiteral("recap-1")));
    ASSERT_TRUE(spinUntil([&] { return service.activeItemId().has_value(); }));
    EXPECT_EQ(*service.activeItemId(), "recap-1");
    ASSERT_TRUE(spinUntil([&] { return !player->chunks.empty(); }));
    // The player emits started() within the same enqueue() that records the chunk, so no further
    // wait is needed here.
    EXPECT_FALSE(service.isPreparing()) << "sound has started";
    EXPECT_FALSE(reading->done());
    player->finish();
    ASSERT_TRUE(spinUntil([&] { return reading->done(); }));
    EXPECT_NO_THROW(reading->result());
    EXPECT_FALSE(service.activeItemId().has_value());

    const qint64 pid = made->workerPid();
    // Without this check the wait for pid 0 after closing could pass for a worker that never ran.
    EXPECT_NE(pid, 0);
    service.onClose();
    ASSERT_TRUE(spinUntil([&] { return made->workerPid() == 0; })) << "closing disposes the worker";
    EXPECT_TRUE(host.empty());
}

// Where the worker cannot serve, the availability check answers for the system voice, which then
// speaks every request.
TEST_F(SherpaBackend, TheSystemVoiceSpeaksWhenTheWorkerCannotPrepare) {
    // The two flags default to the working state, so a case names just what it breaks.
    struct Case {
        const char *name;
        const char *engine;
        bool program = true;
        bool output = true;
    };
    const Case cases[] = {
        {"the engine library fails", "library"},
        {"no worker program", "tone", false},
        {"no sound output", "tone", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.clear();
        // Comes first in each round because it creates the player whose output is set below, and
        // that must be settled before the availability check.
        SherpaAnswerSpeechBackend::Options o = options(QString::fromLatin1(c.engine));
        if (!c.program) o.program = temporary.path() + QStringLiteral("/missing-worker");
        player->output = c.output;
        backend = std::make_unique<SherpaAnswerSpeechBackend>(std::move(o));
        // True although the worker cannot serve: this is the host's answer to isAvailable.
        EXPECT_TRUE(runTask(backend->checkAvailability()));
        EXPECT_TRUE(backend->usesFallback());
        runTask(backend->speak(QStringLiteral("Hola"), [] {}, 5, AnswerSpeechVoice::spanish));
        // Compares the whole list in order: availability is asked once, and the text is handed
        // over once.
        ASSERT_EQ(hostMethods(), (QStringList{"isAvailable", "speak"}));
        EXPECT_EQ(host[1].argument.value("text").toString(), "Hola");
        EXPECT_EQ(host[1].argument.value("requestId").toInt(), 5);
        EXPECT_EQ(host[1].argument.value("voice").toString(), "em_alex");
        EXPECT_TRUE(player->chunks.empty());
        runTask(backend->dispose());  // the worker let go already: nothing more is sent to it
        ASSERT_TRUE(spinUntil([&] { return backend->workerPid() == 0; }));
        // The rounds share one temporary folder, so each has to leave it empty or the next would
        // report its files.
        backend.reset();
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    }
}

TEST_F(SherpaBackend, ACrashedOrHungWorkerFailsItsRequestClearlyAndTheSystemVoiceTakesOver) {
    struct Case {
        const char *engine;
        bool hangs;
    };
    for (const Case &c : {Case{"crash", false}, Case{"hang", true}}) {
        SCOPED_TRACE(c.engine);
        host.clear();
        SherpaAnswerSpeechBackend &voice = make(QString::fromLatin1(c.engine));
        ASSERT_TRUE(runTask(voice.checkAvailability())) << "the warm-up synthesises nothing";
        ASSERT_FALSE(voice.usesFallback());
        QCoro::Task<void> reading = voice.speak(QStringLiteral("Hello."), [] {}, 9, AnswerSpeechVoice::english);
        try {
            // A crash is noticed through the child's real exit, so running the event loop is
            // enough. A hang gives no sign at all and ends only when the backend's timeout passes
            // on the virtual clock, which advance() moves on.
            if (c.hangs) runTaskAdvancing(std::move(reading), [&] { advance(); });
            else runTask(std::move(reading));
            ADD_FAILURE() << "the request succeeded";
        } catch (const OnDeviceVoiceError &e) {
            EXPECT_STREQ(e.what(), "The on-device voice stopped unexpectedly");
        }
        EXPECT_TRUE(voice.usesFallback());
        // Checked without spinning: by the time the caller sees the error, the backend has already
        // let go of the process and its files.
        EXPECT_EQ(voice.workerPid(), 0);
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();

        runTask(voice.speak(QStringLiteral("Hello again."), [] {}, 10, AnswerSpeechVoice::english));
        // Just "speak": the takeover asks for no new availability check, and the failed request is
        // not repeated by the system voice.
        ASSERT_EQ(hostMethods(), QStringList{"speak"});
        EXPECT_EQ(host[0].argument.value("text").toString(), "Hello again.");
        backend.reset();
    }
}

TEST_F(SherpaBackend, AWorkerHandingOverAFileOutsideItsScratchDirectoryIsStoppedAndTheFileLeftAlone) {
    // A real chunk file, but not where this worker may write.
    const QString elsewhere = support.path() + QStringLiteral("/1-0.wav");
    QFile file(elsewhere);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(100, 'x'));
    file.close();
    SherpaAnswerSpeechBackend::Options o = options(QStringLiteral("tone"));
    // Replaces the engine argument, so the child never enters the real worker loop. It still
    // answers "prepare", which is why the availability check succeeds.
    o.arguments = {QStringLiteral("--outside=") + elsewhere};
    backend = std::make_unique<SherpaAnswerSpeechBackend>(std::move(o));
    ASSERT_TRUE(runTask(backend->checkAvailability()));
    EXPECT_THROW(runTask(backend->speak(QStringLiteral("Hello."), [] {}, 1, AnswerSpeechVoice::english)), OnDeviceVoiceError);
    EXPECT_TRUE(QFileInfo::exists(elsewhere)) << "neither read as a chunk nor removed";
    EXPECT_TRUE(player->chunks.empty());
    EXPECT_TRUE(backend->usesFallback());
    EXPECT_EQ(backend->workerPid(), 0);
}

// However the worker behaves, the sound held for the player stays bounded: a chunk handed over
// while the App still holds the previous one's ack breaks the protocol.
TEST_F(SherpaBackend, AWorkerHandingOverChunksWithoutWaitingForTheirAcksIsStopped) {
    SherpaAnswerSpeechBackend::Options o = options(QStringLiteral("tone"));
    o.arguments = {QStringLiteral("--flood")};
    backend = std::make_unique<SherpaAnswerSpeechBackend>(std::move(o));
    ASSERT_TRUE(runTask(backend->checkAvailability()));
    // Holding the player keeps the second chunk waiting, and so its ack. With instant playback the
    // ack might be given before the third chunk is read.
    player->hold = true;
    EXPECT_THROW(runTask(backend->speak(QStringLiteral("Hello."), [] {}, 1, AnswerSpeechVoice::english)), OnDeviceVoiceError);
    EXPECT_EQ(player->chunks.size(), 2u) << "the second chunk held the ack; the third was refused";
    EXPECT_TRUE(backend->usesFallback());
    EXPECT_EQ(backend->workerPid(), 0);
    // The refused third chunk was already written to disk, so this also covers removal of files
    // that were never taken.
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

// Builds a small RIFF file around the data, with an unrelated chunk placed before the format. A
// reader therefore has to walk the chunks by their sizes and cannot rely on fixed offsets.
QByteArray wav(quint16 format, quint16 channels, quint32 rate, quint16 bits, QByteArray data, bool withFormat = true) {
    // The explicit length keeps the embedded zero bytes. The RIFF size stays 0 even in the file
    // that must be accepted, so the reader cannot depend on it.
    QByteArray out("RIFF\0\0\0\0WAVE", 12);
    auto u32 = [&out](quint32 v) {
        char le[4];
        qToLittleEndian(v, le);
        out.append(le, 4);
    };
    auto u16 = [&out](quint16 v) {
        char le[2];
        qToLittleEndian(v, le);
        out.append(le, 2);
    };
    out.append("LIST");
    // The size says 3 but four bytes follow, since RIFF pads chunks to an even length. A reader
    // that skips just 3 would be one byte off and miss "fmt ".
    u32(3);
    out.append("abc\0", 4);  // an odd chunk, padded
    if (withFormat) {
        out.append("fmt ");
        u32(16);
        u16(format);
        u16(channels);
        u32(rate);
        // Bytes per second, then bytes per frame: 24000 Hz, mono, 16 bits gives 48000 and 2.
        u32(rate * channels * bits / 8);
        u16(quint16(channels * bits / 8));
        u16(bits);
    }
    out.append("data");
    u32(quint32(data.size()));
    out.append(data);
    return out;
}

TEST(SpeechWorkerReading, ChunkFilesAreReadOnlyAs24kHzMono16BitSound) {
    // Little-endian samples: 01 00 is 1 and ff ff is -1, which also shows that the sign survives.
    const QByteArray twoSamples("\x01\x00\xff\xff", 4);
    EXPECT_EQ(speech_worker::readChunkWav(wav(1, 1, 24000, 16, twoSamples)), (std::vector<int16_t>{1, -1}));
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // The header keeps promising 4 data bytes while 3 remain, so the reader must check the size
    // against what is really there.
    QByteArray longer = wav(1, 1, 24000, 16, twoSamples);
    longer.chop(1);  // data shorter than its header says
    // Most of these change one property of the accepted file, so a refusal points to that
    // property. In the size case the data alone fills the bound, and the 56 bytes of headers push
    // the file over it.
    const Case refused[] = {
        {"22,050 Hz", wav(1, 1, 22050, 16, twoSamples)},
        {"two channels", wav(1, 2, 24000, 16, twoSamples)},
        {"8-bit", wav(1, 1, 24000, 8, twoSamples)},
        {"float samples", wav(3, 1, 24000, 16, twoSamples)},
        {"no format", wav(1, 1, 24000, 16, twoSamples, false)},
        {"no samples", wav(1, 1, 24000, 16, QByteArray())},
        {"half a sample", wav(1, 1, 24000, 16, QByteArray("\x01", 1))},
        {"truncated", longer},
        {"not RIFF", QByteArray("RIFX\0\0\0\0WAVE", 12)},
        {"empty", QByteArray()},
        {"over the size bound", wav(1, 1, 24000, 16, QByteArray(speech_worker::kMaxChunkFileBytes, '\0'))},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(speech_worker::readChunkWav(c.bytes), std::runtime_error);
    }
}

TEST(SpeechWorkerReading, OnlyTheProtocolsMessagesAreAccepted) {
    // Runs both stages, JSON to map and map to event. A refusal by either comes back as an empty
    // result, so the cases below need not know which stage said no.
    const auto read = [](const char *json) -> std::optional<speech_worker::WorkerEvent> {
        const std::optional<QVariantMap> message = speech_worker::decodeMessage(json);
        if (!message) return std::nullopt;
        return speech_worker::readWorkerEvent(*message);
    };
    const auto chunk = read(R"({"type":"chunk","id":3,"requestId":7,"path":"/tmp/a/3-0.wav"})");
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->type, speech_worker::WorkerEvent::Type::chunk);
    EXPECT_EQ(chunk->id, 3);
    EXPECT_EQ(chunk->requestId, 7);
    EXPECT_EQ(chunk->path, "/tmp/a/3-0.wav");
    EXPECT_EQ(read(R"({"type":"done","id":4})")->id, 4);
    // This message carries no id and is still accepted, unlike "done", which is refused without
    // one below.
    EXPECT_EQ(read(R"({"type":"multilingualReady"})")->type, speech_worker::WorkerEvent::Type::multilingualReady);
    // Covers missing, mistyped, fractional and empty fields, an unknown or absent type, and input
    // that is not a complete JSON object. The string "4" and the number 1.5 show that ids are not
    // converted leniently.
    for (const char *refused : {R"({"type":"done"})", R"({"type":"done","id":"4"})", R"({"type":"error","id":1.5})",
                                R"({"type":"chunk","id":3,"path":"/x"})", R"({"type":"chunk","id":3,"requestId":7,"path":""})",
                                R"({"type":"chunk","id":3,"requestId":7,"path":5})", R"({"type":"other","id":1})",
                                R"({"id":1})", R"([1,2])", "not json", R"({"type":"done","id":1)"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(read(refused).has_value());
    }
    // One character over the longest path allowed, in a message that is otherwise well formed.
    const std::string path(speech_worker::kMaxPathUnits + 1, 'a');
    EXPECT_FALSE(read((R"({"type":"chunk","id":3,"requestId":7,"path":")" + path + "\"}").c_str()));
    // The text alone is as long as the frame limit, so the JSON around it must exceed it. The
    // encoder has to throw and not send a shortened frame.
    QVariantMap huge{{"type", "speak"}, {"text", QString(int(speech_worker::kToWorkerFrameLimit), u'a')}};
    EXPECT_THROW(speech_worker::encodeFrame(huge, speech_worker::kToWorkerFrameLimit), std::invalid_argument);
}

}  // namespace
