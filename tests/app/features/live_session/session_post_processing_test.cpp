// Post-session processing of a finalized session with the real session history store on a
// temporary database and the real recap generation behind the language-model gateway, whose
// answers come from the loopback proxy fake: the title rules, the saved to-dos, AI processing
// switched off, failed generations, the streaming recap draft and a row deleted meanwhile.
#include "shell/session_history_cloud_wiring.h"
#include "features/assistant/llm_model_requests.h"
#include "features/live_session/session_controller.h"
#include "features/live_session/session_controller_app_services.h"

#include "app/features/assistant/llm_gateway_fixture.h"
#include "fake_fluid_audio.h"
#include "core/files/ffmpeg_runner.h"
#include "features/meeting_ai/meeting_minutes_service.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "features/meeting_ai/recap_draft_registry.h"
#include "features/meeting_ai/speaker_identification_service.h"
#include "shell/speaker_identification_wiring.h"
#include "app/features/history/session_history_fixture.h"
#include "support/meeting_summary_neighbours_twin.h"
#include "support/meeting_minutes_neighbours_twin.h"
#include "support/refusing_ffmpeg_runner.h"
#include "support/run_task.h"
#include "support/log_capture.h"
#include "support/scripted_diarizer_backend.h"
#include "support/test_diarizer_models.h"
#include "core/session/session_speaker_label_availability.h"
#include "features/speech/engines/whisper_live_separation.h"
#include "features/speech/engines/whisper_offline_diarization_runner.h"
#include "core/whisper_timing/whisper_timing_ledger.h"
#include "features/speech/engines/whisper_engine.h"
#include "core/audio/source_activity_log.h"
#include <cstring>
#include <random>
#include "support/host_streaming_surroundings_twin.h"
#include "support/speech_engine_twin.h"
#include "support/session_services_twin.h"
#include "features/live_session/finalize_stage_telemetry.h"
#include "features/capture/audio_manager.h"
#include "features/speech/engines/nemotron_engine.h"
#include "core/whisper_timing/sherpa_finalize_snapshot.h"

#include <QFile>
#include <QUuid>
#include <QtEndian>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

using namespace llm_test;
using firebase::fake::StreamedExchange;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// The separation models a test made, else the App's, as each finalize begins.
struct FixtureSeparations final : speech::LiveWhisperSeparations {
    explicit FixtureSeparations(const std::unique_ptr<WhisperOfflineDiarizationModels> &models) : models(models) {}
    std::shared_ptr<speech::LiveWhisperSeparation> begin() override {
        // The models are looked up when a finalize begins, not when this object is made, which
        // leaves a test free to install its own in between.
        return WhisperLiveSeparations(models ? *models : WhisperOfflineDiarizationModels::instance()).begin();
    }
    // A reference to the fixture's unique_ptr itself, not to what it holds: SetUp() builds this
    // object while the pointer is still empty. The fixture must therefore outlive it.
    const std::unique_ptr<WhisperOfflineDiarizationModels> &models;
};

// The model's answer as the proxy streams it, cut into pieces.
QByteArray answerJson(const QString &title, const QString &recap, const Json &todos = Json::array()) {
    // The ordered JSON type keeps insertion order, so the title is streamed before the recap and
    // the recap grows in the later pieces.
    Json answer = Json::object();
    answer["title"] = title.toStdString();
    answer["recap_markdown"] = recap.toStdString();
    answer["user_todos"] = todos;
    answer["suggested_topic"] = nullptr;
    return QByteArray::fromStdString(answer.dump());
}

// A 16 kHz mono 16-bit WAV of `samples` samples, each of the value `value`.
QString writeWav(const QString &path, int samples, qint16 value) {
    QByteArray pcm(samples * 2, '\0');
    for (int i = 0; i < samples; ++i) qToLittleEndian<qint16>(value, pcm.data() + 2 * i);
    QByteArray header("RIFF");
    auto u32 = [](quint32 v) { QByteArray b(4, '\0'); qToLittleEndian<quint32>(v, b.data()); return b; };
    auto u16 = [](quint16 v) { QByteArray b(2, '\0'); qToLittleEndian<quint16>(v, b.data()); return b; };
    // A 44-byte PCM header: the RIFF size is the data plus the 36 header bytes that follow that
    // field, then one channel, 16000 samples and 32000 bytes per second, 2 bytes per frame and 16
    // bits per sample. For 160 samples the data size is 320 and the RIFF size 356.
    header += u32(36 + pcm.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(16000) + u32(32000) + u16(2) + u16(16) + "data" +
              u32(pcm.size());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(header + pcm);
    return path;
}

// The sample values of a WAV written by writeWav, one per run of equal samples.
QList<qint16> sampleRuns(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Skips the 44 header bytes that writeWav() puts in front, so a file with a longer header
    // would give wrong values.
    const QByteArray pcm = f.readAll().mid(44);
    QList<qint16> runs;
    for (int i = 0; i + 1 < pcm.size(); i += 2) {
        const qint16 v = qFromLittleEndian<qint16>(pcm.constData() + i);
        // Neighbouring samples of equal value fold into one entry: 160 samples of 1 followed by
        // 160 of 9 give {1, 9}. Files that are merged need different values, or their border
        // disappears.
        if (runs.isEmpty() || runs.last() != v) runs << v;
    }
    return runs;
}


// The stored recap is compared with this text unchanged, so it has to be in a form the summary
// clean-up leaves alone: plain headings, "- " bullets and no code fence.
const QString kRecap = QStringLiteral("## Overview\n\nThe team agreed the Q3 budget.\n\n## Key Points\n\n- Budget approved");

// Builds a SessionController over real services and adapters. The services are handed over as
// lambdas reading this fixture's members at call time, so a test can flip a switch, install the
// naming or swap the store after SetUp() and the controller sees it on its next call.
class PostSessionProcessing : public GatewayFixture {
protected:
    void SetUp() override {
        GatewayFixture::SetUp();
        // The store gets the same user id that currentUid reports to the controller below, so both
        // work for one account.
        history.account->uid = uid_;
        history.open();
        summary = std::make_unique<MeetingSummaryService>(assistant::makeLlmModelRequests(), rozi::test::standaloneMeetingSummary());
        summaryAdapter = live_session::meetingSummaryAdapter(*summary);
        storeAdapter = live_session::historyStoreAdapter(*history.store);
        rozi::test::SessionServicesTwin s;
        // Looks the adapter up on each call instead of holding on to one. The sign-out test
        // depends on this when it exchanges storeAdapter in the middle of a finalize.
        s.sessionStore = [this] { return storeAdapter.get(); };
        s.meetingSummary = [this] { return summaryAdapter.get(); };
        s.aiProcessingOff = [this] { return aiOff; };
        s.currentUid = [this] { return uid_; };
        s.cloudSyncEnabled = [] { return true; };
        // Counts the releases, so a test can tell that the background chain's clean-up ran, and
        // ran once, even when the chain stopped early.
        s.releaseLocalAiSessionHold = [this] { ++holdReleases; };
        s.audioManager = &audio;
        // The merge may delete fragments in this directory only; the recovery test puts one
        // fragment elsewhere to see that it is kept.
        s.deletableAudioDirectories = [this] { return QStringList{audioDir.path()}; };
        minutesService = std::make_unique<MeetingMinutesService>(assistant::makeLlmModelRequests(), rozi::test::noMeetingMinutesNeighbours());
        minutesAdapter = live_session::meetingMinutesAdapter(*minutesService);
        s.meetingMinutes = [this] { return minutesAdapter.get(); };
        // Gives a null pointer until a test fills namingAdapter, and the processing then runs
        // without naming any speakers.
        s.speakerNaming = [this] { return namingAdapter.get(); };
        s.whisperSeparations = std::make_shared<FixtureSeparations>(whisperModels);
        s.selectedAiProvider = [this] { return aiRoute; };
        s.autoMinutesEnabled = [this]() -> QCoro::Task<bool> {
            // The hook runs before the switch is read, so whatever a test changes here, be it the
            // row, the naming or autoMinutes itself, is in place when the minutes step decides and
            // starts.
            if (beforeMinutes) co_await beforeMinutes();
            co_return autoMinutes;
        };
        s.waitForLiveSessionAttachments = [this](std::optional<QString>) -> QCoro::Task<void> {
            if (duringAttachmentWait) co_await duringAttachmentWait();
        };
        // Comes last because the struct is moved away here; nothing can be added to the services
        // afterwards.
        controller = std::make_unique<SessionController>(std::move(s));
    }
    void TearDown() override {
        // The order follows the dependencies: the controller goes first since its services return
        // raw pointers to the adapters, then each adapter before the service or store it wraps.
        // All of it is done here because the members would otherwise live until the fixture's
        // destructor, after GatewayFixture::TearDown() has run.
        controller.reset();
        whisperModels.reset();
        namingAdapter.reset();
        naming.reset();
        storeAdapter.reset();
        summaryAdapter.reset();
        summary.reset();
        minutesAdapter.reset();
        minutesService.reset();
        // May already be empty: the details-screen test moves the store into the registry, and
        // resetting an empty pointer does nothing.
        history.store.reset();
        GatewayFixture::TearDown();
    }

    // The proxy streams `answer` in three pieces, counting requests.
    void modelAnswers(const QByteArray &answer, std::function<void()> onRequest = {}) { modelAnswersInTurn({answer}, onRequest); }
    // The n-th request gets the n-th answer (the last one from then on); `onRequest` sees the number.
    void modelAnswersInTurn(const QList<QByteArray> &answers, std::function<void()> onRequest = {}) {
        cloud_.setStreamRoute(usPath(), [this, answers, onRequest](StreamedExchange &e) {
            // Raised before onRequest runs, so the callback reads 1 during the first request.
            // Installing a new route doesn't reset the counter; a test that loops over cases and
            // looks at the number has to set it back to 0 itself.
            ++requests;
            if (onRequest) onRequest();
            // The index is clamped to the last answer: with two answers, requests 1, 2 and 3 get
            // indexes 0, 1 and 1. The list must not be empty.
            const QByteArray answer = answers.at(std::min<qsizetype>(requests - 1, answers.size() - 1));
            // The cut is made by bytes and the last piece takes the remainder, so 100 bytes go out
            // as 33, 33 and 34. Each piece is decoded as UTF-8 on its own, which needs answers in
            // plain ASCII.
            const qsizetype third = answer.size() / 3;
            e.event(deltaChunk(QString::fromUtf8(answer.left(third))));
            e.event(deltaChunk(QString::fromUtf8(answer.mid(third, third))));
            e.event(deltaChunk(QString::fromUtf8(answer.mid(2 * third))));
            e.event("[DONE]");
        });
    }

    // A saved live session row: its title and calendar context as given.
    qint64 savedSession(const std::optional<QString> &title, const std::optional<QString> &calendarJson = std::nullopt) {
        NewSessionRecord record;
        // The ids run fs-1, fs-2 and so on through the fixture. inputFor() and the tests rebuild
        // the id from the same counter, so they refer to the row saved last.
        record.firestoreId = QStringLiteral("fs-%1").arg(++sessions);
        record.sessionType = QStringLiteral("business_meetings");
        record.title = title;
        record.transcriptSource = QStringLiteral("microphone");
        run(storeAdapter->startNewSession(record));
        // The row just started is the store's current session, which is where its local id is read
        // from.
        const auto &current = history.store->currentSession();
        const qint64 id = (*current)["id"].get<qint64>();
        SessionHistoryController::SessionUpdate update;
        // The same sentence as in inputFor(), so the row and the processing input agree. A test
        // that changes one for its purpose has to change the other as well.
        update.transcript = QStringLiteral("Speaker 1: We approve the Q3 budget. I will send the deck tomorrow.");
        update.calendarContextJson = calendarJson;
        run(history.store->updateSession(QVariant::fromValue(id), update));
        return id;
    }
    SessionController::PostSessionInput inputFor(qint64 id) {
        SessionController::PostSessionInput in;
        in.sessionId = id;
        in.firestoreId = QStringLiteral("fs-%1").arg(sessions);
        in.processingId = *in.firestoreId;
        in.transcript = QStringLiteral("Speaker 1: We approve the Q3 budget. I will send the deck tomorrow.");
        in.duration = 12;
        in.date = QDateTime(QDate(2026, 3, 2), QTime(9, 0));
        in.sessionType = QStringLiteral("business_meetings");
        // The job is shared with the test, which reads the recorded error kind from it after the
        // run.
        in.job = job;
        return in;
    }
    // Runs the processing to its end and then waits for the background chain, which is counted
    // separately and may still be working on the minutes when the first task is done. Without the
    // wait a test could read the row too early.
    void process(SessionController::PostSessionInput in) {
        auto started = start(controller->performPostSessionProcessing(std::move(in)));
        finish(*started);
        started->result();
        ASSERT_TRUE(rozi::test::spinUntil([this] { return controller->backgroundChainsInFlight() == 0; }));
    }
    Json column(qint64 id, const char *name) {
        // A column name can't be a bound parameter, so it is joined into the SQL; callers pass
        // literals. The query goes straight to the database and so sees what was really written,
        // not a copy the store may hold in memory.
        SQLite::Statement q(history.store->database(), std::string("SELECT ") + name + " FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        // A missing row gets its own marker, because a null column already answers with JSON null
        // and the deletion tests must tell the two apart.
        if (!q.executeStep()) return Json("<no row>");
        if (q.getColumn(0).isNull()) return Json(nullptr);
        return Json(q.getColumn(0).getString());
    }
    QString text(qint64 id, const char *name) {
        const Json value = column(id, name);
        // A null column and any other non-string give a null QString, which Qt compares as equal
        // to "". Checks against "" therefore also accept a column never written. For a missing row
        // this returns the marker text of column(), not an empty string.
        return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
    }

    rozi::test::StoreFixture history;
    QTemporaryDir audioDir;
    AudioManager audio;
    std::unique_ptr<MeetingSummaryService> summary;
    std::unique_ptr<live_session::MeetingSummary> summaryAdapter;
    std::unique_ptr<MeetingMinutesService> minutesService;
    std::unique_ptr<live_session::MeetingMinutes> minutesAdapter;
    // The speaker naming with the App's wiring over this store; none until a test names speakers.
    std::unique_ptr<SpeakerIdentificationService> naming;
    std::unique_ptr<live_session::SpeakerNaming> namingAdapter;
    // Where a Whisper session's speakers are separated; none: the App's own.
    std::unique_ptr<WhisperOfflineDiarizationModels> whisperModels;
    rozi::test::DiarizerScript diarizerScript;
    QString aiRoute;  // the AI processing choice of the settings
    bool autoMinutes = false;
    std::function<QCoro::Task<void>()> beforeMinutes;  // the background chain's first wait
    std::function<QCoro::Task<void>()> duringAttachmentWait;  // the finalize's first wait
    std::unique_ptr<live_session::SessionStore> storeAdapter;
    std::unique_ptr<SessionController> controller;
    // A finalize job of a stopped session: it carries telemetry, so failures record their kind.
    static std::shared_ptr<FinalizeJob> newJob() {
        FinalizeRequest::Required required;
        required.sessionStartTime = QDateTime(QDate(2026, 3, 2), QTime(9, 0));
        FinalizeJob::Extras extras;
        extras.telemetry = std::make_shared<FinalizeStageTelemetry>();
        return std::make_shared<FinalizeJob>(FinalizeRequest(required), extras);
    }
    // One job serves a test with a single run. A test that loops replaces it for each case, so an
    // error kind left by one case isn't read as the next one's.
    std::shared_ptr<FinalizeJob> job = newJob();
    bool aiOff = false;
    int requests = 0;
    int sessions = 0;
    int holdReleases = 0;
};

}  // namespace

TEST_F(PostSessionProcessing, TitleFollowsTheRowTheInviteAndTheGeneratedTitle) {
    // The invite matters only in the rows whose own title is also "Team Sync": that match is what
    // marks the row's title as taken from the calendar and lets a generated title replace it.
    const QString invite = QStringLiteral(R"({"title":"Team Sync","enabled":true})");
    struct Case {
        const char *name;
        std::optional<QString> rowTitle;
        std::optional<QString> calendar;
        QString generated;
        std::optional<QString> originalFilename;
        bool retry;
        QString expected;
    };
    // "Session Summary" counts as a placeholder on both sides: in the row it gives way to a real
    // title, and as the generated title it doesn't replace the invite's. For an import the
    // generated title is trimmed before the file name is added, so "  Budget review " with
    // call.wav becomes "Budget review (call.wav)".
    const std::vector<Case> cases = {
        {"no title takes the generated one", std::nullopt, std::nullopt, "Budget review", std::nullopt, false, "Budget review"},
        {"a placeholder gives way", "Session Summary", std::nullopt, "Budget review", std::nullopt, false, "Budget review"},
        {"a real title stays", "Quarterly planning", std::nullopt, "Budget review", std::nullopt, false, "Quarterly planning"},
        {"a real title stays on a retry", "Quarterly planning", std::nullopt, "Budget review", std::nullopt, true, "Quarterly planning"},
        {"the invite's title gives way to a real one", "Team Sync", invite, "Budget review", std::nullopt, false, "Budget review"},
        {"the invite's title stays against a placeholder", "Team Sync", invite, "Session Summary", std::nullopt, false, "Team Sync"},
        {"an import names its file", std::nullopt, std::nullopt, "  Budget review ", "call.wav", false, "Budget review (call.wav)"},
        {"an empty title gets no file name", std::nullopt, std::nullopt, "", "call.wav", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        modelAnswers(answerJson(c.generated, kRecap));
        const qint64 id = savedSession(c.rowTitle, c.calendar);
        auto in = inputFor(id);
        in.originalFilename = c.originalFilename;
        // The override being present is what makes the run a retry here; the array itself may be
        // empty.
        if (c.retry) in.structuredConversationsOverride = Json::array();
        process(in);
        EXPECT_EQ(text(id, "title"), c.expected);
        // The recap is saved in every case, also where the generated title is turned down, so the
        // title rules don't hold back the rest of the result.
        EXPECT_EQ(text(id, "recap"), kRecap);
    }
}

TEST_F(PostSessionProcessing, SpeakersAreNamedIntoTheRowAndTheRecapReadsTheNames) {
    naming = std::make_unique<SpeakerIdentificationService>(assistant::makeLlmModelRequests(), speakerIdentificationEnvironment(history.store.get(), registry().find<AiProcessingController>()));
    namingAdapter = live_session::speakerNamingAdapter(*naming);
    std::vector<Json> bodies;
    cloud_.setStreamRoute(usPath(), [&bodies](StreamedExchange &e) {
        const Json body = Json::parse(e.request().body.toStdString());
        bodies.push_back(body);
        // Only the recap is streamed. The two naming requests are not, and their token limit tells
        // them apart: 64 for the question which labels are the app user, a larger one for the
        // names.
        if (body["body"]["stream"] == false) {
            const bool question = body["body"]["max_tokens"] == 64;
            const std::string answer = question ? R"({"app_user_labels":[]})" : R"({"speakers":[{"id":1,"name":"Ada","basis":"self_introduction"}]})";
            // The shape of a chat completion: the model's own JSON travels as a string in
            // choices[0].message.content, so it is encoded twice.
            const Json reply = {{"choices", Json::array({{{"message", {{"content", answer}}}}})}};
            e.reply(200, QByteArray::fromStdString(reply.dump()));
            return;
        }
        e.event(deltaChunk(QString::fromUtf8(answerJson(QStringLiteral("Budget review"), kRecap))));
        e.event("[DONE]");
    });
    const qint64 id = savedSession(std::nullopt);
    process(inputFor(id));

    // The order is part of the check: the app-user question, the names, then the recap. The recap
    // has to come last, because its prompt is expected to carry "Ada:" where the transcript says
    // "Speaker 1:".
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_NE(bodies[0].dump().find("\"speaker_app_user\""), std::string::npos);
    EXPECT_NE(bodies[1].dump().find("\"speaker_identification\""), std::string::npos);
    EXPECT_NE(bodies[2]["body"].dump().find("Ada: We approve the Q3 budget."), std::string::npos);
    // The column holds JSON as text and is compared as a string, so key order and spacing count
    // too. The basis the model gave, "self_introduction", isn't stored; the entry says "inferred"
    // instead.
    EXPECT_EQ(column(id, "speaker_map"), Json(R"({"1":{"name":"Ada","source":"inferred"}})"));
    // The row keeps the transcript as spoken; the names live in the speaker map.
    EXPECT_EQ(text(id, "transcript"), QStringLiteral("Speaker 1: We approve the Q3 budget. I will send the deck tomorrow."));
    EXPECT_EQ(text(id, "recap"), kRecap);
}

TEST_F(PostSessionProcessing, SavesOnlyMapToDosEachUnderAFreshId) {
    // Three entries of which two are objects sharing one id; the bare string in the middle must
    // vanish without shifting or spoiling its neighbours.
    const Json todos = Json::parse(R"([{"id":"dup","text":"Send the deck","dueDate":"tomorrow"},
                                        "call Bob",
                                        {"id":"dup","text":"Book the room {","dueDate":""}])");
    modelAnswers(answerJson(QStringLiteral("Budget review"), kRecap, todos));
    const qint64 id = savedSession(std::nullopt);
    process(inputFor(id));

    const Json saved = Json::parse(text(id, "user_todos").toStdString());
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0]["text"], "Send the deck");
    EXPECT_EQ(saved[0]["dueDate"], "tomorrow");
    // The stray brace at the end of "Book the room {" is trimmed as a leftover of broken JSON.
    EXPECT_EQ(saved[1]["text"], "Book the room");
    EXPECT_EQ(saved[0]["completed"], false);
    EXPECT_EQ(saved[1]["is_exported"], false);
    const QString first = QString::fromStdString(saved[0]["id"].get<std::string>());
    const QString second = QString::fromStdString(saved[1]["id"].get<std::string>());
    EXPECT_NE(first, second);
    EXPECT_NE(first, "dup");
    // QUuid::fromString() gives a null id for text that doesn't parse, so this shows that the
    // model's "dup" was replaced by a real UUID.
    EXPECT_FALSE(QUuid::fromString(first).isNull());
    EXPECT_FALSE(QUuid::fromString(second).isNull());
    // The session looks complete: its processing mark is gone.
    EXPECT_TRUE(controller->backgroundProcessingStatus().isEmpty());
    EXPECT_FALSE(job->errorKind());
}

TEST_F(PostSessionProcessing, AiSwitchedOffSavesTheFixedEmptyResultWithoutARequest) {
    // The route is installed although no request is expected: a stray one would then be answered
    // and counted, and show up in the check of `requests`.
    modelAnswers(answerJson(QStringLiteral("Never asked"), kRecap));
    aiOff = true;
    const qint64 id = savedSession(QStringLiteral("Design review"));
    process(inputFor(id));
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(text(id, "title"), "Design review");
    EXPECT_EQ(text(id, "recap"), "");
    // An empty list is written, not left as null, so the row looks like one that was processed and
    // has no to-dos.
    EXPECT_EQ(text(id, "user_todos"), "[]");
    EXPECT_FALSE(job->errorKind());
    // The background chain still ran to its end.
    ASSERT_TRUE(controller->lastCompletedSession());
    EXPECT_EQ((*controller->lastCompletedSession())["id"], id);
    EXPECT_EQ((*controller->lastCompletedSession())["title"], "Design review");
    EXPECT_EQ(holdReleases, 1);
}

// Two ways to fail that differ in how far they get: an unreadable answer costs two requests and
// still lets the background chain finish, while an oversized prompt is turned down before any
// request and the chain doesn't complete the session.
TEST_F(PostSessionProcessing, FailedGenerationKeepsARealTitleAndReportsItsKind) {
    struct Case {
        const char *name;
        QByteArray answer;
        QString transcriptPad;
        int expectedRequests;
        QString expectedKind;
        bool chainRuns;
    };
    // The first case expects 2 requests, as an answer without JSON is asked for once more. The
    // second pads the transcript with 1,000,001 characters. An empty expected kind means the test
    // only requires that some non-empty kind was recorded.
    const std::vector<Case> cases = {
        {"two answers without JSON", "I cannot summarise this.", QString(), 2, "generic", true},
        {"a prompt over the size limit", answerJson("x", kRecap), QString(1'000'001, QLatin1Char('a')), 0, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        requests = 0;
        job = newJob();
        modelAnswers(c.answer);
        const qint64 id = savedSession(QStringLiteral("Design review"));
        auto in = inputFor(id);
        in.transcript += c.transcriptPad;
        // The row gets the padded transcript too, so the row and the input still hold the same
        // text.
        SessionHistoryController::SessionUpdate longer;
        longer.transcript = in.transcript;
        run(history.store->updateSession(QVariant::fromValue(id), longer));
        process(in);
        EXPECT_EQ(requests, c.expectedRequests);
        EXPECT_EQ(text(id, "title"), "Design review");
        EXPECT_EQ(text(id, "recap"), "");
        EXPECT_EQ(text(id, "user_todos"), "[]");
        ASSERT_TRUE(job->errorKind());
        if (!c.expectedKind.isEmpty()) EXPECT_EQ(*job->errorKind(), c.expectedKind);
        EXPECT_FALSE(job->errorKind()->isEmpty());
        const auto &completed = controller->lastCompletedSession();
        // The last completed session may stem from an earlier case, hence the comparison of ids:
        // in the second case it is still the first case's session, which counts as not completed.
        EXPECT_EQ(completed && (*completed)["id"] == id, c.chainRuns);
    }
}

TEST_F(PostSessionProcessing, RecapStreamsIntoItsDraftWhichEndsWithTheRun) {
    modelAnswers(answerJson(QStringLiteral("Budget review"), kRecap));
    const qint64 id = savedSession(std::nullopt);
    const auto in = inputFor(id);
    QStringList seen;
    // Records the draft at each change. When the run ends, the draft is gone and the lookup gives
    // nothing, so the closing signal adds no entry.
    QObject::connect(controller->recapDrafts(), &RecapDraftRegistry::draftsChanged, [&] {
        if (auto draft = controller->recapDrafts()->draft(in.processingId)) seen << *draft;
    });
    process(in);
    // Drafts grew piece by piece up to the whole recap, and none is left after the run.
    ASSERT_GE(seen.size(), 3);
    // The draft opens empty before any recap text has arrived, so the first entry is "".
    EXPECT_EQ(seen.first(), "");
    EXPECT_EQ(seen.last(), kRecap);
    // Each draft must extend the one before it, which means a reader never sees text taken back.
    // Equal neighbours pass too, as when a signal comes without new text.
    for (int i = 1; i < seen.size(); ++i) EXPECT_TRUE(seen[i].startsWith(seen[i - 1]));
    EXPECT_TRUE(controller->recapDrafts()->drafts().isEmpty());
}

TEST_F(PostSessionProcessing, RowDeletedWhileTheRecapIsGeneratedStopsTheChain) {
    qint64 id = 0;
    // The route is set before the row exists, so the callback takes `id` by reference and reads it
    // when the request arrives. The row then vanishes after the generation has begun and before
    // its result can be saved.
    modelAnswers(answerJson(QStringLiteral("Budget review"), kRecap), [this, &id] {
        history.store->database().exec("DELETE FROM sessions WHERE id = " + std::to_string(id));
    });
    id = savedSession(std::nullopt);
    process(inputFor(id));
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(column(id, "title"), Json("<no row>"));
    // No session was completed in this test before, so any value here would mean the chain went on
    // with a row that is gone.
    EXPECT_FALSE(controller->lastCompletedSession());
    EXPECT_TRUE(controller->minutesGenerationSessionIds().isEmpty());
    // The chain's clean-up still ran.
    EXPECT_EQ(holdReleases, 1);
}

TEST_F(PostSessionProcessing, MinutesFollowTheAccountSwitchAndStopWithADeletedRow) {
    // One answer with several flaws at once: a fence, a line before the title and a doubled
    // bullet. "- - Q3 budget" must be stored as "- Q3 budget", starting at the "# Budget review"
    // heading.
    const QByteArray minutes = "```markdown\nHere are the notes:\n# Budget review\n\n## Agenda\n- - Q3 budget\n```";
    struct Case {
        const char *name;
        bool autoMinutes;
        bool deleteDuringMinutes;
        int expectedRequests;
        std::optional<QString> storedMinutes;  // none: no row
        bool completed;
    };
    // A null QString and an absent value mean different things for the stored minutes: the first
    // is a row without minutes, the second a row that no longer exists.
    const std::vector<Case> cases = {
        {"switched off: no minutes request", false, false, 1, QString(), true},
        {"switched on: cleaned minutes are stored", true, false, 2, QStringLiteral("# Budget review\n\n## Agenda\n- Q3 budget"), true},
        {"the row deleted meanwhile: nothing stored or sent", true, true, 2, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The counter decides which answer goes out, 1 for the recap and 2 for the minutes, and
        // when the row is deleted, so it has to start at 0 in each case.
        requests = 0;
        autoMinutes = c.autoMinutes;
        qint64 id = 0;
        modelAnswersInTurn({answerJson(QStringLiteral("Budget review"), kRecap), minutes}, [this, &id, &c] {
            if (requests == 2 && c.deleteDuringMinutes)
                history.store->database().exec("DELETE FROM sessions WHERE id = " + std::to_string(id));
        });
        id = savedSession(std::nullopt);
        bool sawMinutesMark = false;
        // The mark is gone again by the time process() returns, so it is caught through the signal
        // and latched once seen.
        auto mark = QObject::connect(controller.get(), &SessionController::processingChanged,
                                     [&] { sawMinutesMark = sawMinutesMark || controller->minutesGenerationSessionIds().contains(id); });
        process(inputFor(id));
        // The controller outlives this loop pass while the lambda refers to its local variables; a
        // signal arriving after them would touch dead objects.
        QObject::disconnect(mark);
        EXPECT_EQ(requests, c.expectedRequests);
        EXPECT_EQ(sawMinutesMark, c.autoMinutes);
        EXPECT_TRUE(controller->minutesGenerationSessionIds().isEmpty());
        if (c.storedMinutes) {
            EXPECT_EQ(text(id, "meeting_minutes"), *c.storedMinutes);
        } else {
            EXPECT_EQ(column(id, "title"), Json("<no row>"));
        }
        const auto &completed = controller->lastCompletedSession();
        const bool completedThis = completed && (*completed)["id"] == id;
        // The deleted row must not become the completed session. `completed` can still hold the
        // previous case's session then, which the id comparison sorts out.
        EXPECT_EQ(completedThis, c.completed);
        if (completedThis && c.storedMinutes && !c.storedMinutes->isEmpty())
            EXPECT_EQ(QString::fromStdString((*completed)["meeting_minutes"].get<std::string>()), *c.storedMinutes);
    }
}

// The detailed notes are asked for the stored row as it stands when they start: a session type
// changed meanwhile gives its own notes text and metadata.
TEST_F(PostSessionProcessing, TheMinutesRequestFollowsTheStoredRow) {
    autoMinutes = true;
    qint64 id = 0;
    // Edited on another screen once the recap is stored.
    beforeMinutes = [this, &id]() -> QCoro::Task<void> {
        // The processing input still says business_meetings, so a sales type in the minutes
        // request can only have come from reading the row again.
        SessionHistoryController::SessionUpdate update;
        update.sessionType = QStringLiteral("sales_meeting");
        QCoro::Task<void> writing = history.store->updateSession(QVariant::fromValue(id), update);
        co_await std::move(writing);
    };
    std::vector<Json> bodies;
    cloud_.setStreamRoute(usPath(), [this, &bodies](StreamedExchange &e) {
        ++requests;
        bodies.push_back(Json::parse(e.request().body.toStdString()));
        e.event(deltaChunk(QString::fromUtf8(requests == 1 ? answerJson(QStringLiteral("Budget review"), kRecap)
                                                           : QByteArray("# Budget review\n\n## 1. Call Scorecard\n- Next step set: Yes"))));
        e.event("[DONE]");
    });
    id = savedSession(std::nullopt);
    process(inputFor(id));
    ASSERT_EQ(bodies.size(), 2u);
    // The second body belongs to the minutes; the first is the recap, which was asked before the
    // edit.
    const Json &minutes = bodies[1]["body"];
    EXPECT_EQ(minutes["max_tokens"], 16384);
    EXPECT_TRUE(QString::fromStdString(minutes["messages"][0]["content"].get<std::string>())
                    .startsWith(QStringLiteral("You are a sales analyst creating detailed notes from a sales call transcript.")));
    // The metadata header carries JSON as a string, so it has to be parsed a second time.
    const Json metadata = Json::parse(bodies[1]["headers"]["x-portkey-metadata"].get<std::string>());
    EXPECT_EQ(metadata["session_type"], "sales_meeting");
    EXPECT_EQ(metadata["conversation_id"], QStringLiteral("fs-%1").arg(sessions).toStdString());
    EXPECT_EQ(text(id, "meeting_minutes"), QStringLiteral("# Budget review\n\n## 1. Call Scorecard\n- Next step set: Yes"));
}

// A sign-out while the finalize of a stopped session waits: from then on the store serves the next
// account, and whatever it holds under that local id is not this job's to write.
TEST_F(PostSessionProcessing, ASignOutDuringTheFinalizeLeavesTheNextAccountsRowAlone) {
    modelAnswers(answerJson(QStringLiteral("Budget review"), kRecap));
    const qint64 id = savedSession(std::nullopt);

    // A second store with its own database and user stands in for the account that signs in next.
    // It is declared before its adapter, so the adapter is destroyed first.
    rozi::test::StoreFixture nextHistory;
    nextHistory.account->uid = QStringLiteral("next-user");
    nextHistory.open();
    std::unique_ptr<live_session::SessionStore> nextAdapter = live_session::historyStoreAdapter(*nextHistory.store);
    NewSessionRecord record;
    record.firestoreId = QStringLiteral("fs-next");
    record.sessionType = QStringLiteral("business_meetings");
    record.title = QStringLiteral("Their own meeting");
    run(nextAdapter->startNewSession(record));
    // The check depends on the ids being equal: with different ids a stray write would miss the
    // other account's row and go unnoticed.
    ASSERT_EQ((*nextHistory.store->currentSession())["id"].get<qint64>(), id) << "both stores number their rows alike";

    duringAttachmentWait = [this, &nextAdapter]() -> QCoro::Task<void> {
        // The swap comes before the reset, so even the first store access after this wait reaches
        // the next account. Only the controller's own check can then keep the old job from writing
        // there.
        std::swap(storeAdapter, nextAdapter);  // the App's store now serves the next account
        co_await controller->resetUserData();
    };
    auto finalizing = start(controller->finalizeSessionProcessing(std::nullopt, 12, QStringLiteral("fs-%1").arg(sessions),
                                                                  QStringLiteral("business_meetings"), std::nullopt, std::nullopt,
                                                                  std::nullopt, id, QDateTime(QDate(2026, 3, 2), QTime(9, 0)),
                                                                  std::nullopt, QStringLiteral("Speaker 1: We approve the Q3 budget.")));
    finish(*finalizing);
    ASSERT_TRUE(rozi::test::spinUntil([this] { return controller->backgroundChainsInFlight() == 0; }));
    // Swapped back so that the fixture's adapter refers to the fixture's store again before
    // `nextHistory` is destroyed at the end of this test.
    std::swap(storeAdapter, nextAdapter);

    EXPECT_EQ(requests, 0) << "no recap is generated for the signed-out account";
    SQLite::Statement q(nextHistory.store->database(), "SELECT title, duration, transcript FROM sessions WHERE id = ?");
    q.bind(1, static_cast<int64_t>(id));
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), "Their own meeting");
    // The finalize was called with a duration of 12, so a 0 here shows that not even its early
    // writes reached this row.
    EXPECT_EQ(q.getColumn(1).getInt(), 0);
    EXPECT_TRUE(q.getColumn(2).isNull() || q.getColumn(2).getString().empty());
}

// The finalize of an imported file, as the import runs it, with the account's cloud database
// there and sync on: a session kept on this device (no cloud document) gets its title and recap in
// its row and nothing in the cloud, with no failure logged or shown; a session that may go to the
// cloud still gets them in its document.
TEST_F(PostSessionProcessing, TheFinalizeOfASessionKeptOnThisDeviceSendsNothingToTheCloud) {
    struct Case {
        const char *name;
        int uploadAllowed;
        bool cloudDocument;
        bool wantCloudWrite;
    };
    for (const Case &c : {Case{"kept on this device", 0, false, false}, Case{"synced", 1, true, true}}) {
        SCOPED_TRACE(c.name);
        rozi::test::ScopedLogCapture logs;
        modelAnswers(answerJson(QStringLiteral("Budget review"), kRecap));
        const qint64 id = savedSession(std::nullopt);
        const QString cloudId = QStringLiteral("fs-%1").arg(sessions);
        // Set directly in the database, since the session was saved like any other and only this
        // column tells the two cases apart.
        SQLite::Statement mark(history.store->database(), "UPDATE sessions SET cloud_upload_allowed = ? WHERE id = ?");
        mark.bind(1, c.uploadAllowed);
        mark.bind(2, static_cast<int64_t>(id));
        mark.exec();
        const QString path = "users/" + uid_ + "/sessions/" + cloudId;
        if (c.cloudDocument) cloud_.putDocument("(default)", path, firebase::Map{{"userId", firebase::Value(uid_)}});
        // The cloud database is connected only after the row has been saved, and the request log
        // is cleared below, so any recorded commit comes from the finalize and not from the setup.
        history.account->database = &app_->firestore();
        history.cloudSync->enabled = true;
        cloud_.clearRequests();

        auto finalizing = start(controller->finalizeSessionProcessing(std::nullopt, 3, cloudId, QStringLiteral("business_meetings"),
                                                                      QStringLiteral("mic.wav"), std::nullopt, std::nullopt, id,
                                                                      QDateTime(QDate(2026, 3, 2), QTime(9, 0)), std::nullopt,
                                                                      QStringLiteral("Speaker 1: We approve the Q3 budget.")));
        finish(*finalizing);
        ASSERT_TRUE(rozi::test::spinUntil([this] { return controller->backgroundChainsInFlight() == 0; }));

        // The imported file name passed above, "mic.wav", is added to the generated title in both
        // cases; staying local changes where the result goes, not what it is.
        EXPECT_EQ(text(id, "title"), "Budget review (mic.wav)");
        EXPECT_EQ(text(id, "recap"), kRecap);
        bool wrote = false;
        // A commit counts only if its body holds this session's cloud id; other documents may be
        // written without failing the local case.
        for (const auto &r : cloud_.requestsTo(":commit")) wrote = wrote || r.body.contains(cloudId.toUtf8());
        EXPECT_EQ(wrote, c.wantCloudWrite);
        if (c.wantCloudWrite)
            EXPECT_EQ(cloud_.document("(default)", path)->value(u"title").toString(), "Budget review (mic.wav)");
        else
            EXPECT_FALSE(cloud_.document("(default)", path));
        EXPECT_FALSE(logs->contains(QStringLiteral("Error updating session")));
        EXPECT_FALSE(logs->contains(QStringLiteral("Failed to sync session update")));
        // Disconnected again so that the next case also saves its row without a cloud database.
        history.account->database = nullptr;
    }
}

TEST_F(PostSessionProcessing, RecoveryFragmentsJoinTheFinalRecordingInOrder) {
    // finalGiven says whether a path is passed and finalExists whether a file is there; the two
    // differ in the case of a missing final, where the path leads nowhere.
    struct Case {
        const char *name;
        int fragments;
        bool finalExists;
        bool finalGiven;
        bool ephemeral;
        bool oneOutside;
        QList<qint16> finalRuns;  // the sample runs of the answered file
        bool fragmentsDeleted;
    };
    // In the first case three fragments with the values 1, 2 and 3 and a final with 9 must read
    // {1, 2, 3, 9}. Where there is no final recording, the answer is the last fragment alone, {2},
    // and nothing is joined or deleted.
    const std::vector<Case> cases = {
        {"three fragments then the final", 3, true, true, false, false, {1, 2, 3, 9}, true},
        {"a cache session merges nothing", 2, true, true, true, false, {9}, false},
        {"no final path keeps the last fragment", 2, false, false, false, false, {2}, false},
        {"a missing final keeps the last fragment", 2, false, true, false, false, {2}, false},
        {"a fragment outside the audio folders is merged, not deleted", 2, true, true, false, true, {1, 2, 9}, true},
    };
    QTemporaryDir outside;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        std::vector<SessionController::RecoveryAudioFragment> fragments;
        for (int i = 1; i <= c.fragments; ++i) {
            const QString dir = c.oneOutside && i == 1 ? outside.path() : audioDir.path();
            // Each fragment is 160 samples of its own number, so its place in the merged file can
            // be read from the values.
            fragments.push_back({writeWav(dir + QStringLiteral("/fragment_%1_%2.wav").arg(n).arg(i), 160, qint16(i)), std::nullopt});
        }
        const QString final = audioDir.filePath(QStringLiteral("final_%1.wav").arg(n));
        QFile::remove(final);
        if (c.finalExists) writeWav(final, 160, 9);
        const QString answered = controller->mergeRecoveryAudioFragmentsForFinalize(c.finalGiven ? std::optional(final) : std::nullopt,
                                                                                   fragments, c.ephemeral);
        EXPECT_EQ(sampleRuns(answered), c.finalRuns);
        for (std::size_t i = 0; i < fragments.size(); ++i) {
            // The first fragment of the outside case lies beyond the folders listed in
            // deletableAudioDirectories, so it must survive even though its audio was merged and
            // the second fragment is deleted.
            const bool deletable = !(c.oneOutside && i == 0);
            EXPECT_EQ(QFileInfo::exists(fragments[i].path), !(c.fragmentsDeleted && deletable)) << fragments[i].path.toStdString();
        }
    }
    // An unreadable fragment is skipped with a warning and kept; the good ones are merged.
    const QString bad = audioDir.filePath(QStringLiteral("bad.wav"));
    {
        QFile f(bad);
        f.open(QIODevice::WriteOnly);
        f.write("not a wav at all");
    }
    const QString good = writeWav(audioDir.filePath(QStringLiteral("good.wav")), 160, 4);
    const QString final = writeWav(audioDir.filePath(QStringLiteral("final_bad.wav")), 160, 9);
    // The broken fragment costs neither the other one nor the final recording: the values 4 and 9
    // remain, in that order. It stays on disk, while the good fragment is deleted because its
    // audio is now in the result.
    EXPECT_EQ(sampleRuns(controller->mergeRecoveryAudioFragmentsForFinalize(final, {{bad, std::nullopt}, {good, std::nullopt}}, false)),
              (QList<qint16>{4, 9}));
    EXPECT_TRUE(QFileInfo::exists(bad));
    EXPECT_FALSE(QFileInfo::exists(good));
}

TEST_F(PostSessionProcessing, FinishedRecordingIsCompressedAndItsPathStored) {
    const qint64 id = savedSession(std::nullopt);
    // 16000 samples at 16 kHz, so one second of audio for the real encoder run.
    const QString wav = writeWav(audioDir.filePath(QStringLiteral("rozi_session_1.wav")), 16000, 100);
    SessionHistoryController::SessionUpdate withAudio;
    withAudio.audioFilePath = wav;
    run(history.store->updateSession(QVariant::fromValue(id), withAudio));
    auto compressing = start(controller->compressAndQueueICloudAudio(wav, QStringLiteral("fs-1"), id, false));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return compressing->done(); }));
    compressing->result();
    const QString m4a = audioDir.filePath(QStringLiteral("rozi_session_1.m4a"));
    EXPECT_TRUE(QFileInfo::exists(m4a));
    EXPECT_FALSE(QFileInfo::exists(wav));
    // The row has to follow the file: the WAV is deleted once the m4a exists, so a row still
    // naming the WAV would point at nothing.
    EXPECT_EQ(text(id, "audio_file_path"), m4a);
    EXPECT_EQ(controller->audioCompressionsInFlight(), 0);

    // Already m4a (in any letter case), a cache session, or a failed run: the row keeps its path.
    auto refusing = std::make_shared<rozi::test::RefusingFfmpegRunner>();
    // The default runner is shared by the whole process. Up to the reset below only EXPECT checks
    // are used directly, because a failing ASSERT would leave the function with the refusing
    // runner still installed for later tests.
    FfmpegRunner::setDefaultRunner(refusing);
    const QString upper = audioDir.filePath(QStringLiteral("x.M4A"));
    QFile::copy(m4a, upper);
    run(controller->compressAndQueueICloudAudio(upper, std::nullopt, id, false));
    const QString cached = writeWav(audioDir.filePath(QStringLiteral("cache.wav")), 160, 1);
    run(controller->compressAndQueueICloudAudio(cached, std::nullopt, id, true));
    // The upper-case .M4A and the cache session must both return before ffmpeg is started; the
    // runner records each attempt, so an empty list shows it.
    EXPECT_TRUE(refusing->runs.isEmpty());
    const QString kept = writeWav(audioDir.filePath(QStringLiteral("kept.wav")), 160, 1);
    run(controller->compressAndQueueICloudAudio(kept, std::nullopt, id, false));
    FfmpegRunner::setDefaultRunner(nullptr);
    // Exactly one attempt, for the ordinary WAV. As that attempt is refused, the source file must
    // stay and the row must keep the path of the earlier m4a.
    EXPECT_EQ(refusing->runs.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_TRUE(QFileInfo::exists(cached));
    EXPECT_EQ(text(id, "audio_file_path"), m4a);
}

// Beginning a key again takes it away from the older lease. A run that was overtaken can therefore
// go on calling update() and finish() without touching the draft of the newer run, and learns from
// the false result that it no longer counts.
TEST(RecapDraftRegistryTest, OnlyTheNewestLeaseOfAKeyUpdatesOrFinishes) {
    RecapDraftRegistry registry;
    const RecapDraftLease first = registry.begin(QStringLiteral("s1"));
    const RecapDraftLease second = registry.begin(QStringLiteral("s1"));
    EXPECT_TRUE(registry.update(second, QStringLiteral("new")));
    EXPECT_FALSE(registry.update(first, QStringLiteral("old")));
    EXPECT_EQ(registry.draft(QStringLiteral("s1")), QStringLiteral("new"));
    // The overtaken run's finish() must not remove the draft; otherwise the newer run's text would
    // vanish from view while it is still being written.
    EXPECT_FALSE(registry.finish(first));
    EXPECT_EQ(registry.draft(QStringLiteral("s1")), QStringLiteral("new"));
    EXPECT_TRUE(registry.finish(second));
    EXPECT_FALSE(registry.draft(QStringLiteral("s1")));
    // A finished key starts over; the old leases stay inert.
    const RecapDraftLease third = registry.begin(QStringLiteral("s1"));
    // Validity belongs to the lease and not to the key: the second lease has the same key as the
    // third but was finished before it began.
    EXPECT_FALSE(registry.update(second, QStringLiteral("late")));
    EXPECT_TRUE(registry.update(third, QStringLiteral("fresh")));
    registry.clear();
    EXPECT_FALSE(registry.update(third, QStringLiteral("after clear")));
    // An empty key is refused here with an exception, whereas beginResolved() below answers with
    // no lease if none of its ids can serve as a key.
    EXPECT_THROW(registry.begin(QString()), std::invalid_argument);

    struct Case {
        std::optional<QString> cloudId;
        QString processingKey;
        std::optional<qint64> localId;
        QString key;
    };
    // The key is the first usable one of the processing key, the cloud id and the local id: with
    // "p-1", "abc" and 42 it is "p-1"; without the processing key it is "abc"; with the local id
    // alone it is "42".
    for (const Case &c : std::vector<Case>{{std::nullopt, "", 42, "42"},
                                           {QStringLiteral("abc"), "p-1", 42, "p-1"},
                                           {QStringLiteral("abc"), "", 42, "abc"},
                                           {std::nullopt, "", std::nullopt, ""}}) {
        const auto lease = registry.beginResolved(c.cloudId, c.processingKey, c.localId);
        EXPECT_EQ(lease.has_value(), !c.key.isEmpty());
        if (lease) EXPECT_EQ(lease->key, c.key);
    }
}

TEST(MeetingSummaryParsing, AnswersBecomeResultsOrNone) {
    struct Case {
        const char *name;
        const char *answer;
        std::optional<QString> title;  // none: no result
        std::optional<QString> recap;
        int todos;
    };
    // A missing title takes the label but an empty one stays empty, so the two are not the same.
    // "T,[" loses its trailing JSON characters. In the older form an object among the key points
    // gives its text values, so {"a":"two","b":null} becomes "two", and the empty action list gets
    // no section.
    const std::vector<Case> cases = {
        {"no title takes the summary label", R"({"recap_markdown":"## Overview\n\nText"})", "Session Summary", "## Overview\n\nText", 0},
        {"an empty title stays empty", R"({"title":"","recap_markdown":"## Overview\n\nText"})", "", "## Overview\n\nText", 0},
        {"to-dos as an object give none", R"({"title":"T,[","recap_markdown":"x","user_todos":{"text":"a"}})", "T", "x", 0},
        {"an empty recap is unusable", R"({"title":"T","recap_markdown":"  "})", std::nullopt, std::nullopt, 0},
        {"a recap that is no text is unusable", R"({"title":"T","recap_markdown":42})", std::nullopt, std::nullopt, 0},
        {"a fenced recap is unwrapped", "{\"title\":\"T\",\"recap_markdown\":\"```markdown\\n## Overview\\n* one\\n```\"}", "T",
         "## Overview\n- one", 0},
        {"repeated identical sections are cut", R"({"title":"T","recap_markdown":"## A\nx\n## A\nx\n## B\ny"})", "T", "## A\nx\n## B\ny", 0},
        {"the older envelope is converted", R"({"title":"T","summary":"Short.","key_points":["one",{"a":"two","b":null}],"action_items":[]})",
         "T", "Short.\n\n## Key Points\n\n- one\n- two", 0},
        {"a list with a string and two objects", R"({"title":"T","recap_markdown":"x","user_todos":["s",{"text":"a"},{"dueDate":"today"}]})",
         "T", "x", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The three labels are the headings used when an older answer is converted and the title
        // used when the answer has none.
        const auto result = MeetingSummaryService::buildSummaryResultFromParsedJson(Json::parse(c.answer), "Action Items", "Key Points",
                                                                                    "Session Summary");
        ASSERT_EQ(result.has_value(), c.title.has_value());
        if (!result) continue;
        EXPECT_EQ(QString::fromStdString((*result)["title"].get<std::string>()), *c.title);
        EXPECT_EQ(QString::fromStdString((*result)["recap"].get<std::string>()), *c.recap);
        // To-dos are kept by type here and not by content: of the string, {"text":"a"} and
        // {"dueDate":"today"}, the two objects count although one has no text.
        EXPECT_EQ(static_cast<int>((*result)["user_todos"].size()), c.todos);
        EXPECT_TRUE((*result)["suggested_topic_key"].is_null());
    }
}

TEST(MeetingMinutesCleaning, AnswersAreCleanedOrRefused) {
    struct Case {
        const char *name;
        QString answer;
        std::optional<QString> cleaned;  // none: a format error
    };
    // The title heading is the anchor: everything before it is dropped. Without one there is
    // nothing to cut at, so the text is only trimmed. Doubled markers are repaired at their own
    // indentation, so "  - - Sub item" stays a nested item. If nothing is left after cleaning, it
    // is an error and not an empty result.
    const std::vector<Case> cases = {
        {"a fenced answer loses its fence lines", "```markdown\n# Title\n## Agenda\n- one\n```", "# Title\n## Agenda\n- one"},
        {"a preamble before the title goes", "Here are your notes:\n\n# Title\n- a", "# Title\n- a"},
        {"without a title it is only trimmed", "  notes only  ", "notes only"},
        {"doubled markers are repaired", "# T\n- - Item\n  - - Sub item", "# T\n- Item\n  - Sub item"},
        {"only whitespace is refused", "   \n ", std::nullopt},
        {"only a fence is refused", "```\n```", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cleaned) {
            EXPECT_EQ(MeetingMinutesSanitizer::sanitize(c.answer, QStringLiteral("en")), *c.cleaned);
        } else {
            EXPECT_THROW(MeetingMinutesSanitizer::sanitize(c.answer, QStringLiteral("en")), MinutesFormatError);
        }
    }
    // The keys are in lower case with their "## " marker, while the values hold the new heading
    // text without it. "## Action Items:" matches despite its capitals and colon, and its \r\n
    // ending survives. A heading that merely starts with the same words, or one inside a code
    // fence, is left alone.
    const QMap<QString, QString> german{{QStringLiteral("## action items"), QStringLiteral("Aufgaben")}};
    EXPECT_EQ(MeetingMinutesSanitizer::rewriteTemplateHeadings(
                  QStringLiteral("## Action Items:\r\n## Action items for later\n```\n## Action Items\n```\n"), german),
              QStringLiteral("## Aufgaben\r\n## Action items for later\n```\n## Action Items\n```\n"));
}

TEST(MeetingSummaryParsing, BlankTranscriptFailsWithoutARequest) {
    // Counts the gateways opened; none may be for a blank transcript.
    struct CountingModels final : assistant::ModelRequests {
        int made = 0;
        QCoro::Task<std::shared_ptr<assistant::ModelGateway>> openGateway() override {
            // Counted before an empty gateway is handed out, so even an attempt that could go no
            // further would be noticed.
            ++made;
            co_return std::shared_ptr<assistant::ModelGateway>();
        }
        int maxOutputTokens() override { return 0; }
        std::function<void(bool)> beginLocalGenerationBurst() override { return [](bool) {}; }
    };
    auto models = std::make_shared<CountingModels>();
    // Refers into the object that the local shared_ptr keeps alive, so it can be read after the
    // service has finished.
    const int &made = models->made;
    MeetingSummaryService service(models, rozi::test::standaloneMeetingSummary());
    MeetingSummaryRequest request;
    request.transcript = QStringLiteral("   ");
    const Json result = rozi::test::runTask(service.generateSummary(request));
    EXPECT_EQ(made, 0);
    // The failure comes back as a normal result with the flag and kind filled in, and the
    // remaining fields are present but empty; nothing is thrown.
    EXPECT_EQ(result["generation_failed"], true);
    EXPECT_EQ(result["error_kind"], "missing_transcript");
    EXPECT_EQ(result["error_code"], "missing_transcript");
    EXPECT_EQ(result["title"], "");
    EXPECT_TRUE(result["user_todos"].empty());
}

TEST(MeetingAiLanguage, AnswersAreAskedInTheUsersLanguage) {
    struct Case {
        const char *code;
        const char *name;
        bool britishRule;
    };
    // The region may be joined with a hyphen or an underscore, and both forms give the British
    // rule. Plain "en" is named "English (US)" and must not get it. A code that isn't known still
    // gives a complete sentence, with "Unknown" as the language.
    for (const Case &c : {Case{"de", "German", false}, Case{"en", "English (US)", false}, Case{"en-GB", "English", true},
                          Case{"en_GB", "English", true}, Case{"xx-unknown", "Unknown", false}}) {
        SCOPED_TRACE(c.code);
        const QString code = QString::fromLatin1(c.code);
        const QString instruction = meetingAiLanguageInstruction(code);
        EXPECT_TRUE(instruction.contains(QStringLiteral("Your user only speaks %1.").arg(QLatin1String(c.name))));
        EXPECT_EQ(instruction.contains(QStringLiteral("Use British spelling")), c.britishRule);
        EXPECT_TRUE(meetingAiLanguageReminder(code).contains(QStringLiteral("write your entire response in %1,").arg(QLatin1String(c.name))));
    }
}

// A Nemotron session whose live engine was fed the whole recording: the host's speaker spans are
// given word by word to the committed segments and replace the stored turns. With untrusted
// coverage the token merge is not tried and the live turns stay.
TEST_F(PostSessionProcessing, ANemotronFinalizeMergesTheHostsSpeakersIntoTheCommittedSegments) {
    FakeFluidAudio host;
    // Scripts the offline speaker pass only; any other call to the host gets a default reply.
    host.setScript([](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
        if (method != "nemotronOfflineRediarize") return {};
        // The host's ids are 7 and 3 on purpose: the stored turns must number speakers 0 and 1 by
        // their first appearance, not by the host's id or its order.
        const QVariantList speakers{QVariantMap{{"speakerId", 7}, {"startTime", 0.0}, {"endTime", 2.0}},
                                    QVariantMap{{"speakerId", 3}, {"startTime", 2.0}, {"endTime", 5.0}}};
        FakeFluidAudio::Reply reply;
        reply.value = QVariantMap{{"speakers", speakers}};
        return reply;
    });
    // Each word carries its own time span, and its leading space lets the words be joined back
    // into the segment's text. The merge works on these spans, not on the segment borders.
    const QList<CommittedSegment> committed{
        {QStringLiteral("Hello there."), 0.0, 2.0, {{" Hello", 0.0, 1.0}, {" there.", 1.0, 2.0}}},
        {QStringLiteral("Yes, I see."), 2.0, 5.0, {{" Yes,", 2.0, 3.0}, {" I", 3.0, 4.0}, {" see.", 4.0, 5.0}}},
    };
    // The live result puts both sentences into one turn of one speaker, so two turns in the row
    // can only come from the merge.
    const QString liveTurns = QStringLiteral(
        R"([{"speakerId":0,"speakerName":"Speaker 1","text":"Hello there. Yes, I see.","startTime":0.0,"endTime":5.0}])");
    for (const bool coverageTrusted : {true, false}) {
        SCOPED_TRACE(coverageTrusted ? "trusted" : "untrusted");
        // The host's call list keeps growing over both cases, so each case compares with the count
        // it started from.
        const size_t callsBefore = host.callsOf(QStringLiteral("nemotronOfflineRediarize")).size();
        modelAnswers(answerJson(QStringLiteral("Budget review"), kRecap));
        const qint64 id = savedSession(std::nullopt);
        FinalizeRequest::Required required;
        required.sessionId = id;
        required.transcript = QStringLiteral("Speaker 1: We approve the Q3 budget. I will send the deck tomorrow.");
        required.durationMinutes = 1;
        required.firestoreId = QStringLiteral("fs-%1").arg(sessions);
        required.sessionStartTime = QDateTime(QDate(2026, 3, 2), QTime(9, 0));
        // 5 × 16000 samples are 5 s of audio, matching the length given to the job, the end of the
        // last word and the host's last speaker span.
        required.audioFilePath = writeWav(audioDir.filePath(QStringLiteral("session-%1.wav").arg(id)), 5 * 16000, 100);
        required.processingId = *required.firestoreId;
        required.transcriptSegments = liveTurns;
        FinalizeRequest::Optional optional;
        optional.sessionDurationSeconds = 5;
        FinalizeJob::Extras extras;
        extras.telemetry = std::make_shared<FinalizeStageTelemetry>();
        rozi::test::HostStreamingScript hooks;
        hooks.appLifecycleState = [] { return QString(); };
        extras.offlineRediarizationEngine = std::make_shared<NemotronEngine>(QStringLiteral("nemotron"), false,
                                                                             QStringLiteral("en/1120"), hooks);
        extras.sherpaFinalizeSnapshot = std::make_shared<SherpaFinalizeSnapshot>(committed, coverageTrusted, 5.0, false, false, true);
        // The telemetry is a shared object, so the copy of the pointer kept in `extras` still
        // shows what the job recorded.
        const auto finalizeJob = std::make_shared<FinalizeJob>(FinalizeRequest(required, optional), extras);

        auto started = start(controller->executeFinalizeJob(finalizeJob));
        finish(*started);
        started->result();
        ASSERT_TRUE(rozi::test::spinUntil([this] { return controller->backgroundChainsInFlight() == 0; }));

        if (coverageTrusted) {
            // Both words of the first segment lie in the host's span from 0 to 2 s and the other
            // three in the span from 2 to 5 s, so the five words make one turn for each speaker,
            // split at 2 s.
            ASSERT_EQ(host.callsOf(QStringLiteral("nemotronOfflineRediarize")).size(), callsBefore + 1);
            EXPECT_EQ(extras.telemetry->rediarizationMode(), QStringLiteral("token_merge"));
            const Json turns = Json::parse(text(id, "transcript_segments").toStdString());
            ASSERT_EQ(turns.size(), 2u);
            EXPECT_EQ(turns[0]["speakerId"], 0);
            EXPECT_EQ(turns[0]["text"], "Hello there.");
            EXPECT_EQ(turns[1]["speakerId"], 1);
            EXPECT_EQ(turns[1]["speakerName"], "Speaker 2");
            EXPECT_EQ(turns[1]["text"], "Yes, I see.");
            EXPECT_EQ(text(id, "transcript"), QStringLiteral("Speaker 1:\nHello there.\n\nSpeaker 2:\nYes, I see."));
        } else {
            // The host isn't asked for the merge at all in this case, so the stored transcript is
            // exactly the one the job was given.
            EXPECT_EQ(host.callsOf(QStringLiteral("nemotronOfflineRediarize")).size(), callsBefore);
            EXPECT_EQ(extras.telemetry->rediarizationMode(), QStringLiteral("full_file"));
            EXPECT_EQ(text(id, "transcript"), required.transcript);
        }
        EXPECT_FALSE(finalizeJob->errorKind());
    }
}


namespace {

// A frozen ledger of a Whisper session: "one two" over 0–2 s and "three four five" over 2–5 s.
std::shared_ptr<const WhisperOfflineFinalizeRequest> frozenWhisperSession() {
    // Books five seconds of audio, commits one timed result over them and freezes the ledger into
    // the request a finalize job carries. The order matters: the audio has to be appended before
    // its spans can be taken, and the result committed before the freeze.
    WhisperTimingLedger ledger(true);
    auto &p = ledger.provenance();
    // Counted in bytes here, 5 × 16000 × 2 = 160000, and in samples when the spans are taken
    // below, 80000; both are the same five seconds of 16-bit audio.
    p.append(p.receive(5 * 16000 * 2));
    const auto spans = *p.take(5 * 16000);
    auto tok = [](const char *text, double a, double b) { return WhisperTimedToken{QByteArray(text), a, b}; };
    WhisperTimedResult r;
    // Two segments with two and three words: the numbers that come back in the finalize log as
    // committed_segments=2 and tokens=5. The words cover 0 to 5 s without a gap.
    r.segments = {{QStringLiteral(" one two"), 0.0, 2.0, {tok(" one", 0.0, 1.0), tok(" two", 1.0, 2.0)}},
                  {QStringLiteral(" three four five"), 2.0, 5.0, {tok(" three", 2.0, 3.0), tok(" four", 3.0, 4.0), tok(" five", 4.0, 5.0)}}};
    r.text = r.segments[0].text + r.segments[1].text;
    EXPECT_TRUE(ledger.commit(r, spans, 5 * 16000));
    auto request = ledger.freeze(ledger.selectedText(), 5.0);
    EXPECT_TRUE(request);
    return std::make_shared<const WhisperOfflineFinalizeRequest>(std::move(*request));
}

}  // namespace

// A stopped Whisper session through the whole finalize job: offline separation over its frozen
// ledger, the label note, the naming through the proxy and the recap that reads the names.
class WhisperSessionFinalize : public PostSessionProcessing {
protected:
    // Puts the frozen text into the row first, so the row, the job and the ledger all start from
    // the same transcript, and then runs the finalize job and both kinds of work it leaves in the
    // background.
    void runWhisperJob(qint64 id, const std::shared_ptr<const WhisperOfflineFinalizeRequest> &offline) {
        SessionHistoryController::SessionUpdate update;
        update.transcript = offline->selectedTranscript();
        run(history.store->updateSession(QVariant::fromValue(id), update));
        FinalizeRequest::Required required;
        required.sessionId = id;
        required.transcript = offline->selectedTranscript();
        required.durationMinutes = 1;
        required.firestoreId = QStringLiteral("fs-%1").arg(sessions);
        required.processingId = *required.firestoreId;
        required.sessionStartTime = QDateTime(QDate(2026, 3, 2), QTime(9, 0));
        // Silence is enough: the words come from the ledger, and the speakers, where there are
        // any, from the scripted diarizer.
        required.audioFilePath = writeWav(audioDir.filePath(QStringLiteral("session.wav")), 5 * 16000, 0);
        FinalizeRequest::Optional optional;
        optional.sessionDurationSeconds = 5;
        FinalizeJob::Extras extras;
        extras.telemetry = std::make_shared<FinalizeStageTelemetry>();
        extras.whisperOfflineRequest = offline;
        extras.whisperLabelsExpected = true;
        // Replaces the fixture's job, so the tests read the error kind of this run.
        job = std::make_shared<FinalizeJob>(FinalizeRequest(required, optional), extras);
        auto started = start(controller->executeFinalizeJob(job));
        finish(*started);
        started->result();
        ASSERT_TRUE(rozi::test::spinUntil([this] { return controller->backgroundChainsInFlight() == 0; }));
        // The speech phases have a counter of their own, so an idle background chain alone doesn't
        // mean the job has let go of its speech work.
        ASSERT_TRUE(rozi::test::spinUntil([this] { return controller->finalizeSpeechPhasesInFlight() == 0; }));
    }
    // The proxy: the app-user question, the names, then the recap; the request bodies in order.
    void proxyAnswers(const std::string &appUser, const std::string &names) {
        cloud_.setStreamRoute(usPath(), [this, appUser, names](StreamedExchange &e) {
            const Json body = Json::parse(e.request().body.toStdString());
            bodies.push_back(body);
            if (body["body"]["stream"] == false) {
                // As in the fixture's other naming test, the limit of 64 tokens marks the app-user
                // question, and any other unstreamed request is the one for the names.
                const std::string answer = body["body"]["max_tokens"] == 64 ? appUser : names;
                const Json reply = {{"choices", Json::array({{{"message", {{"content", answer}}}}})}};
                e.reply(200, QByteArray::fromStdString(reply.dump()));
                return;
            }
            e.event(deltaChunk(QString::fromUtf8(answerJson(QStringLiteral("Budget review"), kRecap))));
            e.event("[DONE]");
        });
    }
    std::vector<Json> bodies;
};

TEST_F(WhisperSessionFinalize, SeparatedSpeakersAreNamedAndTheRecapReadsTheNames) {
    naming = std::make_unique<SpeakerIdentificationService>(assistant::makeLlmModelRequests(), speakerIdentificationEnvironment(history.store.get(), registry().find<AiProcessingController>()));
    namingAdapter = live_session::speakerNamingAdapter(*naming);
    // Two intervals meeting at 2 s, where the frozen ledger changes from its first to its second
    // segment. The second one runs to 5.5 s, past the 5 s of audio, and still must cover the last
    // word.
    diarizerScript.segments = {{0.0, 2.0, 0}, {2.0, 5.5, 1}};
    diarizerScript.embeddings = false;
    WhisperOfflineDiarizationModels::Environment env;
    const QString modelsDir = audioDir.filePath(QStringLiteral("models"));
    env.repository = [modelsDir] { return rozi::test::testDiarizerRepository(modelsDir); };
    env.diarizerSeams = rozi::test::scriptedDiarizerSeams(&diarizerScript, std::vector<float>(5 * 16000, 0.1f));
    // SetUp() has already handed the separations a reference to this pointer, so filling it now is
    // enough for the next finalize to use the scripted diarizer.
    whisperModels = std::make_unique<WhisperOfflineDiarizationModels>(std::move(env));
    // The app-user question is answered with label 1, and the following request for the names must
    // pass that binding on to the model.
    proxyAnswers(R"({"app_user_labels":[1]})",
                 R"({"speakers":[{"id":1,"name":"Demo User","basis":"user_context"},{"id":2,"name":"Ann","basis":"direct_address"}]})");
    const qint64 id = savedSession(std::nullopt);
    rozi::test::ScopedLogCapture logs;
    runWhisperJob(id, frozenWhisperSession());

    // The five known turns are the five words, each placed in one of the two intervals; none was
    // left without a speaker.
    EXPECT_TRUE(logs->contains(QStringLiteral("[WhisperOffline] outcome=ok committed_segments=2 tokens=5 diarizer_intervals=2 "
                                              "distinct_speakers=2 known_speaker_turns=5")));
    EXPECT_EQ(text(id, "transcript"), QStringLiteral("Speaker 1:\none two\n\nSpeaker 2:\nthree four five"));
    const Json turns = Json::parse(text(id, "transcript_segments").toStdString());
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[1]["speakerName"], "Speaker 2");
    // The map counts speakers from 1 like the labels in the transcript, whereas speakerId in the
    // stored turns starts at 0.
    EXPECT_EQ(column(id, "speaker_map"), Json(R"({"1":{"name":"Demo User","source":"inferred"},"2":{"name":"Ann","source":"inferred"}})"));
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0]["body"]["max_tokens"], 64);
    EXPECT_EQ(bodies[1]["body"]["max_tokens"], 1024);
    EXPECT_NE(bodies[1].dump().find("Bind the app user to exactly this label and to no other label.</app_user_labels>"), std::string::npos);
    // The dump writes line breaks as a backslash and an n, so the searched text holds them in that
    // escaped form.
    EXPECT_NE(bodies[2]["body"].dump().find("Demo User:\\none two\\n\\nAnn:\\nthree four five"), std::string::npos);
    EXPECT_FALSE(SessionSpeakerLabelAvailability::isUnavailable(uid_, id));
    EXPECT_EQ(text(id, "recap"), kRecap);
    EXPECT_FALSE(job->errorKind());
}

TEST_F(WhisperSessionFinalize, WithoutShippedModelsTheTextStaysUnlabelledAndIsNoted) {
    naming = std::make_unique<SpeakerIdentificationService>(assistant::makeLlmModelRequests(), speakerIdentificationEnvironment(history.store.get(), registry().find<AiProcessingController>()));
    namingAdapter = live_session::speakerNamingAdapter(*naming);
    // Answers for the naming are ready, but the naming should stop before it asks: the text has no
    // speaker labels to name.
    proxyAnswers(R"({"app_user_labels":[]})", R"({"speakers":[]})");
    const qint64 id = savedSession(std::nullopt);
    const auto offline = frozenWhisperSession();
    rozi::test::ScopedLogCapture logs;
    runWhisperJob(id, offline);  // the App's own models: no weights ship

    EXPECT_TRUE(logs->contains(QStringLiteral("[WhisperOffline] outcome=models_unavailable")));
    EXPECT_EQ(text(id, "transcript"), offline->selectedTranscript());
    // The note is kept per user and session. It records that labels were expected and couldn't be
    // made, while the job itself ends without an error kind.
    EXPECT_TRUE(SessionSpeakerLabelAvailability::isUnavailable(uid_, id));
    EXPECT_TRUE(logs->contains(QStringLiteral("Speaker identification completed outcome=skipped")));
    EXPECT_TRUE(logs->contains(QStringLiteral("reason=insufficient_labels")));
    ASSERT_EQ(bodies.size(), 1u);  // only the recap
    EXPECT_EQ(text(id, "recap"), kRecap);
    EXPECT_FALSE(job->errorKind());
}

// Names the user saved reach minutes and recaps that had no naming of their own.
// The speaker naming of the App's wiring over this store, serving the fixture's account.
// The App's neighbours over `store`, for `uid` as the signed-in account.
class SignedInAs final : public SpeakerIdentificationSources {
public:
    SignedInAs(std::shared_ptr<SpeakerIdentificationSources> app, QString uid) : app_(std::move(app)), uid_(std::move(uid)) {}
    // The one answer given here instead of by the App's sources; the methods below pass their
    // arguments on unchanged.
    std::optional<QString> currentUid() override { return uid_; }
    QString userDisplayName() override { return app_->userDisplayName(); }
    QString aiChoice() override { return app_->aiChoice(); }
    bool aiProcessingEnabled() override { return app_->aiProcessingEnabled(); }
    QString vocabularyPrompt() override { return app_->vocabularyPrompt(); }
    QCoro::Task<std::optional<SpeakerLocalIdentity>> resolveLocalIdentity(QString sessionId, std::optional<QString> firestoreId) override {
        return app_->resolveLocalIdentity(std::move(sessionId), std::move(firestoreId));
    }
    QCoro::Task<std::optional<Json>> loadSession(QString sessionId, std::optional<QString> firestoreId) override {
        return app_->loadSession(std::move(sessionId), std::move(firestoreId));
    }
    QCoro::Task<std::optional<SessionSpeakerMap>> readMap(QString sessionId, std::optional<QString> firestoreId) override {
        return app_->readMap(std::move(sessionId), std::move(firestoreId));
    }
    QCoro::Task<SessionSpeakerMap> applyUpdate(QString sessionId, std::optional<QString> firestoreId, SpeakerMapUpdate update) override {
        return app_->applyUpdate(std::move(sessionId), std::move(firestoreId), std::move(update));
    }
    std::optional<QString> transcriptBasis(QString transcript, std::optional<QString> structuredTurns) override {
        return app_->transcriptBasis(std::move(transcript), std::move(structuredTurns));
    }

private:
    std::shared_ptr<SpeakerIdentificationSources> app_;
    QString uid_;
};

SpeakerIdentificationService::Environment namingFor(SessionHistoryController *store, QString uid) {
    SpeakerIdentificationService::Environment env = speakerIdentificationEnvironment(store, registry().find<AiProcessingController>());
    // The wrapper takes a share of the original neighbours before the field is overwritten, so
    // they stay alive inside it.
    env.neighbours = std::make_shared<SignedInAs>(env.neighbours, std::move(uid));
    return env;
}

TEST_F(PostSessionProcessing, MinutesWithoutANamingOfTheSummaryReadTheSavedNames) {
    naming = std::make_unique<SpeakerIdentificationService>(assistant::makeLlmModelRequests(), namingFor(history.store.get(), uid_));
    const qint64 id = savedSession(std::nullopt);
    // Saves the name as a user's rename of label 1, before any processing, so it is in the row
    // while the recap is made without the naming.
    run(history.store->applySpeakerMapUpdate(QVariant::fromValue(id), SpeakerMapUpdate::userRename(1, QStringLiteral("Ann"),
                                                                                                   SpeakerMapTime{}, {1})));
    // The summary step runs without the naming; it is there by the time the minutes are written.
    autoMinutes = true;
    beforeMinutes = [this]() -> QCoro::Task<void> {
        namingAdapter = live_session::speakerNamingAdapter(*naming);
        co_return;
    };
    std::vector<Json> bodies;
    cloud_.setStreamRoute(usPath(), [&bodies](StreamedExchange &e) {
        bodies.push_back(Json::parse(e.request().body.toStdString()));
        // The body has already been added, so a count of 1 is the recap and anything above it the
        // minutes.
        const bool minutes = bodies.size() > 1;
        e.event(deltaChunk(minutes ? QStringLiteral("# Budget review\\n\\n## Agenda\\n- Q3 budget")
                                   : QString::fromUtf8(answerJson(QStringLiteral("Budget review"), kRecap))));
        e.event("[DONE]");
    });
    rozi::test::ScopedLogCapture logs;
    process(inputFor(id));
    ASSERT_EQ(bodies.size(), 2u);
    // The name comes from the row's speaker map alone: two requests in total mean that the model
    // was never asked for names.
    EXPECT_NE(bodies[1]["body"].dump().find("Ann: We approve the Q3 budget."), std::string::npos);
    EXPECT_FALSE(logs->contains(QStringLiteral("SpeakerIdentificationAccountChanged")));
}

TEST_F(PostSessionProcessing, RecapsAndMinutesOfTheDetailsScreenReadTheSavedNames) {
    // Kept as a raw pointer because the unique_ptr is moved into the registry further down and is
    // empty from then on. Later uses of the store have to go through this pointer.
    SessionHistoryController *store = history.store.get();
    const qint64 id = savedSession(std::nullopt);
    run(store->applySpeakerMapUpdate(QVariant::fromValue(id), SpeakerMapUpdate::userRename(1, QStringLiteral("Ann"), SpeakerMapTime{}, {1})));
    const QString transcript = QStringLiteral("Speaker 1: We approve the Q3 budget.");
    const QString firestoreId = QStringLiteral("fs-%1").arg(sessions);
    // Without the naming service registered, the transcript goes on as it is.
    SessionHistoryServices::app().store = registry().put(std::move(history.store));
    // A missing naming service isn't an error: the caller gets its own text back and can go on.
    EXPECT_EQ(run(transcriptWithSavedSpeakerNames(firestoreId, id, QStringLiteral("session_details_minutes"), transcript)), transcript);
    SessionHistoryServices::app().speakerNaming =
        registry().put(std::make_unique<SpeakerIdentificationService>(assistant::makeLlmModelRequests(), namingFor(store, uid_)));
    for (const char *purpose : {"session_details_summary", "session_details_minutes"}) {
        EXPECT_EQ(run(transcriptWithSavedSpeakerNames(firestoreId, id, QString::fromLatin1(purpose), transcript)),
                  QStringLiteral("Ann: We approve the Q3 budget."))
            << purpose;
    }
    // A session without saved names keeps its labels.
    EXPECT_EQ(run(transcriptWithSavedSpeakerNames(std::nullopt, id + 1000, QStringLiteral("session_details_summary"), transcript)), transcript);
}

// Which sessions book their Whisper words, and which keep their audio only in the speech cache.
TEST(WhisperSessionStart, TheLedgerFollowsTheEngineAndTheKeptAudio) {
    // Two engines, of which just the Whisper one may get a ledger; no engine or another kind gives
    // none, even with recording and cache both on.
    WhisperEngine whisper;
    rozi::test::SpeechEngineTwin other;
    EXPECT_FALSE(SessionController::createWhisperTimingLedgerForSession(true, true, nullptr));
    EXPECT_FALSE(SessionController::createWhisperTimingLedgerForSession(true, true, &other));
    struct Case {
        bool recording;
        bool keepCache;
        bool enabled;
    };
    // With a Whisper engine a ledger is made in any case, but it is enabled only if the audio is
    // kept somewhere, in a recording or in the cache. With neither it exists switched off.
    for (const Case c : {Case{true, false, true}, Case{false, true, true}, Case{false, false, false}}) {
        const auto ledger = SessionController::createWhisperTimingLedgerForSession(c.recording, c.keepCache, &whisper);
        ASSERT_TRUE(ledger);
        EXPECT_EQ(ledger->enabled(), c.enabled) << c.recording << c.keepCache;
    }
    struct CacheCase {
        const char *name;
        bool useCloud, keepCache, nemotron, supported, recording, ledgerEnabled, expected;
    };
    // The rows fit one rule: the cache is used when it is switched on and supported, the session
    // isn't in the cloud and isn't being recorded, and there is either an enabled ledger or a
    // Nemotron session. Rows after the first two each break or replace one part of it, so Nemotron
    // without a ledger still gives true.
    const CacheCase cases[] = {
        {"whisper_without_recording", false, true, false, true, false, true, true},
        {"recording_kept", false, true, false, true, true, true, false},
        {"cache_switched_off", false, false, false, true, false, true, false},
        {"no_enabled_ledger", false, true, false, true, false, false, false},
        {"nemotron_without_ledger", false, true, true, true, false, false, true},
        {"cloud_provider", true, true, false, true, false, true, false},
        {"not_supported", false, true, false, false, false, true, false},
    };
    for (const CacheCase &c : cases)
        EXPECT_EQ(SessionController::shouldUseEphemeralAudioCache(c.useCloud, c.keepCache, c.nemotron, c.supported, c.recording, c.ledgerEnabled),
                  c.expected)
            << c.name;
}

// A Nemotron session whose source activity log was taken at stop: the microphone-only speaker of
// the accepted token merge is the app user, so the naming asks no app-user question and pins that
// label.
TEST_F(PostSessionProcessing, ANemotronTokenMergeFindsTheAppUserInTheSourceActivityLog) {
    naming = std::make_unique<SpeakerIdentificationService>(assistant::makeLlmModelRequests(), namingFor(history.store.get(), uid_));
    namingAdapter = live_session::speakerNamingAdapter(*naming);
    aiRoute = QStringLiteral("portkey");
    FakeFluidAudio host;
    host.setScript([](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
        if (method != "nemotronOfflineRediarize") return {};
        const QVariantList speakers{QVariantMap{{"speakerId", 7}, {"startTime", 0.0}, {"endTime", 2.0}},
                                    QVariantMap{{"speakerId", 3}, {"startTime", 2.0}, {"endTime", 5.0}}};
        FakeFluidAudio::Reply reply;
        reply.value = QVariantMap{{"speakers", speakers}};
        return reply;
    });
    std::vector<Json> bodies;
    cloud_.setStreamRoute(usPath(), [&bodies](StreamedExchange &e) {
        const Json body = Json::parse(e.request().body.toStdString());
        bodies.push_back(body);
        if (body["body"]["stream"] == false) {
            // One answer for any unstreamed request, as no app-user question is expected; if one
            // came, the count of bodies below would be 3 instead of 2.
            const std::string answer = R"({"speakers":[{"id":1,"name":"Demo User","basis":"user_context"},{"id":2,"name":"Ann","basis":"direct_address"}]})";
            const Json reply = {{"choices", Json::array({{{"message", {{"content", answer}}}}})}};
            e.reply(200, QByteArray::fromStdString(reply.dump()));
            return;
        }
        e.event(deltaChunk(QString::fromUtf8(answerJson(QStringLiteral("Budget review"), kRecap))));
        e.event("[DONE]");
    });
    // 5 s of noise: the microphone alone for 2 s, then system audio; its log as the plug-in writes it.
    std::mt19937 rng(5);
    // 500 blocks of 320 bytes, each 160 samples or 10 ms, make 5 s. The content is noise and not
    // silence because the log identifies blocks by a fingerprint of their bytes, and equal blocks
    // would have equal fingerprints. The fixed seed keeps it repeatable.
    QByteArray pcm(500 * 320, '\0');
    for (char &c : pcm) c = char(rng());
    // The log starts with a 32-byte header in little-endian order. Several of its numbers have to
    // agree with the rest of this setup: 11 with the length of a record, 16000 with the sample
    // rate, 160 with the samples in a block and 32 with the header itself.
    QByteArray log(32, '\0');
    std::memcpy(log.data(), "KSAL", 4);
    qToLittleEndian<quint16>(1, log.data() + 4);
    qToLittleEndian<quint16>(11, log.data() + 6);
    qToLittleEndian<quint32>(16000, log.data() + 8);
    qToLittleEndian<quint16>(160, log.data() + 12);
    qToLittleEndian<quint16>(32, log.data() + 14);
    const double reference = 0.0025;
    std::memcpy(log.data() + 16, &reference, 8);
    qToLittleEndian<quint16>(8, log.data() + 24);
    qToLittleEndian<quint16>(128, log.data() + 26);
    // One record per block: a level for the microphone, one for the system audio, a flag byte and
    // the 8-byte fingerprint, 11 bytes together. The first 200 blocks are 200 × 10 ms = 2 s of
    // microphone alone, the same stretch that the host gives to its first speaker.
    for (int b = 0; b < 500; ++b) {
        char rec[11] = {char(b < 200 ? 200 : 0), char(b < 200 ? 0 : 200), 0x0F};
        qToLittleEndian<quint64>(sourceActivityFingerprint(pcm.constData() + b * 320, 320), rec + 3);
        // The length is passed explicitly because a record contains zero bytes, at which a plain
        // string append would stop.
        log.append(rec, 11);
    }
    const qint64 id = savedSession(std::nullopt);
    const QString wav = writeWav(audioDir.filePath(QStringLiteral("nemotron.wav")), 5 * 16000, 0);
    {
        QFile f(wav);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Writes the noise over the silent samples behind the 44-byte header. Both are 160000
        // bytes, so the sizes in the header stay right, and opening for reading and writing keeps
        // that header. The file must hold the very bytes that were fingerprinted, or the log can't
        // be matched to it.
        f.seek(44);
        f.write(pcm);
    }
    const QList<CommittedSegment> committed{
        {QStringLiteral("Hello there."), 0.0, 2.0, {{" Hello", 0.0, 1.0}, {" there.", 1.0, 2.0}}},
        {QStringLiteral("Yes, I see."), 2.0, 5.0, {{" Yes,", 2.0, 3.0}, {" I", 3.0, 4.0}, {" see.", 4.0, 5.0}}},
    };
    // No stored turns are given to this job, unlike in the other Nemotron test; the speaker turns
    // have to come from the merge of the host's spans.
    FinalizeRequest::Required required;
    required.sessionId = id;
    required.transcript = QStringLiteral("Speaker 1: We approve the Q3 budget. I will send the deck tomorrow.");
    required.durationMinutes = 1;
    required.firestoreId = QStringLiteral("fs-%1").arg(sessions);
    required.sessionStartTime = QDateTime(QDate(2026, 3, 2), QTime(9, 0));
    required.audioFilePath = wav;
    required.processingId = *required.firestoreId;
    FinalizeRequest::Optional optional;
    optional.sessionDurationSeconds = 5;
    FinalizeJob::Extras extras;
    extras.telemetry = std::make_shared<FinalizeStageTelemetry>();
    rozi::test::HostStreamingScript hooks;
    hooks.appLifecycleState = [] { return QString(); };
    extras.offlineRediarizationEngine = std::make_shared<NemotronEngine>(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks);
    extras.sherpaFinalizeSnapshot = std::make_shared<SherpaFinalizeSnapshot>(committed, true, 5.0, false, false, true);
    extras.sourceActivityLog = log;
    const auto finalizeJob = std::make_shared<FinalizeJob>(FinalizeRequest(required, optional), extras);
    rozi::test::ScopedLogCapture logs;
    auto started = start(controller->executeFinalizeJob(finalizeJob));
    finish(*started);
    started->result();
    ASSERT_TRUE(rozi::test::spinUntil([this] { return controller->backgroundChainsInFlight() == 0; }));

    // All 500 blocks of the log were found again in the recording, so the evidence covers the
    // whole session.
    EXPECT_TRUE(logs->contains(QStringLiteral("[SourceEvidence] anchors=500 matched=500 unknown=0 available=true")));
    ASSERT_EQ(bodies.size(), 2u);  // no app-user question: the names, then the recap
    EXPECT_EQ(bodies[0]["body"]["max_tokens"], 1024);
    // The first speaker's time, 0 to 2 s, has microphone sound only, and the second speaker's has
    // system audio only. Label 1 is therefore given to the model as a settled fact in the request
    // for the names.
    EXPECT_NE(bodies[0].dump().find("Speaker 1 is the app user"), std::string::npos);
    EXPECT_EQ(column(id, "speaker_map"), Json(R"({"1":{"name":"Demo User","source":"inferred"},"2":{"name":"Ann","source":"inferred"}})"));
    EXPECT_FALSE(finalizeJob->errorKind());
}
