// Speakers of an imported file transcribed by Whisper in chunks: the real FFmpeg makes the
// canonical WAV and its 60-second chunks, each chunk's timed decode is booked, and the offline
// separation over the scripted back end labels the assembled text; broken chunk sets, chunks out
// of order and a cancel during the separation end without labels and lose no text.
#include "features/speech/engines/whisper_import_diarization.h"

#include "core/files/ffmpeg_runner.h"
#include "runtime/clock.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/scripted_diarizer_backend.h"
#include "support/test_diarizer_models.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>

using namespace std::chrono_literals;

namespace {

// A mono 16-bit WAV of `seconds` at `rate`, a quiet tone.
QString writeInput(const QString &path, int rate, int seconds) {
    // Two bytes per sample, so 130 seconds at 8000 Hz make 2,080,000 bytes. The samples climb from
    // 0 to 980 in steps of 20 and start again every 50 samples.
    QByteArray pcm(rate * seconds * 2, '\0');
    for (int i = 0; i < rate * seconds; ++i) qToLittleEndian<qint16>(qint16((i % 50) * 20), pcm.data() + 2 * i);
    QByteArray h(44, '\0');
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 header bytes plus the
    // samples.
    qToLittleEndian<quint32>(quint32(36 + pcm.size()), h.data() + 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h.data() + 16);
    qToLittleEndian<quint16>(1, h.data() + 20);
    qToLittleEndian<quint16>(1, h.data() + 22);
    qToLittleEndian<quint32>(quint32(rate), h.data() + 24);
    // Byte rate and, below, the frame size follow from mono 16-bit audio at 2 bytes a frame; they
    // must change together with the channel count or sample width.
    qToLittleEndian<quint32>(quint32(rate * 2), h.data() + 28);
    qToLittleEndian<quint16>(2, h.data() + 32);
    qToLittleEndian<quint16>(16, h.data() + 34);
    std::memcpy(h.data() + 36, "data", 4);
    qToLittleEndian<quint32>(quint32(pcm.size()), h.data() + 40);
    QFile f(path);
    // EXPECT and not ASSERT, because a fatal gtest assertion needs a function returning void and
    // this one returns the path.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(h + pcm);
    return path;
}

// Times are seconds from the start of the decoded chunk, not of the whole recording.
WhisperTimedToken tok(const char *utf8, double start, double end) { return {QByteArray(utf8), start, end}; }

// A timed decode that answers `result` (and its text).
WhisperImportDiarization::TimedDecode timedAnswer(WhisperTimedResult result) {
    // The coroutine reads `result` through the closure and not from its own frame, so the returned
    // decode object has to stay alive until its task has finished.
    return [result](QByteArray, std::function<void(WhisperTimedResult)> onTimed) -> QCoro::Task<QString> {
        onTimed(result);
        co_return result.text;
    };
}
WhisperImportDiarization::PlainDecode plainAnswer(QString text) {
    return [text]() -> QCoro::Task<QString> { co_return text; };
}

// `tokens` must not be empty, since the segment runs from the first token's start to the last
// token's end. The token bytes joined together should spell `text`; otherwise the timings do not
// match the words.
WhisperTimedResult oneSegment(const char *text, std::vector<WhisperTimedToken> tokens) {
    WhisperTimedResult r;
    r.text = QString::fromUtf8(text);
    WhisperTimedSegment s{r.text, tokens.front().start, tokens.back().end, {}};
    for (const auto &t : tokens) s.tokens.append(t);
    r.segments = {s};
    return r;
}

// Shared set-up for the import tests: a virtual clock in place of the global one, a temporary
// folder, and model objects whose diarizer is driven by `script`. Tests create `import`
// themselves, after they have installed any FFmpeg runner of their own.
class WhisperImport : public ::testing::Test {
protected:
    void SetUp() override {
        // The global clock now points at a fixture member, so TearDown has to unset it before that
        // member is destroyed.
        Clock::setInstance(&clock);
        WhisperOfflineDiarizationModels::Environment env;
        const QString models = dir.filePath(QStringLiteral("models"));
        // The lambda copies the local path, which hides the member of the same name; that is why
        // the member is written `this->models` below.
        env.repository = [models] { return rozi::test::testDiarizerRepository(models); };
        // The seams get the address of `script`, so a test can still fill in segments or a hold
        // after SetUp and the back end will see them.
        env.diarizerSeams = rozi::test::scriptedDiarizerSeams(&script, std::vector<float>(16000, 0.1f));
        this->models = std::make_unique<WhisperOfflineDiarizationModels>(std::move(env));
        work = dir.filePath(QStringLiteral("work"));
        QDir().mkpath(work);
    }
    // `import` was built on a reference to `*models` and must go first. The runner and the clock
    // are global and are reset last, so nothing leaks into the next test.
    void TearDown() override {
        import.reset();
        models.reset();
        FfmpegRunner::setDefaultRunner(nullptr);
        Clock::setInstance(nullptr);
    }
    // Runs a task to its end and hands back its result. The virtual clock does not move by itself,
    // so each poll pushes it on by 1 ms; otherwise a wait on that clock would not elapse. An
    // exception from the task comes out of `result()`.
    template <typename T>
    T drive(QCoro::Task<T> task) {
        auto started = rozi::test::startTask(std::move(task));
        EXPECT_TRUE(rozi::test::spinUntil([&] {
            clock.advance(1ms);
            return started->done();
        }));
        return started->result();
    }

    // Members are destroyed in reverse order, so `import` goes before `models`, and `script` and
    // the folder outlive both. Keep that order when adding a member.
    VirtualClock clock;
    QTemporaryDir dir;
    QString work;
    rozi::test::DiarizerScript script;
    std::unique_ptr<WhisperOfflineDiarizationModels> models;
    std::unique_ptr<WhisperImportDiarization> import = nullptr;
};

TEST_F(WhisperImport, ChunksOfTheCanonicalWavAreLabelledOverTheAssembledText) {
    // The input has 8000 Hz on purpose: the frame count checked below is at 16000 Hz, which proves
    // that the audio was resampled and not just copied.
    const QString input = writeInput(dir.filePath(QStringLiteral("call.wav")), 8000, 130);
    import = std::make_unique<WhisperImportDiarization>(*models);
    const auto chunks = drive(import->prepareAndSplit(std::nullopt, input, work));
    ASSERT_TRUE(chunks);
    // 130 seconds split at 60 give chunks of 60, 60 and 10 seconds.
    ASSERT_EQ(chunks->size(), 3);
    EXPECT_EQ(import->totalFrames(), 130 * 16000);
    EXPECT_TRUE(QFile::exists(QDir(work).filePath(QStringLiteral("whisper_pcm.wav"))));

    // The plain answer is a marker: were the untimed decode used although the timed one succeeded,
    // "never" would turn up in the transcript checked below.
    drive(import->transcribeChunk(0, (*chunks)[0].second, timedAnswer(oneSegment(" one two", {tok(" one", 0.0, 1.0), tok(" two", 1.0, 2.0)})),
                                  plainAnswer(QStringLiteral("never"))));
    // Chunk 1 begins at 60 seconds, so " three" at 0 to 1 within the chunk lies at 60 to 61 in the
    // recording and " five" ends at 63.
    drive(import->transcribeChunk(
        1, (*chunks)[1].second,
        timedAnswer(oneSegment(" three four five", {tok(" three", 0.0, 1.0), tok(" four", 1.0, 2.0), tok(" five", 2.0, 3.0)})),
        plainAnswer(QStringLiteral("never"))));
    // The last chunk's timed decode fails; its plain text is kept as a timing gap.
    auto failing = [](QByteArray, std::function<void(WhisperTimedResult)>) -> QCoro::Task<QString> {
        throw std::runtime_error("decode failed");
        // Not reached, but the co_return makes the lambda a coroutine. Without it the call itself
        // would throw, before there is a task to await.
        co_return QString();
    };
    drive(import->transcribeChunk(2, (*chunks)[2].second, failing, plainAnswer(QStringLiteral("six"))));
    // A failed timed decode costs only that chunk its timings; the other chunks can still be
    // labelled.
    EXPECT_TRUE(import->acceptsTimedEvidence());

    // The separation works in recording time: speaker 0 covers the words of chunk 0, and speaker 1
    // covers 60 to 63, the words of chunk 1. Nothing covers the last chunk.
    script.segments = {{0.0, 2.0, 0}, {60.0, 63.0, 1}};
    script.embeddings = false;
    const auto result = drive(import->attempt());
    ASSERT_TRUE(result);
    // "six" has no timings and so gets no speaker heading, yet it stays in its place at the end as
    // a paragraph of its own.
    EXPECT_EQ(result->transcript, QStringLiteral("Speaker 1:\none two\n\nSpeaker 2:\nthree four five\n\nsix"));
    EXPECT_FALSE(result->foldOrder);

    // Disposing removes the canonical WAV and also the work folder itself, including the chunk
    // files in it.
    drive(import->dispose(work));
    EXPECT_FALSE(QFile::exists(QDir(work).filePath(QStringLiteral("whisper_pcm.wav"))));
    EXPECT_FALSE(QDir(work).exists());
}

TEST_F(WhisperImport, ChunkFilesCountByTheirNumber) {
    // The first three names count, and they are created in descending order to show the sorting.
    // The others fail on upper case, a letter after the digits, a ten-digit number and a trailing
    // extension.
    for (const char *name : {"chunk_2.wav", "chunk_01.wav", "chunk_0.wav", "CHUNK_3.WAV", "chunk_1a.wav", "chunk_1234567890.wav", "chunk_4.wav.tmp"}) {
        QFile f(QDir(work).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QDir().mkpath(QDir(work).filePath(QStringLiteral("chunk_5.wav")));  // a directory
    const auto chunks = WhisperImportDiarization::chunksIn(work);
    ASSERT_EQ(chunks.size(), 3);
    EXPECT_EQ(chunks[0].first, 0);
    EXPECT_EQ(chunks[1].first, 1);
    // A leading zero is accepted: the number is 1, while the path keeps the name as it is on disk.
    EXPECT_TRUE(chunks[1].second.endsWith(QStringLiteral("chunk_01.wav")));
    EXPECT_EQ(chunks[2].first, 2);
    // A folder that cannot be listed is an error and not an empty set, so a caller can tell it
    // from a split without chunks.
    EXPECT_THROW(WhisperImportDiarization::chunksIn(dir.filePath(QStringLiteral("missing"))), std::runtime_error);
}

// An FFmpeg whose split leaves the chunks 0, 1 and 3 (2 is missing).
class GappedSplit : public FfmpegRunner {
public:
    // Tells the two FFmpeg calls apart by their last argument, the output path: the split writes
    // to a `chunk_%d` pattern, any other call gets the canonical WAV.
    QCoro::Task<FfmpegExecutionResult> execute(QStringList arguments, std::shared_ptr<FfmpegRunGroup> group) override {
        const QString out = arguments.last();
        FfmpegExecutionResult result;
        result.returnCode = 0;
        if (out.contains(QStringLiteral("chunk_%d"))) {
            // Three one-second chunks match the three seconds of the canonical WAV, 48000 frames
            // each way, so the gap in the numbers is the sole fault.
            for (int n : {0, 1, 3}) writeInput(QString(out).replace(QStringLiteral("%d"), QString::number(n)), 16000, 1);
        } else {
            writeInput(out, 16000, 3);
        }
        co_return result;
    }
};

TEST_F(WhisperImport, ABrokenChunkSetGivesUpTheTimedPathAndLeavesNoChunks) {
    // The fake runner does not read its input, so `call.mp3` need not exist.
    FfmpegRunner::setDefaultRunner(std::make_shared<GappedSplit>());
    import = std::make_unique<WhisperImportDiarization>(*models);
    rozi::test::ScopedLogCapture logs;
    EXPECT_FALSE(drive(import->prepareAndSplit(std::nullopt, dir.filePath(QStringLiteral("call.mp3")), work)));
    EXPECT_EQ(import->invalidReason(), QStringLiteral("pcm_preparation_failed"));
    EXPECT_TRUE(logs->contains(QStringLiteral("[WhisperImport] PCM preparation vetoed labels; retaining untimed text path")));
    // The split did write files. They are deleted on failure, so a later listing of the folder
    // cannot pick up a broken set.
    EXPECT_TRUE(WhisperImportDiarization::chunksIn(work).isEmpty());
    // From then on chunks are transcribed without timings, and the attempt gives no labels.
    EXPECT_EQ(drive(import->transcribeChunk(0, QStringLiteral("/nowhere.wav"), timedAnswer(oneSegment(" no", {tok(" no", 0, 1)})),
                                            plainAnswer(QStringLiteral("plain words")))),
              QStringLiteral("plain words"));
    // Giving up the timed path does not make the attempt throw; it returns no result and logs the
    // reason recorded during preparation.
    EXPECT_FALSE(drive(import->attempt()));
    EXPECT_TRUE(logs->contains(QStringLiteral("[WhisperImport] outcome=invalid_timing reason=pcm_preparation_failed")));
}

// An FFmpeg whose canonical PCM lasts `seconds` and whose split leaves one-second chunks with these
// numbers; a negative number leaves that chunk with a header no WAV reader accepts.
class ScriptedSplit : public FfmpegRunner {
public:
    ScriptedSplit(int seconds, std::vector<int> chunks) : seconds_(seconds), chunks_(std::move(chunks)) {}
    QCoro::Task<FfmpegExecutionResult> execute(QStringList arguments, std::shared_ptr<FfmpegRunGroup>) override {
        const QString out = arguments.last();
        FfmpegExecutionResult result;
        result.returnCode = 0;
        if (!out.contains(QStringLiteral("chunk_%d"))) {
            writeInput(out, 16000, seconds_);
            co_return result;
        }
        // The sign is only a marker: -1 writes chunk_1 and then spoils it. Chunk 0 cannot be
        // spoiled this way, since 0 has no negative.
        for (int n : chunks_) {
            const QString path = QString(out).replace(QStringLiteral("%d"), QString::number(std::abs(n)));
            writeInput(path, 16000, 1);
            if (n < 0) {
                // ReadWrite keeps the contents, where WriteOnly would truncate the file. Only the
                // four bytes "RIFF" are replaced, so the size and the samples stay as they were.
                QFile f(path);
                EXPECT_TRUE(f.open(QIODevice::ReadWrite));
                f.write("JUNK");
            }
        }
        co_return result;
    }

private:
    int seconds_;
    std::vector<int> chunks_;
};

// One split and its expected outcome: `seconds` is the length of the canonical WAV, `chunks` the
// numbers given to ScriptedSplit, and `failure` the error text expected in the log.
struct CensusCase {
    const char *name;
    int seconds;
    std::vector<int> chunks;
    const char *failure;  // none: the chunks are taken
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one from WhisperImport.
class WhisperImportCensus : public WhisperImport, public ::testing::WithParamInterface<CensusCase> {};

TEST_P(WhisperImportCensus, EveryChunkMustBeTheNextNumberAndAWavAndTheirFramesMustAddUp) {
    const CensusCase &c = GetParam();
    FfmpegRunner::setDefaultRunner(std::make_shared<ScriptedSplit>(c.seconds, c.chunks));
    import = std::make_unique<WhisperImportDiarization>(*models);
    rozi::test::ScopedLogCapture logs;
    const auto chunks = drive(import->prepareAndSplit(std::nullopt, dir.filePath(QStringLiteral("call.mp3")), work));
    if (!c.failure) {
        ASSERT_TRUE(chunks);
        EXPECT_EQ(chunks->size(), qsizetype(c.chunks.size()));
        EXPECT_TRUE(import->acceptsTimedEvidence());
        return;
    }
    EXPECT_FALSE(chunks);
    // Numbering faults and frame faults share this one reason; the error text in the log is what
    // separates them.
    EXPECT_EQ(import->invalidReason(), QStringLiteral("pcm_preparation_failed"));
    EXPECT_TRUE(logs->contains(QStringLiteral("[WhisperImport] PCM preparation vetoed labels; retaining untimed text path")));
    // The warning carries the reason as the error text.
    EXPECT_TRUE(logs->lines.contains(QString::fromLatin1(c.failure))) << logs->lines.join('\n').toStdString();
    EXPECT_TRUE(WhisperImportDiarization::chunksIn(work).isEmpty());
}

// The numbering is checked before the frame sum. {1, 2, 3} adds up to three seconds but does not
// start at 0, while {0, 1} is well numbered and holds 32000 of 48000 frames. An empty set has no
// wrong number and so fails on the sum.
const CensusCase kCensusCases[] = {
    {"numbers_0_1_3", 3, {0, 1, 3}, "Invalid PCM chunk census"},
    {"no_chunk_0", 3, {1, 2, 3}, "Invalid PCM chunk census"},
    {"chunk_1_unreadable", 3, {0, -1, 2}, "Invalid PCM chunk census"},
    {"a_second_missing_at_the_end", 3, {0, 1}, "PCM split frame mismatch"},
    {"no_chunks", 3, {}, "PCM split frame mismatch"},
    {"complete", 3, {0, 1, 2}, nullptr},
};
// gtest allows only letters, digits and underscores in these names, so keep `name` free of spaces
// and hyphens.
INSTANTIATE_TEST_SUITE_P(Split, WhisperImportCensus, ::testing::ValuesIn(kCensusCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(WhisperImport, AChunkOutOfOrderKeepsBothTextsWithoutLabels) {
    const QString input = writeInput(dir.filePath(QStringLiteral("call.wav")), 16000, 130);
    import = std::make_unique<WhisperImportDiarization>(*models);
    const auto chunks = drive(import->prepareAndSplit(std::nullopt, input, work));
    ASSERT_TRUE(chunks);
    drive(import->transcribeChunk(0, (*chunks)[0].second, timedAnswer(oneSegment(" one", {tok(" one", 0, 1)})), plainAnswer({})));
    // Chunk 2 arrives where chunk 1 is due. The timed and the plain answer carry the same word, so
    // the text check holds whichever decode is used.
    drive(import->transcribeChunk(2, (*chunks)[2].second, timedAnswer(oneSegment(" three", {tok(" three", 0, 1)})), plainAnswer(QStringLiteral("three"))));
    drive(import->transcribeChunk(1, (*chunks)[1].second, timedAnswer(oneSegment(" two", {tok(" two", 0, 1)})), plainAnswer(QStringLiteral("two"))));
    EXPECT_EQ(import->invalidReason(), QStringLiteral("missing_or_reordered_chunk"));
    EXPECT_TRUE(import->selectedText().contains(QStringLiteral("three")));
    EXPECT_TRUE(import->selectedText().contains(QStringLiteral("two")));
    EXPECT_FALSE(drive(import->attempt()));
    // The attempt stops before the separation starts, so the back end has processed nothing.
    EXPECT_EQ(script.processed.load(), 0);
}

TEST_F(WhisperImport, ATimedResultReportedTwiceIsNotTrusted) {
    const QString input = writeInput(dir.filePath(QStringLiteral("call.wav")), 16000, 5);
    import = std::make_unique<WhisperImportDiarization>(*models);
    const auto chunks = drive(import->prepareAndSplit(std::nullopt, input, work));
    ASSERT_TRUE(chunks);
    const WhisperTimedResult once = oneSegment(" one", {tok(" one", 0, 1)});
    // Reports the same result twice within one decode; even an identical repeat counts as a
    // duplicate.
    auto twice = [once](QByteArray, std::function<void(WhisperTimedResult)> onTimed) -> QCoro::Task<QString> {
        onTimed(once);
        onTimed(once);
        co_return once.text;
    };
    // The caller still gets the chunk's text; only the labels are lost.
    EXPECT_EQ(drive(import->transcribeChunk(0, (*chunks)[0].second, twice, plainAnswer({}))), once.text);
    EXPECT_EQ(import->invalidReason(), QStringLiteral("duplicate_chunk_receipt"));
    EXPECT_TRUE(import->selectedText().contains(QStringLiteral("one")));
}

TEST_F(WhisperImport, ACancelDuringTheSeparationFailsTheAttemptAndDisposeWaitsForIt) {
    const QString input = writeInput(dir.filePath(QStringLiteral("call.wav")), 16000, 5);
    import = std::make_unique<WhisperImportDiarization>(*models);
    const auto chunks = drive(import->prepareAndSplit(std::nullopt, input, work));
    ASSERT_TRUE(chunks);
    drive(import->transcribeChunk(0, (*chunks)[0].second, timedAnswer(oneSegment(" one two", {tok(" one", 0, 1), tok(" two", 1, 2)})),
                                  plainAnswer({})));
    script.segments = {{0.0, 5.0, 0}};
    std::promise<void> gate;
    // The back end waits on this future, which keeps the separation running until the test opens
    // the gate.
    script.hold = gate.get_future().share();
    auto attempt = rozi::test::startTask(import->attempt());
    // Waits until the back end has really begun; an earlier cancel would test a different path.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return script.processed.load() == 1; }));
    import->cancel();
    // The gate is still closed here, so the attempt must end on the cancel alone, without waiting
    // for the back end.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return attempt->done(); }));
    EXPECT_THROW(attempt->result(), WhisperImportCancelledException);

    auto disposing = rozi::test::startTask(import->dispose(work));
    rozi::test::processEventsFor(50ms);  // room for a wrong early end
    // The held separation is still running, so dispose may not finish, and the WAV must stay on
    // disk until that work is over.
    EXPECT_FALSE(disposing->done());
    EXPECT_TRUE(QFile::exists(QDir(work).filePath(QStringLiteral("whisper_pcm.wav"))));
    gate.set_value();
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock.advance(1ms);
        return disposing->done();
    }));
    EXPECT_FALSE(QFile::exists(QDir(work).filePath(QStringLiteral("whisper_pcm.wav"))));
}

}  // namespace
