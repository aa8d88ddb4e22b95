// The audio and video file import end to end below its dialog: the dialog's view model starts the
// run through the one import gate, the import service probes the file with the real FFmpeg and
// transcribes it in a temporary folder of its own (on the device by a scripted Whisper decode over
// the real chunking, with the speakers separated by the scripted diarizer, or through a scripted
// cloud route), then stores the row and runs the finalization. Refused and unreadable files,
// failures, a cancel and a sign-out store nothing and leave no temporary files.
#include "features/import/audio_file_transcriber.h"
#include "features/speech/engines/whisper_import_separation.h"
#include "features/speech/engines/whisper_offline_diarization_runner.h"
#include "features/import/import_progress_tile_model.h"
#include "features/import/media_import_ports.h"
#include "features/live_session/session_controller.h"
#include "features/cloud/account_cloud.h"
#include "shell/session_controller_wiring.h"
#include "features/sessions/audio_import_dialog_state.h"

#include "app/features/history/session_history_fixture.h"
#include "app/features/speech/cloud/stt_test_support.h"
#include "core/config/deployment_config.h"
#include "fake_stt_batch_server.h"
#include "features/speech/cloud/providers/deepgram_provider.h"
#include "features/speech/cloud/secure_web_socket.h"
#include "runtime/async_event.h"
#include "support/test_certificate.h"
#include "runtime/clock.h"
#include "runtime/service_registry.h"
#include "support/run_task.h"
#include "support/scripted_diarizer_backend.h"
#include "support/test_diarizer_models.h"
#include "support/transcript_import_twin.h"
#include "support/audio_import_neighbours_twin.h"
#include "support/audio_import_starts_twin.h"
#include "audio_file_engines_twin.h"
#include "import_run_neighbours_twin.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// Takes the value by copy into the coroutine's own frame, so a caller may pass a temporary.
template <typename T>
QCoro::Task<T> ready(T value) {
    co_return value;
}
QCoro::Task<void> settled() { co_return; }
// Holds its own share of the event, which keeps it alive while the coroutine is suspended even if
// the test lets go of its pointer.
QCoro::Task<QString> answerWhenOpened(std::shared_ptr<AsyncEvent> gate, QString text) {
    co_await *gate;
    co_return text;
}
// Plays another import that occupies the gate until its event is set, and then ends without an
// outcome to announce.
QCoro::Task<std::optional<ImportRunOutcome>> waitForOther(std::shared_ptr<AsyncEvent> gate) {
    co_await *gate;
    co_return std::nullopt;
}
// Fails the way a provider would, with a technical message. The failure case for the cloud route
// expects a general text in its place.
QCoro::Task<QStringList> failingCloud() {
    throw std::runtime_error("Deepgram batch request failed (401)");
    co_return QStringList();
}

// A mono 16-bit WAV of `seconds` at `rate`, a quiet tone.
QString writeWav(const QString &path, int rate, int seconds) {
    // Two bytes a sample: five seconds at 8000 Hz make 80,000 bytes.
    QByteArray pcm(rate * seconds * 2, '\0');
    // A sawtooth that climbs from 0 to 980 in steps of 20 and starts again every 50 samples.
    for (int i = 0; i < rate * seconds; ++i) qToLittleEndian<qint16>(qint16((i % 50) * 20), pcm.data() + 2 * i);
    QByteArray h(44, '\0');
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file, so it is the 44-byte header less 8,
    // plus the samples: 80,036 for 80,000 bytes of sound.
    qToLittleEndian<quint32>(quint32(36 + pcm.size()), h.data() + 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    // The format block is 16 bytes long and describes plain PCM with one channel. The byte rate is
    // the sample rate times 2, one sample frame takes 2 bytes, and a sample has 16 bits.
    qToLittleEndian<quint32>(16, h.data() + 16);
    qToLittleEndian<quint16>(1, h.data() + 20);
    qToLittleEndian<quint16>(1, h.data() + 22);
    qToLittleEndian<quint32>(quint32(rate), h.data() + 24);
    qToLittleEndian<quint32>(quint32(rate * 2), h.data() + 28);
    qToLittleEndian<quint16>(2, h.data() + 32);
    qToLittleEndian<quint16>(16, h.data() + 34);
    std::memcpy(h.data() + 36, "data", 4);
    qToLittleEndian<quint32>(quint32(pcm.size()), h.data() + 40);
    QFile f(path);
    // An ASSERT would need a function that returns void, so a file that cannot be opened is
    // reported here and the path is still returned.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(h + pcm);
    return path;
}

WhisperTimedToken tok(const char *utf8, double start, double end) { return {QByteArray(utf8), start, end}; }

// "one two" over 0-2 s and "three four five" over 2-5 s, with timed tokens.
WhisperTimedResult twoSentences() {
    WhisperTimedResult r;
    // The words keep the leading space that Whisper's tokens carry, so the token texts of a
    // segment join into its text, and the two segments join into the whole.
    r.text = QStringLiteral(" one two three four five");
    WhisperTimedSegment first{QStringLiteral(" one two"), 0.0, 2.0, {}};
    first.tokens = {tok(" one", 0.0, 1.0), tok(" two", 1.0, 2.0)};
    WhisperTimedSegment second{QStringLiteral(" three four five"), 2.0, 5.0, {}};
    second.tokens = {tok(" three", 2.0, 3.0), tok(" four", 3.0, 4.0), tok(" five", 4.0, 5.0)};
    r.segments = {first, second};
    return r;
}

// FFmpeg's reading of a file's length, or the answer a test sets in its place (a length FFmpeg
// would take hours of media to report).
struct ScriptedMediaLength final : MediaLengthProbe {
    std::optional<FfmpegProbeResult> probeAnswer;
    // The outer optional tells whether the test scripted the scan at all, and the inner one is the
    // scan's own answer, which may be that no length was found.
    std::optional<std::optional<qint64>> scanAnswer;
    QCoro::Task<FfmpegProbeResult> probe(QString path, std::shared_ptr<FfmpegRunGroup> runs) const override {
        if (probeAnswer) return ready(*probeAnswer);
        // With no scripted answer the real FFmpeg probe runs, so most cases here read a real file.
        return MediaLengthProbe::ffmpeg().probe(std::move(path), std::move(runs));
    }
    QCoro::Task<std::optional<qint64>> scanAudioLength(QString path, std::shared_ptr<FfmpegRunGroup> runs) const override {
        if (scanAnswer) return ready(*scanAnswer);
        return MediaLengthProbe::ffmpeg().scanAudioLength(std::move(path), std::move(runs));
    }
};

struct Toast {
    QString kind;
    QString title;
    QString text;
};

// Wires the real coordinator, import service and progress tile to scripted neighbours. The
// callbacks capture the fixture and read its fields when they are called, so a test can change the
// user, the route or the models after SetUp, and even in the middle of an import. What the
// neighbours were asked for gathers in the recording fields at the end of the class.
class AudioFileImport : public ::testing::Test {
public:
    void SetUp() override {
        // The virtual clock is installed before anything is built that might read the time.
        Clock::setInstance(&clock);
        WhisperOfflineDiarizationModels::Environment models;
        const QString modelsDir = dir.filePath(QStringLiteral("models"));
        models.repository = [modelsDir] { return rozi::test::testDiarizerRepository(modelsDir); };
        models.diarizerSeams = rozi::test::scriptedDiarizerSeams(&script, std::vector<float>(16000, 0.1f));
        diarizationModels = std::make_unique<WhisperOfflineDiarizationModels>(std::move(models));
        workRoot = dir.filePath(QStringLiteral("tmp"));
        timed = twoSentences();
        // Start, end and speaker of each stretch. They match the times of the two sentences: the
        // words up to 2.0 s fall to speaker 0 and those from 2.0 to 5.0 s to speaker 1. The
        // transcript numbers the speakers from one.
        script.segments = {{0.0, 2.0, 0}, {2.0, 5.5, 1}};
        script.embeddings = false;

        ImportRunNeighboursTwin::Script actions;
        // The toasts of the gate and those of the dialog go into one list, so a count of one also
        // shows that the other side stayed silent.
        actions.successToast = [this](const ImportRunOutcome &o) { toasts.push_back({"success", o.title, o.description.value_or(QString())}); };
        actions.warningToast = [this](const ImportRunOutcome &o) { toasts.push_back({"warning", o.title, o.description.value_or(QString())}); };
        actions.errorToast = [this](const QString &title, const QString &text) { toasts.push_back({"error", title, text}); };
        actions.isLiveSessionActive = [this] { return liveSession; };
        coordinator = std::make_unique<ImportRunCoordinator>(actions);
        service = std::make_unique<AudioImportService>(serviceEnvironment(), media);
        // The tile keeps plain pointers to the coordinator and the service, which sets the order
        // of teardown.
        tile = std::make_unique<ImportProgressTileModel>(coordinator.get(), service.get());
        // Notes a status while the tile is shown and skips a repeat of the last one, so many
        // progress changes under one text leave a single entry.
        QObject::connect(tile.get(), &ImportProgressTileModel::changed, [this] {
            if (tile->shown() && (tileStatuses.isEmpty() || tileStatuses.last() != tile->status())) tileStatuses << tile->status();
        });
    }
    void TearDown() override {
        // The other import still waits on its event here. It is let go and the gate has to become
        // idle before the coordinator is destroyed, or a suspended run would be left behind.
        if (otherRun) {
            otherRun->set();
            EXPECT_TRUE(rozi::test::spinUntil([&] { return !coordinator->isExecuting(); }));
        }
        // Taken down against the order of use: the tile points to the service and the coordinator,
        // and the separations were built on the models. The clock is given up last, when nothing
        // here can ask for the time any more.
        tile.reset();
        service.reset();
        coordinator.reset();
        separations.reset();
        diarizationModels.reset();
        Clock::setInstance(nullptr);
    }

    // The on-device engine and the cloud route as the transcriber sees them. It is made anew for
    // each transcription, while its counters live in the fixture.
    AudioFileEnginesTwin::Script transcriberEnvironment() {
        AudioFileEnginesTwin::Script e;
        e.usesCloud = [this] { return cloud; };
        e.cloudTranscribe = [this](QString input, QString work, std::function<void(double)> onProgress) {
            // Recorded before the route is chosen, so the path is known for a failing cloud too.
            cloudInputs << input;
            EXPECT_TRUE(QDir(work).exists()) << "the provider gets a folder of its own";
            // A real provider takes precedence over the scripted answer. With neither set, the
            // cloud route fails.
            if (deepgram) return deepgram->transcribeFileBatch(std::move(onProgress), std::move(input), std::move(work));
            if (!cloudAnswer) return failingCloud();
            if (onProgress) onProgress(1.0);
            return ready(*cloudAnswer);
        };
        // Counted so that the tests can demand as many releases as preparations, also after a
        // failure or a cancel.
        e.whisper.prepare = [this] {
            ++prepared;
            return settled();
        };
        e.whisper.decode = [this](QByteArray pcm, std::function<void(WhisperTimedResult)> onTimed) {
            ++decodes;
            decodedBytes += pcm.size();
            // With a gate the decode stays open until the test sets it, and then gives the text
            // without a timed result. The count was raised before, so a test can wait for one
            // decode and know that it is under way.
            if (gate) return answerWhenOpened(gate, timed.text);
            // The timed result is delivered before the text is returned, so the segments are there
            // when the awaiting code goes on.
            if (onTimed) onTimed(timed);
            return ready(timed.text);
        };
        e.whisper.readPcm = [](QString path) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            // Skips the 44 header bytes and leaves bare samples. The first test checks the exact
            // byte count, which would be 44 too high with the header left in.
            return f.readAll().mid(44);
        };
        e.whisper.release = [this] {
            ++released;
            return settled();
        };
        return e;
    }

    AudioImportNeighboursTwin::Script serviceEnvironment() {
        AudioImportNeighboursTwin::Script e;
        // Asked afresh at every call: a test signs the user out by changing the field, and the
        // import notices when it compares the users.
        e.currentUid = [this] { return uid; };
        e.newCloudId = [](QString) { return QStringLiteral("cloud-1"); };
        // The row is recorded in either case. Without a real store its id is the number of rows so
        // far, so the first one gets id 1, which the label note has to name.
        e.insertSessionRow = [this](Json row) -> QCoro::Task<qint64> {
            rows.push_back(row);
            if (sessionStore) return sessionStore->store->insertImportedSession(std::move(row));
            return ready<qint64>(qint64(rows.size()));
        };
        e.finalize = [this](ImportFinalization f) {
            finalized.push_back(f);
            return settled();
        };
        e.transcribeFile = [this](AudioFileTranscriptionJob job) {
            // The models of the moment: a case may replace them before it imports.
            separations = std::make_unique<WhisperImportSeparations>(*diarizationModels);
            // The separations are handed over by reference and the transcription outlives this
            // call, so the fixture owns them and not this function.
            return AudioFileTranscriber::transcribe(transcriberEnvironment(), *separations, std::move(job));
        };
        e.isCloudSyncEnabled = [this] { return cloudSync; };
        e.uploadCloudDocument = [this](qint64, QString) {
            // Records who is signed in at the moment of the call and not an argument, which is how
            // the sign-out test sees that the upload was asked for in time.
            uploadsAskedAs << uid;
            return settled();
        };
        // The note is recorded first, then the hook runs, then the failure is thrown, so even a
        // note that fails appears in the list.
        e.noteWhisperLabelAvailability = [this](qint64 localId, bool unavailable) -> QCoro::Task<void> {
            labelNotes.push_back({localId, unavailable});
            if (duringLabelNote) duringLabelNote();
            if (labelNoteFails) throw std::runtime_error("the preferences cannot be written");
            co_return;
        };
        e.workRoot = [this] { return workRoot; };
        return e;
    }

    // What the dialog needs: the import service, its toasts, the gate and the user. The service
    // and the gate are looked up when asked for, so a service replaced by a test is the one that
    // is used.
    AudioImportDialogState::Environment dialogEnvironment() {
        rozi::test::TranscriptImportTwin selection;
        selection.imports = [this] { return service.get(); };
        selection.warningToast = [this](QString title, QString text) { toasts.push_back({"warning", title, text}); };
        selection.errorToast = [this](QString title, QString text) { toasts.push_back({"error", title, text}); };
        rozi::test::AudioImportStartsTwin::Script starts;
        starts.coordinator = [this] { return coordinator.get(); };
        starts.currentUid = [this] { return uid; };
        AudioImportDialogState::Environment e;
        e.selection = selection;
        e.starts = starts;
        return e;
    }

    // Opens the dialog on `path`, starts the import and waits for the gate to settle.
    bool importThroughTheDialog(const QString &path) {
        AudioImportDialogState state(dialogEnvironment());
        // False when the dialog would not open the file or refused to start. In that case no run
        // exists to wait for.
        if (!state.open(path) || !state.confirm()) return false;
        EXPECT_TRUE(rozi::test::spinUntil([&] {
            // Delays on the virtual clock pass only as it is advanced, so every poll moves it by a
            // millisecond. Without this a step that waits on the clock would never end.
            clock.advance(1ms);
            return !coordinator->isExecuting();
        }));
        return true;
    }
    // Hidden entries count as left over too, while the folder's own "." and ".." are left out, or
    // no folder would ever be empty.
    bool tempFilesLeft() const { return !QDir(workRoot).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

    VirtualClock clock;
    QTemporaryDir dir;
    QString workRoot;
    QString uid = QStringLiteral("u1");
    bool liveSession = false;
    bool cloud = false;
    // Unset means that the cloud route fails, which differs from an answer with an empty list.
    std::optional<QStringList> cloudAnswer;
    // Not owned: the test keeps its provider alive for as long as the import runs.
    DeepgramProvider *deepgram = nullptr;
    ScriptedMediaLength media;
    WhisperTimedResult timed;
    std::shared_ptr<AsyncEvent> gate;
    std::shared_ptr<AsyncEvent> otherRun;
    rozi::test::DiarizerScript script;
    std::unique_ptr<WhisperOfflineDiarizationModels> diarizationModels;
    std::unique_ptr<WhisperImportSeparations> separations;
    std::unique_ptr<ImportRunCoordinator> coordinator;
    std::unique_ptr<AudioImportService> service;
    std::unique_ptr<ImportProgressTileModel> tile;

    int prepared = 0, released = 0, decodes = 0;
    qint64 decodedBytes = 0;
    QStringList cloudInputs;
    QStringList tileStatuses;
    std::vector<Json> rows;
    // The real session store on a temporary database, when a test stores the rows there.
    rozi::test::StoreFixture *sessionStore = nullptr;
    std::vector<ImportFinalization> finalized;
    std::vector<Toast> toasts;
    std::vector<std::pair<qint64, bool>> labelNotes;
    bool labelNoteFails = false;
    // Runs in the middle of writing the label note, the moment at which a test can change the user
    // between two steps of one import.
    std::function<void()> duringLabelNote;
    bool cloudSync = false;
    // The signed-in user each cloud upload was asked under.
    QStringList uploadsAskedAs;
};

TEST_F(AudioFileImport, AFileTranscribedOnTheDeviceBecomesASessionWithItsSpeakers) {
    // Recorded at 8 kHz on purpose: a decode fed with the source as it is would get half the bytes
    // expected below.
    const QString file = writeWav(dir.filePath(QStringLiteral("call.wav")), 8000, 5);
    ASSERT_TRUE(importThroughTheDialog(file));

    ASSERT_EQ(rows.size(), 1u);
    const Json &row = rows[0];
    EXPECT_EQ(row["title"], "call") << "named after the file without its extension";
    EXPECT_EQ(row["transcript"], "Speaker 1:\none two\n\nSpeaker 2:\nthree four five");
    EXPECT_EQ(row["duration"], 1) << "five seconds round up to a minute";
    EXPECT_EQ(row["user_id"], "u1");
    EXPECT_EQ(row["firestore_id"], "cloud-1");
    ASSERT_EQ(finalized.size(), 1u);
    EXPECT_EQ(finalized[0].originalFilename.value_or(QString()), QStringLiteral("call"));
    // The finalization has to work on the very text that was stored, speaker labels included.
    EXPECT_EQ(finalized[0].transcript, QString::fromStdString(row["transcript"].get<std::string>()));

    // The decode got the canonical 16 kHz mono audio: five seconds of it, in one chunk.
    EXPECT_EQ(decodes, 1);
    // 160,000 bytes, against 80,000 bytes of samples in the source file.
    EXPECT_EQ(decodedBytes, 5 * 16000 * 2);
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(cloudInputs.isEmpty());

    ASSERT_FALSE(tileStatuses.isEmpty());
    EXPECT_EQ(tileStatuses.first(), QStringLiteral("Processing..."));
    EXPECT_TRUE(tileStatuses.contains(QStringLiteral("Transcribing audio..."))) << tileStatuses.join(" | ").toStdString();
    EXPECT_EQ(service->progressStatus(), QStringLiteral("Import complete"));
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].kind, "success");
    EXPECT_EQ(toasts[0].title, QStringLiteral("Import complete"));
    EXPECT_EQ(toasts[0].text, QStringLiteral("call.wav"));
    EXPECT_FALSE(tempFilesLeft());
    EXPECT_FALSE(service->isImportRunning());
}

// A recording written as a stream (a browser's WebM) carries no length in its header: FFmpeg
// reads "Duration: N/A" but lists its audio, so it is imported, its length read from its packets.
TEST_F(AudioFileImport, AStreamedRecordingWithoutALengthInItsHeaderIsImported) {
    // Five seconds over a minute, enough to show both the rounding up of the duration and a second
    // chunk.
    const QString wav = writeWav(dir.filePath(QStringLiteral("source.wav")), 8000, 65);
    const QString webm = dir.filePath(QStringLiteral("voice note.webm"));
    // The live option makes the WebM writer treat its output as a stream, so it does not go back
    // to fill in a duration.
    const FfmpegExecutionResult made = rozi::test::runTask(runFfmpeg(
        {QStringLiteral("-i"), wav, QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-live"), QStringLiteral("1"),
         QStringLiteral("-y"), webm}));
    ASSERT_TRUE(made.succeeded()) << made.diagnostics().toStdString();
    const FfmpegProbeResult probe = rozi::test::runTask(probeFfmpegMedia(webm));
    // Checks the premise: if FFmpeg found a length here, the rest would pass without ever reading
    // the packets.
    ASSERT_FALSE(probe.durationUs) << "the fixture has no length in its header";

    ASSERT_TRUE(importThroughTheDialog(webm));
    ASSERT_EQ(rows.size(), 1u) << (toasts.empty() ? std::string() : toasts[0].text.toStdString());
    EXPECT_EQ(rows[0]["title"], "voice note");
    const QString transcript = QString::fromStdString(rows[0]["transcript"].get<std::string>());
    // The scripted decode answers both chunks with the same two sentences, so the test looks for
    // the words and the ending and leaves the text at the seam open.
    EXPECT_TRUE(transcript.contains(QStringLiteral("one two")) && transcript.endsWith(QStringLiteral("three four five")))
        << transcript.toStdString();
    EXPECT_EQ(rows[0]["duration"], 2) << "65 seconds round up to two minutes";
    EXPECT_EQ(decodes, 2) << "two chunks of the canonical audio";
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].kind, "success");
    EXPECT_FALSE(tempFilesLeft());
}

TEST_F(AudioFileImport, ACloudProviderTranscribesTheOriginalFileWithoutTheDeviceEngine) {
    cloud = true;
    // Spaces around the answer show that the stored text is trimmed.
    cloudAnswer = QStringList{QStringLiteral("  hello from the cloud ")};
    const QString file = writeWav(dir.filePath(QStringLiteral("Team Sync.mp3.wav")), 16000, 2);
    ASSERT_TRUE(importThroughTheDialog(file));

    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["title"], "Team Sync.mp3") << "only the last extension goes";
    EXPECT_EQ(rows[0]["transcript"], "hello from the cloud");
    // The provider gets the user's own file by its absolute path, not a converted copy from the
    // work folder.
    EXPECT_EQ(cloudInputs, QStringList{QFileInfo(file).absoluteFilePath()});
    // A cloud import must not touch the on-device engine, not even to prepare it.
    EXPECT_EQ(prepared, 0);
    EXPECT_EQ(decodes, 0);
    EXPECT_TRUE(labelNotes.empty()) << "a cloud text is not the on-device separation's to judge";
    EXPECT_FALSE(tempFilesLeft());
}

// Whether the on-device separation labelled the text is noted for the stored row, as for a
// recorded session; a note that cannot be written does not fail the import.
struct LabelNoteCase {
    const char *name;
    bool modelsInstalled;
    bool noteFails;
    const char *transcript;
    bool unavailable;
};

void PrintTo(const LabelNoteCase &c, std::ostream *os) { *os << c.name; }

class AudioFileImportLabelNote : public AudioFileImport, public ::testing::WithParamInterface<LabelNoteCase> {};

TEST_P(AudioFileImportLabelNote, RecordsWhetherTheSpeakersWereSeparated) {
    const LabelNoteCase &c = GetParam();
    // The models can be replaced after SetUp because the separations are built from them when the
    // transcription starts.
    if (!c.modelsInstalled) {
        WhisperOfflineDiarizationModels::Environment models;
        const QString modelsDir = dir.filePath(QStringLiteral("absent-models"));
        // The false makes a repository without its model files, so the separation has nothing to
        // run with and the text stays unlabelled.
        models.repository = [modelsDir] { return rozi::test::testDiarizerRepository(modelsDir, false); };
        models.diarizerSeams = rozi::test::scriptedDiarizerSeams(&script, std::vector<float>(16000, 0.1f));
        diarizationModels = std::make_unique<WhisperOfflineDiarizationModels>(std::move(models));
    }
    labelNoteFails = c.noteFails;
    const QString file = writeWav(dir.filePath(QStringLiteral("call.wav")), 8000, 5);
    ASSERT_TRUE(importThroughTheDialog(file));

    ASSERT_EQ(rows.size(), 1u);
    // The unlabelled text is Whisper's as formatted (a trailing space included).
    EXPECT_EQ(QString::fromStdString(rows[0]["transcript"].get<std::string>()).trimmed(), QString::fromUtf8(c.transcript));
    ASSERT_EQ(labelNotes.size(), 1u);
    // Row ids count from 1 here, and this is the first row stored.
    EXPECT_EQ(labelNotes[0].first, 1) << "the note names the stored row";
    EXPECT_EQ(labelNotes[0].second, c.unavailable);
    EXPECT_EQ(finalized.size(), 1u);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].kind, "success");
}

// The last row joins missing models with a note that fails to be written. The attempt is still
// recorded and the import still ends in success.
const LabelNoteCase kLabelNotes[] = {
    {"separated", true, false, "Speaker 1:\none two\n\nSpeaker 2:\nthree four five", false},
    {"models_missing", false, false, "one two three four five", true},
    {"note_cannot_be_written", false, true, "one two three four five", true},
};

INSTANTIATE_TEST_SUITE_P(AudioFileImport, AudioFileImportLabelNote, ::testing::ValuesIn(kLabelNotes),
                         [](const auto &info) { return std::string(info.param.name); });

// The upload of the stored row is asked for as the importing user, before the note's wait, in
// which a sign-out would otherwise leave the row without its cloud document.
TEST_F(AudioFileImport, ASignOutWhileTheLabelNoteIsWrittenKeepsTheRowsUpload) {
    cloudSync = true;
    // The user changes while the note is being written, after the row is stored and before the
    // finalization.
    duringLabelNote = [this] { uid = QStringLiteral("u2"); };
    const QString file = writeWav(dir.filePath(QStringLiteral("call.wav")), 8000, 5);
    ASSERT_TRUE(importThroughTheDialog(file));

    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(labelNotes.size(), 1u);
    // The list holds the user at the time of asking. An upload asked for after the note would show
    // "u2" here or be missing.
    EXPECT_EQ(uploadsAskedAs, QStringList{QStringLiteral("u1")});
    EXPECT_TRUE(finalized.empty()) << "the import ends with the sign-out";
}

// FFmpeg slowed to the audio's own pace for the canonical conversion, so that a cancel meets the
// conversion still running.
class RealTimeConversionRunner : public FfmpegRunner {
public:
    QCoro::Task<FfmpegExecutionResult> execute(QStringList arguments, std::shared_ptr<FfmpegRunGroup> group) override {
        // The conversion to canonical audio writes 16-bit PCM without the segment option. Other
        // runs keep their speed, or the test would also wait for steps it does not look at.
        if (arguments.contains(QStringLiteral("pcm_s16le")) && !arguments.contains(QStringLiteral("segment"))) {
            // An FFmpeg input option applies to the input named after it, so -re has to stand
            // before -i.
            arguments.insert(arguments.indexOf(QStringLiteral("-i")), QStringLiteral("-re"));
            ++slowed;
        }
        co_return co_await FfmpegRunner::execute(std::move(arguments), std::move(group));
    }
    int slowed = 0;
};

// Writes the result through a pointer, so the test can poll for the end without blocking. The
// pointed-to optional has to outlive the run.
QCoro::Task<void> runInto(QStringList arguments, std::shared_ptr<FfmpegRunGroup> group, std::optional<FfmpegExecutionResult> *result) {
    *result = co_await runFfmpeg(std::move(arguments), std::move(group));
}

// A cancel stops the conversion under way instead of waiting for its end: two minutes of audio
// converted at their own pace would outlast the wait below. It stops the import's own runs only:
// another feature's run reading the same file goes on.
TEST_F(AudioFileImport, ACancelStopsTheConversionUnderWay) {
    auto runner = std::make_shared<RealTimeConversionRunner>();
    FfmpegRunner::setDefaultRunner(runner);
    // Restores the default runner from a destructor, so an ASSERT that leaves the test early does
    // not slow the conversions of later tests.
    struct Restore {
        ~Restore() { FfmpegRunner::setDefaultRunner(nullptr); }
    } restore;
    const QString file = writeWav(dir.filePath(QStringLiteral("long call.wav")), 8000, 120);
    AudioImportDialogState state(dialogEnvironment());
    ASSERT_TRUE(state.open(file));
    ASSERT_TRUE(state.confirm());
    auto converting = [&] {
        for (QDirIterator it(workRoot, {QStringLiteral("whisper_pcm.wav")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            it.next();
            // More than the 44 header bytes means that samples are being written: the conversion
            // has started, and at real-time pace it is far from finished.
            if (it.fileInfo().size() > 44) return true;
        }
        return false;
    };
    ASSERT_TRUE(rozi::test::spinUntil(converting));
    ASSERT_EQ(runner->slowed, 1);
    // A separate group for the outside run. Stopping the import's group must not reach it,
    // although both read the same file.
    auto elsewhere = std::make_shared<FfmpegRunGroup>();
    std::optional<FfmpegExecutionResult> readingTheSameFile;
    QCoro::Task<void> reading = runInto({QStringLiteral("-hide_banner"), QStringLiteral("-re"), QStringLiteral("-i"), file,
                                         QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                                        elsewhere, &readingTheSameFile);

    tile->cancel();
    // Waits for both: the gate can be idle while the service is still ending its step, and the
    // checks on the work folder need the service to be finished.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock.advance(1ms);
        return !coordinator->isExecuting() && !service->isImportRunning();
    }));
    EXPECT_FALSE(readingTheSameFile.has_value()) << "a run the import did not start goes on";
    // Ends the outside run, then waits for its result, so that no FFmpeg process goes on and
    // nothing writes into a local that has gone.
    elsewhere->stop();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return readingTheSameFile.has_value(); }));
    EXPECT_EQ(decodes, 0);
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(toasts.empty()) << "a cancel is no failure";
    EXPECT_FALSE(coordinator->tileVisible());
    EXPECT_EQ(prepared, released);
    EXPECT_FALSE(tempFilesLeft());
}

// The Deepgram route for real: its loopback batch fake receives the file converted to 16 kHz mono,
// and its answer becomes the transcript of the session row stored under the file's name, after
// the tile showed "Processing...".
TEST_F(AudioFileImport, ADeepgramImportUploadsTheFileAs16kHzMono) {
    rozi::test::StoreFixture history;
    // The store opens for the same user as the import, whose id is then read back from the stored
    // row.
    history.account->uid = uid;
    history.open();
    sessionStore = &history;
    const std::optional<rozi::test::TestCertificate> cert = rozi::test::makeTestCertificate();
    ASSERT_TRUE(cert);
    FakeSttBatchServer fake(cert->certificate, cert->key);
    DeploymentConfig config = DeploymentConfig::builtIn();
    // The provider is pointed at the local server before it is created, and the server's own
    // certificate is accepted for the encrypted connection.
    config.deepgramApiBase = fake.baseUrl();
    DeploymentConfig::setCurrent(config);
    SecureWebSocket::setExtraCaCertificates({cert->certificate});
    // Both settings are global to the process. They are undone even when an ASSERT ends the test
    // early.
    struct Restore {
        ~Restore() {
            SecureWebSocket::setExtraCaCertificates({});
            DeploymentConfig::resetToBuiltIn();
        }
    } restore;
    rozi::test::SttEnvironment stt;
    DeepgramProvider provider(nullptr);
    rozi::test::runTask(provider.initialize({{"apiKey", "k"}}));
    // The answer waits in the queue before the upload starts, and its padded text shows the
    // trimming again.
    fake.queue({200, R"({"results":{"channels":[{"alternatives":[{"transcript":" We ship on Friday. "}]}]}})"});
    cloud = true;
    deepgram = &provider;
    const QString file = writeWav(dir.filePath(QStringLiteral("standup.wav")), 8000, 2);
    ASSERT_TRUE(importThroughTheDialog(file));

    ASSERT_EQ(fake.requests().size(), 1u);
    const QByteArray body = fake.requests()[0].body;
    // Stops here if the body is shorter than a WAV header, because the next lines read at fixed
    // offsets: 22 for the channels, 24 for the sample rate and 34 for the bits per sample.
    ASSERT_GE(body.size(), 44);
    EXPECT_EQ(qFromLittleEndian<quint16>(body.constData() + 22), 1) << "mono";
    // The source has 8000 Hz, so 16000 proves that the upload is the converted file and not the
    // original.
    EXPECT_EQ(qFromLittleEndian<quint32>(body.constData() + 24), 16000u) << "16 kHz";
    EXPECT_EQ(qFromLittleEndian<quint16>(body.constData() + 34), 16) << "16-bit";
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["title"], "standup");
    EXPECT_EQ(rows[0]["transcript"], "We ship on Friday.");
    // Reads the table directly, past the store's own methods. The first step has to find a row and
    // the second has to find no more.
    SQLite::Statement stored(history.store->database(), "SELECT user_id, title, transcript FROM sessions");
    ASSERT_TRUE(stored.executeStep()) << "no session row stored";
    EXPECT_EQ(stored.getColumn(0).getString(), "u1");
    EXPECT_EQ(stored.getColumn(1).getString(), "standup");
    EXPECT_EQ(stored.getColumn(2).getString(), "We ship on Friday.");
    EXPECT_FALSE(stored.executeStep()) << "one row";
    EXPECT_TRUE(tileStatuses.contains("Processing...")) << tileStatuses.join(" | ").toStdString();
    EXPECT_EQ(prepared, 0);
    EXPECT_FALSE(tempFilesLeft());
}

// Each failure ends on the tile's "Import failed" with its own message and an error toast; no row
// is stored, nothing is finalized and no temporary file stays.
struct FailureCase {
    const char *name;
    const char *fileName;
    // Runs after the sound file has been written, so a case can spoil the file itself or change
    // what the fixture answers.
    std::function<void(AudioFileImport &, const QString &path)> arrange;
    QString message;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class AudioFileImportFailure : public AudioFileImport, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AudioFileImportFailure, EndsInImportFailedAndStoresNothing) {
    const FailureCase &c = GetParam();
    const QString path = dir.filePath(QString::fromUtf8(c.fileName));
    // Each case starts from a sound WAV, whatever its extension says, so the failure comes from
    // what the case arranges.
    writeWav(path, 16000, 2);
    c.arrange(*this, path);
    // Built again after the case was arranged, so that the service is given the scripted lengths
    // set there. The tile follows because it points to the service.
    service = std::make_unique<AudioImportService>(serviceEnvironment(), media);
    tile = std::make_unique<ImportProgressTileModel>(coordinator.get(), service.get());
    ASSERT_TRUE(importThroughTheDialog(path));

    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(finalized.empty());
    EXPECT_EQ(coordinator->state(), ImportRunState::FailedVisible);
    EXPECT_EQ(tile->title(), QStringLiteral("Import failed"));
    EXPECT_EQ(tile->status(), c.message);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].kind, "error");
    EXPECT_EQ(toasts[0].text, c.message);
    // Equality covers both kinds of case: those that fail before the engine is taken, with 0 on
    // each side, and those that fail after it.
    EXPECT_EQ(prepared, released) << "the device engine is put back whenever it was taken";
    EXPECT_FALSE(tempFilesLeft());
    clock.advance(4s);
    EXPECT_FALSE(coordinator->tileVisible()) << "the failure shows for four seconds";
}

const FailureCase kFailures[] = {
    {"not_media", "noise.wav",
     [](AudioFileImport &, const QString &path) {
         // Replaces the sound with 4000 letters under the same .wav name, so the extension passes
         // and reading the content fails.
         QFile f(path);
         f.open(QIODevice::WriteOnly | QIODevice::Truncate);
         f.write(QByteArray(4000, 'x'));
     },
     QStringLiteral("This file cannot be imported.")},
    {"longer_than_eight_hours", "long.m4a",
     [](AudioFileImport &t, const QString &) {
         FfmpegProbeResult probe;
         // FFmpeg asked about an input without being given an output ends with an error code, so 1
         // is what a normal probe looks like.
         probe.run.returnCode = 1;
         // One microsecond past the limit: 8 hours are 28,800,000,000 microseconds, and the
         // shortest length above that is already refused.
         probe.durationUs = 8LL * 3600 * 1'000'000 + 1;
         t.media.probeAnswer = probe;
     },
     QStringLiteral("This file cannot be imported.")},
    {"streamed_longer_than_eight_hours", "stream.webm",
     [](AudioFileImport &t, const QString &) {
         FfmpegProbeResult probe;
         probe.run.returnCode = 1;
         // With no duration but an audio stream in the listing, the length has to come from the
         // scan, whose answer is set to one microsecond over the limit as well.
         probe.run.output = QStringLiteral("Input #0, matroska,webm, from 'stream.webm':\n  Duration: N/A, start: 0.000000, bitrate: N/A\n"
                                           "  Stream #0:0: Audio: opus, 48000 Hz, mono, fltp\n");
         t.media.probeAnswer = probe;
         t.media.scanAnswer = std::optional<qint64>(8LL * 3600 * 1'000'000 + 1);
     },
     QStringLiteral("This file cannot be imported.")},
    {"no_speech", "silence.wav", [](AudioFileImport &t, const QString &) { t.timed = WhisperTimedResult(); },
     QStringLiteral("No transcript available")},
    {"cloud_route_fails", "call.wav",
     [](AudioFileImport &t, const QString &) {
         t.cloud = true;
         // With no answer set the cloud callable throws. Its technical text must not reach the
         // user, who sees the general message.
         t.cloudAnswer.reset();
     },
     QStringLiteral("Failed to import audio file")},
};

INSTANTIATE_TEST_SUITE_P(AudioFileImport, AudioFileImportFailure, ::testing::ValuesIn(kFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// A cancel or a sign-out while the decode runs: the late text is stored nowhere, no notice is
// shown, the engine is put back and the temporary files go.
struct InterruptionCase {
    const char *name;
    std::function<void(AudioFileImport &)> interrupt;
};

void PrintTo(const InterruptionCase &c, std::ostream *os) { *os << c.name; }

class AudioFileImportInterrupted : public AudioFileImport, public ::testing::WithParamInterface<InterruptionCase> {};

TEST_P(AudioFileImportInterrupted, StoresNothingHalfDone) {
    // Set before the import starts, so that the decode finds it and stays open.
    gate = std::make_shared<AsyncEvent>();
    const QString file = writeWav(dir.filePath(QStringLiteral("call.wav")), 16000, 3);
    AudioImportDialogState state(dialogEnvironment());
    ASSERT_TRUE(state.open(file));
    ASSERT_TRUE(state.confirm());
    // The interruption has to meet a decode under way; any earlier, and it would test the steps
    // before it.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return decodes == 1; }));
    GetParam().interrupt(*this);
    // The decode is let go after the interruption, so its text arrives late and has to be thrown
    // away.
    gate->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock.advance(1ms);
        return !coordinator->isExecuting();
    }));
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(finalized.empty());
    EXPECT_TRUE(toasts.empty());
    EXPECT_FALSE(coordinator->tileVisible());
    // The engine was taken before the decode began, so it has to be put back exactly once,
    // whichever way the import ended.
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(tempFilesLeft());
    EXPECT_FALSE(service->isImportRunning());
}

// The tile's cancel goes through the gate, while the sign-out merely changes the answer about the
// current user, so the import has to notice it by asking.
const InterruptionCase kInterruptions[] = {
    {"tile_cancel", [](AudioFileImport &t) { t.tile->cancel(); }},
    {"sign_out", [](AudioFileImport &t) { t.uid = QStringLiteral("u2"); }},
};

INSTANTIATE_TEST_SUITE_P(AudioFileImport, AudioFileImportInterrupted, ::testing::ValuesIn(kInterruptions),
                         [](const auto &info) { return std::string(info.param.name); });

// A sign-out sets the gate idle at once, while the file import still decodes on the speech engine
// until its step ends: the live session's start keeps waiting for it, or it would take the engine
// from under the decode.
TEST_F(AudioFileImport, ALiveSessionStaysRefusedWhileASignedOutImportStillDecodes) {
    gate = std::make_shared<AsyncEvent>();
    const QString file = writeWav(dir.filePath(QStringLiteral("call.wav")), 16000, 3);
    AudioImportDialogState state(dialogEnvironment());
    ASSERT_TRUE(state.open(file));
    ASSERT_TRUE(state.confirm());
    ASSERT_TRUE(rozi::test::spinUntil([&] { return decodes == 1; }));
    // The tile points to both objects that move to the registry next, so it goes first.
    tile.reset();
    // Ownership passes to the registry and the fixture's pointers become null. The test goes on
    // with the plain pointers it gets back.
    ImportRunCoordinator *gateKeeper = registry().put(std::move(coordinator), ServiceRegistry::Kind::Permanent);
    AudioImportService *imports = registry().put(std::move(service));
    // Empties the registry when the test body ends, while the fixture's fields, which the
    // callbacks of the registered services use, still exist.
    struct Unregister {
        ~Unregister() { registry().removeAll(); }
    } unregister;
    const auto later = std::make_shared<SessionLaterServices>(SessionLaterServices{.imports = gateKeeper, .fileImports = imports});
    const live_session::Services sessionServices =
        sessionControllerServices(std::make_shared<AppAccountDatabase>(), {}, {}, later);  // the App's composition
    EXPECT_TRUE(sessionServices.engines->mediaImportRunning());

    uid = QStringLiteral("u2");
    // The reset ends the gate's run without waiting for the decode, which still stands at its
    // event.
    rozi::test::runTask(gateKeeper->resetUserData());
    ASSERT_FALSE(gateKeeper->isExecuting());
    // The heart of the case: the gate is idle and the service is not, so a check of the gate alone
    // would let a live session start.
    ASSERT_TRUE(imports->isImportRunning());
    EXPECT_TRUE(sessionServices.engines->mediaImportRunning()) << "the import still holds the speech engine";

    gate->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock.advance(1ms);
        // The wait is on the service, since the gate was idle before the decode ended.
        return !imports->isImportRunning();
    }));
    EXPECT_FALSE(sessionServices.engines->mediaImportRunning());
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(tempFilesLeft());
}

// The dialog keeps a file it cannot import, and a gate that refuses, to itself: a warning, no run.
struct RefusalCase {
    const char *name;
    const char *fileName;
    bool createFile;
    // May be null, for cases where the file alone is the reason for the refusal.
    std::function<void(AudioFileImport &)> arrange;
    QString warning;
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class AudioFileImportRefused : public AudioFileImport, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AudioFileImportRefused, WarnsAndStartsNothing) {
    const RefusalCase &c = GetParam();
    const QString path = dir.filePath(QString::fromUtf8(c.fileName));
    // The text file holds WAV data as well, so it is refused for its extension and not for its
    // content.
    if (c.createFile) writeWav(path, 16000, 1);
    if (c.arrange) c.arrange(*this);
    AudioImportDialogState state(dialogEnvironment());
    // Opening succeeds even for a file that cannot be imported; the refusal comes when the user
    // confirms.
    ASSERT_TRUE(state.open(path));
    EXPECT_FALSE(state.confirm());
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back().kind, "warning");
    EXPECT_EQ(toasts.back().text, c.warning);
    EXPECT_FALSE(service->isImportRunning());
    EXPECT_TRUE(rows.empty());
}

const RefusalCase kRefusals[] = {
    {"text_file", "notes.txt", true, nullptr,
     QStringLiteral("Unsupported file format: txt\n\nSupported formats: .mp3, .wav, .m4a, .aac, .ogg, .opus, .flac, .amr, .weba, .mp4, "
                    ".mkv, .avi, .mov, .webm, .3gp")},
    {"missing_file", "gone.wav", false, nullptr, QStringLiteral("Audio file not found or inaccessible")},
    {"live_session", "call.wav", true, [](AudioFileImport &t) { t.liveSession = true; },
     QStringLiteral("End the current session before importing media.")},
    {"another_import", "call.wav", true,
     [](AudioFileImport &t) {
         // The other import is kept waiting on an event that the fixture holds, so TearDown can
         // end it. The lambda takes its own share of the event.
         t.otherRun = std::make_shared<AsyncEvent>();
         t.coordinator->start([] { return settled(); }, [] { return settled(); }, QString(), nullptr, QString(),
                              ImportRunStage::ImportingItems, [gate = t.otherRun](ImportRunHandle) { return waitForOther(gate); });
     },
     QStringLiteral("Another media import is already in progress.")},
};

INSTANTIATE_TEST_SUITE_P(AudioFileImport, AudioFileImportRefused, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

// Only an extension the import reads comes off a session's name; other dots are part of the name.
TEST(AudioFileImportName, DropsOnlyAMediaExtension) {
    // The case of the extension does not matter, and one extension at most is taken off. A name
    // that is nothing but an extension stays whole, since nothing would be left of it, and a dot
    // in a folder's name is not looked at.
    const std::pair<const char *, const char *> cases[] = {
        {"/in/Budget review.m4a", "Budget review"},
        {"/in/Standup.MP4", "Standup"},
        {"/in/Team Sync.mp3.wav", "Team Sync.mp3"},
        {"/in/Team.sync", "Team.sync"},
        {"/in/Q3.review.final", "Q3.review.final"},
        {"/in/notes.", "notes."},
        {"/in/.m4a", ".m4a"},
        {"/a.b/call", "call"},
    };
    for (const auto &[path, name] : cases)
        EXPECT_EQ(MediaImports::sessionNameOf(QString::fromUtf8(path)), QString::fromUtf8(name)) << path;
}

}  // namespace

// A dialog made without where its import starts is refused; without a gate it refuses to start.
TEST_F(AudioFileImport, TheDialogNeedsItsStartsAndWithoutAGateStartsNothing) {
    AudioImportDialogState::Environment none = dialogEnvironment();
    // Without this part the dialog could not know where to start an import, so it is refused when
    // it is made and not at the first use.
    none.starts = nullptr;
    EXPECT_THROW(AudioImportDialogState{none}, std::invalid_argument);

    AudioImportDialogState::Environment gateless = dialogEnvironment();
    // This part exists but has no gate behind it. The dialog can be made and opens the file, and
    // confirming it is what fails.
    gateless.starts = noAudioImportStarts();
    AudioImportDialogState state(gateless);
    ASSERT_TRUE(state.open(writeWav(dir.filePath(QStringLiteral("call.wav")), 16000, 1)));
    EXPECT_FALSE(state.confirm());
    ASSERT_EQ(toasts.size(), 1u);
    // An error, where the refusals of a gate that exists are warnings.
    EXPECT_EQ(toasts[0].kind, "error");
    EXPECT_FALSE(coordinator->isExecuting());
}
