// The offline speaker separation of a Whisper recording: the frozen ledger of a real timed decode,
// the in-process worker over the scripted back end, the host back end over a registered channel
// handler, the stall limit on virtual time, and the text tiling that must keep every character.
#include "features/speech/engines/whisper_offline_diarization_runner.h"

#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/scripted_diarizer_backend.h"
#include "support/test_certificate.h"
#include "support/test_diarizer_models.h"
#include "fake_model_server.h"
#include "ui/theme/toast_service.h"

#include <QCryptographicHash>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

using namespace std::chrono_literals;

namespace {

// Samples per second of the test audio. Dividing 1.0 by it gives the length of one frame in
// seconds, which the early-end cases use to overshoot by exactly one frame.
constexpr qint64 kRate = 16000;

// A sine at half of full scale. The sample count is truncated, so `tone(200, 2)` gives 32000
// samples. Appending `tone(500, 3.5)` adds 56000 more, 5.5 s in all.
std::vector<float> tone(double hz, double seconds) {
    std::vector<float> out(size_t(seconds * kRate));
    for (size_t i = 0; i < out.size(); ++i) out[i] = float(0.5 * std::sin(2.0 * M_PI * hz * double(i) / kRate));
    return out;
}

// The text keeps its leading space, as in " one". Token texts joined in order must give the
// segment text, so dropping the space would break the ledger built below.
WhisperTimedToken tok(const char *utf8, double start, double end) { return {QByteArray(utf8), start, end}; }

// A frozen ledger of one timed decode of `seconds` of audio: "one two" over 0–2 s and "three four
// five" over 2–5 s (one word a second), the rest of the recording silence.
WhisperOfflineFinalizeRequest frozenRequest(double seconds = 5.0, double wavSeconds = -1) {
    // A negative `wavSeconds` means that the recording is as long as the decoded audio.
    WhisperTimingLedger ledger(true);
    auto &p = ledger.provenance();
    const qint64 frames = qint64(seconds * kRate);
    // `receive` is given twice the frame count and `take` the count itself: for 5 s, 160000 and
    // 80000. Change the two together.
    p.append(p.receive(frames * 2));
    const auto spans = *p.take(frames);
    WhisperTimedResult r;
    // Each segment's text is its tokens' texts put together, and the token times meet end to end
    // across the segment. The times are fixed, so a longer `seconds` only adds silence after 5 s.
    r.segments = {{QStringLiteral(" one two"), 0.0, 2.0, {tok(" one", 0.0, 1.0), tok(" two", 1.0, 2.0)}},
                  {QStringLiteral(" three four five"), 2.0, 5.0, {tok(" three", 2.0, 3.0), tok(" four", 3.0, 4.0), tok(" five", 4.0, 5.0)}}};
    r.text = r.segments[0].text + r.segments[1].text;
    EXPECT_TRUE(ledger.commit(r, spans, frames));
    // Freezing comes last because it needs the committed selection. When it is refused, the
    // ledger's own reason is put into the failure message.
    auto request = ledger.freeze(ledger.selectedText(), wavSeconds < 0 ? seconds : wavSeconds);
    EXPECT_TRUE(request) << ledger.invalidReason().value_or(QString()).toStdString();
    return *request;
}

// Shared set-up for the runs. A test fills `samples` and `script`, calls `makeModels`, then drives
// the runner while moving `clock` by hand. The runner is built on the models, and the back end
// holds a pointer to the script, so both of these must outlive what uses them.
class WhisperOfflineRunner : public ::testing::Test {
protected:
    // From here on, time passes for the code under test only when a test advances `clock`.
    void SetUp() override { Clock::setInstance(&clock); }
    void TearDown() override {
        // The runner goes before the models it was built from. The channel registry is shared by
        // the whole process and its handlers capture locals of the finished test, so they are
        // cleared too. The clock is unhooked while the member it points to still exists.
        runner.reset();
        models.reset();
        ChannelRegistry::instance().clear();
        Clock::setInstance(nullptr);
    }
    // Models over the in-process worker and the scripted back end; `installed` decides the set.
    void makeModels(bool installed = true, bool usesHost = false) {
        // Fill `samples` before calling `makeModels`, since the seams are given them here. The
        // script goes in by pointer, so the counters that a test reads afterwards are the ones the
        // back end wrote.
        WhisperOfflineDiarizationModels::Environment env;
        env.usesHost = usesHost;
        const QString dir = home.path();
        env.repository = [dir, installed] { return rozi::test::testDiarizerRepository(dir, installed); };
        env.diarizerSeams = rozi::test::scriptedDiarizerSeams(&script, samples);
        models = std::make_unique<WhisperOfflineDiarizationModels>(std::move(env));
        runner = std::make_unique<WhisperOfflineDiarizationRunner>(*models);
    }
    // Runs to the end, moving virtual time so that the worker's exit grace passes.
    std::optional<WhisperOfflineDiarizationRunner::Result> runToEnd(WhisperOfflineFinalizeRequest request, double wavSeconds) {
        // The task is started without blocking, so that the loop below can move time while it
        // runs.
        auto started = rozi::test::startTask(runner->runForLiveFinalize(std::move(request), QStringLiteral("/tmp/session.wav"), wavSeconds));
        EXPECT_TRUE(rozi::test::spinUntil([&] {
            // Time moves on each check of the condition, because a wait on the virtual clock would
            // otherwise never end. The step is small against the stall limit: reaching even its 90
            // s minimum would take 90,000 checks.
            clock.advance(1ms);
            return started->done();
        }));
        // Empty when the run ended without labels; `runner->outcome()` then tells why.
        return started->result();
    }
    // Waits for the worker itself to end, which can be later than the run's result. Time must move
    // here as well, for the same reason as in `runToEnd`.
    void waitSettled() {
        auto settling = rozi::test::startTask(runner->settled());
        EXPECT_TRUE(rozi::test::spinUntil([&] {
            clock.advance(1ms);
            return settling->done();
        }));
    }

    VirtualClock clock;
    QTemporaryDir home;
    // Both the instructions for the scripted back end and its counters. The counters are read with
    // `load()`, since the worker may write them while the test looks.
    rozi::test::DiarizerScript script;
    std::vector<float> samples;
    // Declared before the runner, so that even plain member destruction removes the runner first.
    std::unique_ptr<WhisperOfflineDiarizationModels> models;
    std::unique_ptr<WhisperOfflineDiarizationRunner> runner;
};

// Five timed words and two intervals give two turns: "one" and "two" lie in 0–2 s, the other three
// in the second interval. Neighbouring words of one speaker are joined into one turn.
TEST_F(WhisperOfflineRunner, LabelsTheExactSelectedTextOneTurnPerSpeaker) {
    samples = tone(200, 2);
    const auto other = tone(500, 3.5);
    samples.insert(samples.end(), other.begin(), other.end());
    // The second interval runs to 5.5 s, past the 5 s recording. The turn expected below still
    // ends at 5.0, where its last word ends.
    script.segments = {{0.0, 2.0, 0}, {2.0, 5.5, 1}};
    script.progress = {{3, 10}, {10, 10}};
    makeModels();
    // Capturing starts before the run, because the summary line is written during it.
    rozi::test::ScopedLogCapture logs;
    const auto result = runToEnd(frozenRequest(), 5.0);
    ASSERT_TRUE(result);
    EXPECT_EQ(runner->outcome(), QStringLiteral("ok"));
    EXPECT_EQ(result->transcript, QStringLiteral("Speaker 1:\none two\n\nSpeaker 2:\nthree four five"));
    ASSERT_EQ(result->turns.size(), 2);
    EXPECT_EQ(result->turns[0], (TranscriptTurn{0, QStringLiteral("Speaker 1"), QStringLiteral("one two"), 0.0, 2.0, false}));
    EXPECT_EQ(result->turns[1], (TranscriptTurn{1, QStringLiteral("Speaker 2"), QStringLiteral("three four five"), 2.0, 5.0, false}));
    EXPECT_FALSE(result->foldOrder);
    // `known_speaker_turns` is 5, the number of tokens, although the result holds only two turns.
    EXPECT_TRUE(logs->contains(QStringLiteral("[WhisperOffline] outcome=ok committed_segments=2 tokens=5 diarizer_intervals=2 "
                                              "distinct_speakers=2 known_speaker_turns=5")));
    // The result can arrive before the worker has cleaned up, so the disposal count is checked
    // only once the runner has settled.
    waitSettled();
    EXPECT_EQ(script.disposed.load(), 1);
    // Single use.
    EXPECT_THROW(rozi::test::runTask(runner->run(frozenRequest(), QStringLiteral("/tmp/session.wav"), 5.0)), std::logic_error);
}

// A finished session whose separation models are not there yet fetches them once from their
// pinned addresses, showing the set's size and the transfer's progress, then labels its speakers;
// the next session finds them in place. A failed download says why and labels nothing.
TEST_F(WhisperOfflineRunner, FetchesTheMissingModelsOnceThenLabelsTheSpeakers) {
    auto cert = rozi::test::makeTestCertificate();
    ASSERT_TRUE(cert);
    // The fake server uses this certificate, so it has to be trusted before the first download
    // connects.
    rozi::test::trustProcessWide(*cert);
    FakeModelServer server(cert->certificate, cert->key);
    ToastOverlay overlay;
    // Messages go to the current overlay, so it is set before the run. It is a local object and is
    // therefore unset again at the end of the test.
    ToastOverlay::setCurrent(&overlay);
    QStringList shown, labels;
    // Records each card as it appears, since a card may have left the overlay by the time the run
    // ends. For a card with progress, it also follows every later label.
    QObject::connect(&overlay, &QAbstractItemModel::rowsInserted, &overlay, [&](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row) {
            const QModelIndex index = overlay.index(row, 0);
            shown << overlay.data(index, ToastOverlay::TitleRole).toString() + ": " + overlay.data(index, ToastOverlay::DescriptionRole).toString();
            if (const auto *card = overlay.card(overlay.data(index, ToastOverlay::IdRole).toString()); card && card->progress) {
                ToastProgressHolder *holder = card->progress;
                QObject::connect(holder, &ToastProgressHolder::changed, &overlay, [&labels, holder] { labels << holder->progress().label; });
            }
        }
    });
    // A working copy of the descriptor. Its addresses are rewritten below to point at the fake
    // server, and it must be complete before the repository factory copies it.
    SherpaModelDescriptor set = rozi::test::testDiarizerDescriptor();
    QStringList paths;
    for (SherpaModelManifestEntry &entry : set.files) {
        // The bodies are 12 and 9 bytes long, 21 in all, which is why the progress label checked
        // at the end reads "0.0 of 0.0 MB".
        const QByteArray body = entry.file == QLatin1String("segmentation.onnx") ? QByteArrayLiteral("segmentation") : QByteArrayLiteral("embedding");
        paths << QStringLiteral("/pinned/resolve/r/") + entry.file;
        server.setFile(paths.back(), FakeModelServer::File{body});
        entry.url = server.url(paths.back());
    }
    // Counts the requests for one path, refused ones included, so the 404 below counts as well.
    auto gets = [&](const QString &path) {
        int n = 0;
        for (const auto &r : server.requests()) n += r.path == path;
        return n;
    };
    samples = tone(200, 2);
    const auto other = tone(500, 3.5);
    samples.insert(samples.end(), other.begin(), other.end());
    script.segments = {{0.0, 2.0, 0}, {2.0, 5.5, 1}};
    WhisperOfflineDiarizationModels::Environment env;
    const QString dir = home.path();
    // Each call builds a new repository over the same directory. What one session leaves for the
    // next is therefore the files on disk.
    env.repository = [dir, set] {
        SherpaOnnxModelRepository::Operations ops;
        ops.modelsDirectory = [dir] { return dir; };
        ops.renameDirectory = [](const QString &from, const QString &to) { return QDir().rename(from, to); };
        return std::make_unique<SherpaOnnxModelRepository>(set, ops);
    };
    env.diarizerSeams = rozi::test::scriptedDiarizerSeams(&script, samples);
    models = std::make_unique<WhisperOfflineDiarizationModels>(std::move(env));

    // The embedding model's address answers 404: no labels, and the user is told why.
    server.file(paths[1]).status = 404;
    // A runner serves one run only, so each attempt gets a new one, while the models object stays
    // the same throughout.
    runner = std::make_unique<WhisperOfflineDiarizationRunner>(*models);
    EXPECT_FALSE(runToEnd(frozenRequest(), 5.0));
    EXPECT_EQ(runner->outcome(), QStringLiteral("models_unavailable"));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.back().startsWith("Speaker labels unavailable: ")) << shown.join(" | ").toStdString();
    // The message has to name the file that failed, not just say that the download did.
    EXPECT_TRUE(shown.back().contains("embedding.onnx")) << shown.back().toStdString();

    // The embedding model is served normally again, so the next session can complete the set.
    server.file(paths[1]).status.reset();
    // Forgets the cards of the failed attempt, so that the count of one card below covers just the
    // two sessions that follow.
    shown.clear();
    // The first pass fetches only the embedding model, since the other file was kept from the
    // failed attempt. The second pass fetches nothing. The embedding path thus stays at two
    // requests: the 404 and the one that succeeded.
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        runner = std::make_unique<WhisperOfflineDiarizationRunner>(*models);
        const auto result = runToEnd(frozenRequest(), 5.0);
        ASSERT_TRUE(result) << runner->outcome().toStdString();
        EXPECT_EQ(result->transcript, QStringLiteral("Speaker 1:\none two\n\nSpeaker 2:\nthree four five"));
        waitSettled();
        EXPECT_EQ(gets(paths[0]), 1) << "a file fetched before is kept";
        EXPECT_EQ(gets(paths[1]), 2) << "one more request, once";
    }
    // One card over two sessions: the second one found the models in place and showed nothing.
    ASSERT_EQ(shown.size(), 1) << shown.join(" | ").toStdString();
    EXPECT_EQ(shown[0], "Downloading speaker labels: A one-time download of 1 MB, so that your sessions show who spoke.");
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_TRUE(labels.back().startsWith("0.0 of 0.0 MB · ")) << labels.back().toStdString();
    // A card that is already leaving counts as gone; only a progress card that would stay is a
    // failure.
    for (const QString &id : overlay.ids()) {
        const auto *card = overlay.card(id);
        EXPECT_FALSE(card && card->progress && !card->leaving) << "the progress card is gone when the download ends";
    }
    // `overlay` is about to be destroyed, and the current pointer must not outlive it.
    ToastOverlay::setCurrent(nullptr);
}

// Runs that end before any separation: the back end is never asked.
struct EarlyCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    double wavSeconds;  // of the run; the recording holds 5 s
    bool installed;
    bool cancelFirst;
    const char *outcome;
};
// The request always describes 5 s, or 80000 frames; only the length given to the run varies. One
// frame more makes 80001, which the ledger does not cover. At 4.5 s the last word, which ends at
// 5.0, lies outside the recording.
constexpr EarlyCase kEarlyCases[] = {
    {"one_frame_more_than_the_ledger", 5.0 + 1.0 / kRate, true, false, "invalid_timing"},
    {"no_duration", 0.0, true, false, "invalid_timing"},
    {"not_finite", std::numeric_limits<double>::quiet_NaN(), true, false, "invalid_timing"},
    {"words_after_the_recording", 4.5, true, false, "invalid_timing"},
    {"models_missing", 5.0, false, false, "models_unavailable"},
    {"cancelled_before_the_run", 5.0, true, true, "cancelled"},
};
// The shared fixture already derives from `::testing::Test`, so only the parameter interface is
// added.
class WhisperOfflineRunnerEarly : public WhisperOfflineRunner, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(WhisperOfflineRunnerEarly, EndsWithItsOutcomeAndNoSeparation) {
    const EarlyCase &c = GetParam();
    samples = tone(200, 5);
    script.segments = {{0.0, 5.0, 0}};
    makeModels(c.installed);
    // The models are set up for the in-process worker here, and the host handler is registered
    // just to show that it is not called either.
    int hostCalls = 0;
    ChannelRegistry::instance().setSyncMethodHandler(QStringLiteral("com.rozi.fluid_audio"), [&](const QString &, const QVariant &) {
        ++hostCalls;
        return QVariant();
    });
    // A cancel given before the run must be remembered by it, though there is nothing yet to stop.
    if (c.cancelFirst) runner->cancel();
    rozi::test::ScopedLogCapture logs;
    EXPECT_FALSE(runToEnd(frozenRequest(), c.wavSeconds));
    EXPECT_EQ(runner->outcome(), QString::fromLatin1(c.outcome));
    // The summary line is written for early ends too, with the ledger's counts filled in and no
    // intervals.
    EXPECT_TRUE(logs->contains(QStringLiteral("[WhisperOffline] outcome=%1 committed_segments=2 tokens=5 diarizer_intervals=0").arg(c.outcome)));
    EXPECT_EQ(script.processed.load(), 0);
    EXPECT_EQ(hostCalls, 0);
    waitSettled();  // nothing was started, so it is settled at once
}
INSTANTIATE_TEST_SUITE_P(App, WhisperOfflineRunnerEarly, ::testing::ValuesIn(kEarlyCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Half of 100 s is 50 s, raised to the 90 s minimum; half of 300 s is 150 s. An infinite length
// falls back to the minimum, so the wait stays bounded.
TEST_F(WhisperOfflineRunner, TheStallLimitIsHalfTheRecordingAndAtLeastNinetySeconds) {
    EXPECT_EQ(WhisperOfflineDiarizationRunner::stallLimitFor(100), 90s);
    EXPECT_EQ(WhisperOfflineDiarizationRunner::stallLimitFor(300), 150s);
    EXPECT_EQ(WhisperOfflineDiarizationRunner::stallLimitFor(std::numeric_limits<double>::infinity()), 90s);
}

// The recording lasts 300 s, so the limit is 150 s. The worker is held at a gate, which keeps the
// separation unfinished for as long as the test needs.
TEST_F(WhisperOfflineRunner, AStalledSeparationIsAbandonedAndSettlesOnlyWhenTheWorkerEnds) {
    samples = tone(200, 300);
    script.segments = {{0.0, 300.0, 0}};
    std::promise<void> gate;
    script.hold = gate.get_future().share();
    makeModels();
    auto started = rozi::test::startTask(runner->runForLiveFinalize(frozenRequest(300), QStringLiteral("/tmp/session.wav"), 300));
    // Time may move only after the worker has begun, so that the 149 s below count against a
    // separation under way.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return script.processed.load() == 1; }));
    // One second short of the limit: the run must still be waiting.
    clock.advance(149s);
    rozi::test::processEventsFor(50ms);  // room for a wrong early end
    EXPECT_FALSE(started->done());
    // 149 s and 1 s make the full 150 s, and the run gives up without a result.
    clock.advance(1s);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return started->done(); }));
    EXPECT_FALSE(started->result());
    EXPECT_EQ(runner->outcome(), QStringLiteral("abandoned"));
    // The run is over but its worker is still held, so `settled` has to stay pending until the
    // gate opens.
    auto settling = rozi::test::startTask(runner->settled());
    rozi::test::processEventsFor(50ms);  // room for a wrong early end
    EXPECT_FALSE(settling->done());
    gate.set_value();
    EXPECT_TRUE(rozi::test::spinUntil([&] {
        clock.advance(1ms);
        return settling->done();
    }));
    // The runner may go while the worker still runs: its late answer touches nothing.
    runner.reset();
}

TEST_F(WhisperOfflineRunner, ACancelDuringTheSeparationEndsTheWaitAndSettledFollowsTheWorker) {
    samples = tone(200, 5);
    script.segments = {{0.0, 5.0, 0}};
    std::promise<void> gate;
    script.hold = gate.get_future().share();
    makeModels();
    auto started = rozi::test::startTask(runner->runForLiveFinalize(frozenRequest(), QStringLiteral("/tmp/session.wav"), 5.0));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return script.processed.load() == 1; }));
    runner->cancel();
    // The clock is not moved in this loop, so the stall limit cannot be what ends the wait: the
    // cancel alone must do it.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return started->done(); }));
    EXPECT_FALSE(started->result());
    EXPECT_EQ(runner->outcome(), QStringLiteral("cancelled"));
    auto settling = rozi::test::startTask(runner->settled());
    rozi::test::processEventsFor(50ms);  // room for a wrong early end
    EXPECT_FALSE(settling->done());
    // Lets the held worker finish; only then may `settled` complete.
    gate.set_value();
    EXPECT_TRUE(rozi::test::spinUntil([&] {
        clock.advance(1ms);
        return settling->done();
    }));
}

// The host back end: what it is sent, and replies it refuses.
TEST_F(WhisperOfflineRunner, TheHostIsSentTheRecordingAndTheCommittedSegments) {
    // The second flag sends the separation over the channel instead of to the in-process worker.
    makeModels(true, true);
    QVariantMap sent;
    ChannelRegistry::instance().setSyncMethodHandler(QStringLiteral("com.rozi.fluid_audio"), [&](const QString &method, const QVariant &args) {
        // The runner's side asks about the models over the same channel. That question is answered
        // apart, so that `sent` keeps the arguments of the separation call.
        if (method == QLatin1String("whisperOfflineModelsInstalled")) return QVariant(true);
        sent = args.toMap();
        QVariantList speakers;
        // A whole-number start time is accepted, and the id 7.9 is cut to 7. Ids 7 and 3 become
        // Speaker 1 and Speaker 2: the labels follow the order of appearance, not the size of the
        // id.
        speakers.append(QVariantMap{{QStringLiteral("startTime"), 0}, {QStringLiteral("endTime"), 2.0}, {QStringLiteral("speakerId"), 7.9}});
        speakers.append(QVariantMap{{QStringLiteral("startTime"), 2.0}, {QStringLiteral("endTime"), 9.0}, {QStringLiteral("speakerId"), 3}});
        return QVariant(QVariantMap{{QStringLiteral("speakers"), speakers}});
    });
    const auto result = runToEnd(frozenRequest(), 5.0);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->transcript, QStringLiteral("Speaker 1:\none two\n\nSpeaker 2:\nthree four five"));
    EXPECT_EQ(sent.value(QStringLiteral("audioFilePath")).toString(), QStringLiteral("/tmp/session.wav"));
    EXPECT_EQ(sent.value(QStringLiteral("attemptId")).toString(), runner->attemptId());
    // The host gets one turn for each committed segment, so two and not five, with the text
    // trimmed.
    const QVariantList turns = sent.value(QStringLiteral("turns")).toList();
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns[1].toMap().value(QStringLiteral("text")).toString(), QStringLiteral("three four five"));
    // No speaker is known yet when the segments are sent, and -1 stands for that.
    EXPECT_EQ(turns[1].toMap().value(QStringLiteral("speakerId")).toInt(), -1);
    EXPECT_DOUBLE_EQ(turns[1].toMap().value(QStringLiteral("endTime")).toDouble(), 5.0);
}

// A well-formed reply with one interval over the whole recording. The id is passed on with its
// type unchanged, so that a case can test the type as well as the value.
QVariant reply(QVariant speakerId) {
    QVariantList speakers{QVariantMap{{QStringLiteral("startTime"), 0.0}, {QStringLiteral("endTime"), 5.0}, {QStringLiteral("speakerId"), speakerId}}};
    return QVariantMap{{QStringLiteral("speakers"), speakers}};
}

struct ReplyCase {
    const char *name;
    QVariant reply;
    std::optional<qint64> speaker;  // none: refused
};
// A fraction is cut toward zero, so -0.9 becomes 0, and 2147483647 is the largest id that fits 32
// bits. Text and flags are refused although `QVariant` could convert them to numbers, so the
// reader has to look at the type before converting.
const ReplyCase kReplyCases[] = {
    {"truncated_toward_zero", reply(-0.9), 0},
    {"whole_number", reply(qint64(2147483647)), 2147483647},
    {"beyond_32_bits", reply(1e12), std::nullopt},
    {"below_32_bits", reply(-3e9), std::nullopt},
    {"not_finite", reply(std::numeric_limits<double>::infinity()), std::nullopt},
    {"text_number", reply(QStringLiteral("1")), std::nullopt},
    {"flag", reply(true), std::nullopt},
    {"not_a_map", QVariant(QVariantList{}), std::nullopt},
    {"speakers_not_a_list", QVariant(QVariantMap{{QStringLiteral("speakers"), QStringLiteral("x")}}), std::nullopt},
    {"entry_not_a_map", QVariant(QVariantMap{{QStringLiteral("speakers"), QVariantList{1}}}), std::nullopt},
};
class WhisperOfflineHostReply : public WhisperOfflineRunner, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(WhisperOfflineHostReply, IsReadOrFailsTheRun) {
    const ReplyCase &c = GetParam();
    // An accepted reply is checked on the reader alone; the full run below is for refused ones.
    if (c.speaker) {
        const DiarSegmentList read = readOfflineDiarizationReply(c.reply);
        ASSERT_EQ(read.size(), 1);
        EXPECT_EQ(read[0].speaker, *c.speaker);
        return;
    }
    // A refused reply is checked twice: the reader throws, and a whole run turns that into the
    // outcome `backend_failed` with no result, without letting the exception out.
    EXPECT_THROW(readOfflineDiarizationReply(c.reply), OfflineDiarizationReplyError);
    makeModels(true, true);
    const QVariant answer = c.reply;
    ChannelRegistry::instance().setSyncMethodHandler(QStringLiteral("com.rozi.fluid_audio"), [answer](const QString &method, const QVariant &) {
        return method == QLatin1String("whisperOfflineModelsInstalled") ? QVariant(true) : answer;
    });
    EXPECT_FALSE(runToEnd(frozenRequest(), 5.0));
    EXPECT_EQ(runner->outcome(), QStringLiteral("backend_failed"));
}
INSTANTIATE_TEST_SUITE_P(App, WhisperOfflineHostReply, ::testing::ValuesIn(kReplyCases),
                         [](const auto &info) { return std::string(info.param.name); });

// An absent or null list means that nobody was found, unlike a list of the wrong type, which is
// refused above. The parameterized cases run under the prefix `App/`, so this plain test can share
// their suite name.
TEST(WhisperOfflineHostReply, MissingOrNullSpeakersAreNoIntervals) {
    EXPECT_TRUE(readOfflineDiarizationReply(QVariantMap{}).isEmpty());
    EXPECT_TRUE(readOfflineDiarizationReply(QVariantMap{{QStringLiteral("speakers"), QVariant()}}).isEmpty());
}

// What the separation answered, and how the run ends.
struct IntervalCase {
    const char *name;
    DiarSegmentList intervals;
    const char *outcome;
    // Null when the run must give no result.
    const char *transcript;
};
// An interval that starts before zero or ends before it starts is dropped; if none is left, the
// outcome is `no_valid_speakers`. Speaker -1 is unknown, and having only such intervals is an
// outcome of its own. In the last case 2–60 s is cut to the recording, and ids 1 and 0 are
// numbered by appearance.
const IntervalCase kIntervalCases[] = {
    {"none", {}, "no_turns", nullptr},
    {"all_before_or_invalid", {{-1.0, 3.0, 0}, {4.0, 3.0, 1}}, "no_valid_speakers", nullptr},
    {"only_unknown_speakers", {{0.0, 5.0, -1}}, "all_unknown_speakers", nullptr},
    // A dropped interval turns the unknown words into untimed gap text.
    {"dropped_interval_leaves_gap_text", {{0.0, 2.0, 0}, {4.0, 3.0, 1}}, "ok", "Speaker 1:\none two\n\nthree\n\nfour\n\nfive"},
    {"past_the_recording_is_clipped", {{0.0, 2.0, 1}, {2.0, 60.0, 0}}, "ok", "Speaker 1:\none two\n\nSpeaker 2:\nthree four five"},
};
class WhisperOfflineIntervals : public WhisperOfflineRunner, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(WhisperOfflineIntervals, DecideTheOutcome) {
    const IntervalCase &c = GetParam();
    samples = tone(200, 5);
    script.segments = c.intervals;
    script.embeddings = false;
    makeModels(true, true);
    QVariantList speakers;
    // The intervals are put into the reply unchanged, the invalid ones included, so that sorting
    // them out is left to the run.
    for (const DiarSegment &s : c.intervals)
        speakers.append(QVariantMap{{QStringLiteral("startTime"), s.start}, {QStringLiteral("endTime"), s.end}, {QStringLiteral("speakerId"), s.speaker}});
    ChannelRegistry::instance().setSyncMethodHandler(QStringLiteral("com.rozi.fluid_audio"), [speakers](const QString &method, const QVariant &) {
        return method == QLatin1String("whisperOfflineModelsInstalled") ? QVariant(true)
                                                                        : QVariant(QVariantMap{{QStringLiteral("speakers"), speakers}});
    });
    const auto result = runToEnd(frozenRequest(), 5.0);
    EXPECT_EQ(runner->outcome(), QString::fromLatin1(c.outcome));
    if (c.transcript) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->transcript, QString::fromUtf8(c.transcript));
    } else {
        EXPECT_FALSE(result);
    }
}
INSTANTIATE_TEST_SUITE_P(App, WhisperOfflineIntervals, ::testing::ValuesIn(kIntervalCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The tiling of the selected text by the token ranges and the timing gaps.
TEST(WhisperOfflineSelectedText, WordsOutsideEveryTokenAndGapAreAMismatch) {
    // Uses the ledger's own text and offsets, so the tiling starts from a request that fits
    // together.
    const WhisperOfflineFinalizeRequest frozen = frozenRequest();
    QList<CommittedToken> tokens;
    for (const auto &s : frozen.finalizeSnapshot().committedSegments()) tokens.append(s.tokens);
    // One turn for each token, all of one speaker and not joined, which makes five turns for five
    // tokens.
    TranscriptTurnList merged;
    for (const auto &t : tokens) merged.append(TranscriptTurn{0, QStringLiteral("Speaker 1"), t.text.trimmed(), t.start, t.end, false});
    // The unchanged input has to tile first; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(WhisperOfflineDiarizationRunner::selectedTextTurns(frozen, tokens, merged, false));

    // The same text with a word between two tokens that no token or gap covers.
    QList<WhisperTokenOffset> offsets = frozen.tokenOffsets();
    const QString text = frozen.selectedTranscript();
    // The new word goes in right behind the second token's range.
    const qint64 at = offsets[1].end;
    const QString widened = text.left(at) + QStringLiteral(" extra") + text.mid(at);
    // " extra" is six characters long, so every later range moves by 6. Without the shift those
    // ranges would point at the wrong text, and the refusal would not be due to the uncovered
    // word.
    for (qsizetype i = 2; i < offsets.size(); ++i) {
        offsets[i].start += 6;
        offsets[i].end += 6;
    }
    const WhisperOfflineFinalizeRequest changed(frozen.sampleSpans(), frozen.finalizeSnapshot(), widened, frozen.timingGaps(), offsets,
                                                widened, frozen.wavFrames());
    EXPECT_FALSE(WhisperOfflineDiarizationRunner::selectedTextTurns(changed, tokens, merged, false));
    // Whitespace between a range and its token's text is tolerated; another character is not.
    QList<CommittedToken> respaced = tokens;
    // The ledger's token is " one", so this differs from it in whitespace only.
    respaced[0].text = QStringLiteral("one ");
    EXPECT_TRUE(WhisperOfflineDiarizationRunner::selectedTextTurns(frozen, respaced, merged, false));
    respaced[0].text = QStringLiteral("once");
    EXPECT_FALSE(WhisperOfflineDiarizationRunner::selectedTextTurns(frozen, respaced, merged, false));
    // Every merged turn must be used.
    TranscriptTurnList extra = merged;
    // Six turns for five tokens: the repeated last one has no text left to cover.
    extra.append(merged.last());
    EXPECT_FALSE(WhisperOfflineDiarizationRunner::selectedTextTurns(frozen, tokens, extra, false));
}

}  // namespace
