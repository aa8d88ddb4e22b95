// The rolling transcript summary: when a chunk is due, where it ends, what the request carries,
// what a live-suggestion request then reads as its transcript, and that a chunk's state lands only
// in the row of the session it was made for.
#include "core/ai/llm_request.h"
#include "core/ai/llm_exception.h"
#include "features/meeting_ai/ports.h"
#include "features/meeting_ai/transcript_summary_service.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/transcript_summary_live_session_twin.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// `length` letters without any break; `marks` are written over them at their positions.
QString transcriptOf(qsizetype length, const std::vector<std::pair<qsizetype, QString>> &marks = {}) {
    QString text(length, QLatin1Char('a'));
    for (const auto &[at, mark] : marks) text.replace(at, mark.size(), mark);
    return text;
}

TranscriptSummaryState stateAt(qint64 position, const QString &summary = QStringLiteral("Earlier, Ana opened the review.")) {
    return TranscriptSummaryState::make(summary, position, std::nullopt);
}

struct TriggerCase {
    const char *name;
    qsizetype length;
    std::optional<qint64> position;
    bool due;
    bool staleWarning;
};

class TranscriptSummaryTrigger : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(TranscriptSummaryTrigger, AChunkIsDueAt15000UnsummarizedCharacters) {
    rozi::test::ScopedLogCapture logs;
    const auto &c = GetParam();
    const std::optional<TranscriptSummaryState> state = c.position ? std::optional(stateAt(*c.position)) : std::nullopt;
    EXPECT_EQ(TranscriptSummaryService::shouldGenerateSummary(state, transcriptOf(c.length)), c.due);
    EXPECT_EQ(logs->contains(QStringLiteral("Stale summary state detected")), c.staleWarning);
}

const TriggerCase kTriggerCases[] = {
    {"below_the_threshold", 14'999, std::nullopt, false, false},
    {"at_the_threshold", 15'000, std::nullopt, true, false},
    {"12000_after_the_position", 42'000, 30'000, false, false},
    {"15000_after_the_position", 45'000, 30'000, true, false},
    {"stale_state_long_transcript", 40'000, 50'000, true, true},
    {"stale_state_short_transcript", 14'000, 50'000, false, true},
};

INSTANTIATE_TEST_SUITE_P(MeetingAi, TranscriptSummaryTrigger, ::testing::ValuesIn(kTriggerCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct BoundaryCase {
    const char *name;
    std::vector<std::pair<qsizetype, QString>> marks;
    qint64 end;
};

class TranscriptSummaryChunkEnd : public ::testing::TestWithParam<BoundaryCase> {};

// 20,000 characters and no state: the target is 15,000, so one chunk of at most 10,000 ends at a
// clean boundary within characters 9,800 to 10,000.
TEST_P(TranscriptSummaryChunkEnd, TwentyThousandCharactersEndTheFirstChunkNearTenThousand) {
    rozi::test::ScopedLogCapture logs;
    const auto end = TranscriptSummaryService::computeChunkEndPosition(transcriptOf(20'000, GetParam().marks), 0);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, GetParam().end);
    EXPECT_GE(*end, 9'799);
    EXPECT_LE(*end, 10'000);
    EXPECT_TRUE(logs->contains(QStringLiteral("Summary backlog 15000 chars exceeds maxChunkChars (10000); summarizing one chunk and "
                                              "leaving the rest for the next cycle")));
}

const BoundaryCase kBoundaryCases[] = {
    {"no_break", {}, 10'000},
    {"blank_line", {{9'900, QStringLiteral("\n\n")}}, 9'902},
    {"blank_line_before_a_later_sentence_end", {{9'810, QStringLiteral("\n\n")}, {9'950, QStringLiteral(". ")}}, 9'812},
    {"last_sentence_end", {{9'850, QStringLiteral(". ")}, {9'900, QStringLiteral("?  ")}}, 9'903},
    {"full_stop_without_white_space", {{9'900, QStringLiteral(".")}}, 10'000},
    {"full_width_full_stop", {{9'900, QStringLiteral("\u3002")}}, 9'901},
    {"line_break", {{9'990, QStringLiteral("\n")}}, 9'991},
    {"blank", {{9'995, QStringLiteral(" ")}}, 9'996},
    {"break_before_the_window", {{9'700, QStringLiteral("\n\n")}}, 10'000},
    {"surrogate_pair_at_the_end", {{9'999, QStringLiteral("\U0001F600")}}, 9'999},
};

INSTANTIATE_TEST_SUITE_P(MeetingAi, TranscriptSummaryChunkEnd, ::testing::ValuesIn(kBoundaryCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TranscriptSummaryChunkEnd, ALaterChunkRunsToTheTargetWithoutBacklogAndNothingIsDueNearTheEnd) {
    rozi::test::ScopedLogCapture logs;
    const QString transcript = transcriptOf(42'000, {{36'950, QStringLiteral("\n\n")}});
    EXPECT_EQ(TranscriptSummaryService::computeChunkEndPosition(transcript, 30'000), 36'952);
    EXPECT_FALSE(logs->contains(QStringLiteral("Summary backlog")));

    EXPECT_EQ(TranscriptSummaryService::computeChunkEndPosition(transcript, 37'000), std::nullopt);
    EXPECT_TRUE(logs->contains(QStringLiteral("No new content to summarize (target: 37000, already summarized: 37000)")));
    // A boundary that falls back to the start is no chunk.
    const QString early = transcriptOf(10'000, {{4'900, QStringLiteral("\n\n")}});
    EXPECT_EQ(TranscriptSummaryService::computeChunkEndPosition(early, 4'902), std::nullopt);
    EXPECT_TRUE(logs->contains(QStringLiteral("Clean boundary at 4902 not past current position 4902")));
}

TEST(TranscriptSummaryContext, LongTranscriptsCarryTheSummaryAndOnlyTheTextAfterIt) {
    const QString transcript = transcriptOf(20'000, {{10'000, QStringLiteral("Bo: the budget is approved.")}});
    const TranscriptContext context = TranscriptSummaryService::getContextForLLM(transcript, stateAt(10'000));
    EXPECT_TRUE(context.isSummarized);
    EXPECT_EQ(context.originalLength, 20'000);
    EXPECT_EQ(context.text,
              QStringLiteral("[The summary is background and may describe questions that later text has closed. The later transcript wins "
                             "when it answers, assigns or decides an earlier item.]\n\n<earlier_conversation_summary>\nEarlier, Ana "
                             "opened the review.\n</earlier_conversation_summary>\n\n<recent_verbatim_transcript>\n") +
                  transcript.mid(10'000) + QStringLiteral("\n</recent_verbatim_transcript>"));
    EXPECT_EQ(context.toString(), QStringLiteral("TranscriptContext(isSummarized: true, originalLength: 20000, contextLength: %1)")
                                      .arg(context.text.size()));

    struct Plain {
        const char *name;
        qsizetype length;
        std::optional<TranscriptSummaryState> state;
    };
    for (const Plain &c : {Plain{"no_state", 20'000, std::nullopt}, Plain{"at_15000", 15'000, stateAt(5'000)},
                           Plain{"stale_state", 40'000, stateAt(50'000)}, Plain{"state_at_the_end", 20'000, stateAt(20'000)},
                           Plain{"no_summary", 20'000, TranscriptSummaryState::fromDatabaseString(
                                                           QStringLiteral(R"({"accumulatedSummary":"a","summarizedUpToPosition":0})"))}}) {
        SCOPED_TRACE(c.name);
        const QString text = transcriptOf(c.length);
        const TranscriptContext plain = TranscriptSummaryService::getContextForLLM(text, c.state);
        EXPECT_FALSE(plain.isSummarized);
        EXPECT_EQ(plain.text, text);
        EXPECT_EQ(plain.originalLength, c.length);
    }
}

TEST(TranscriptSummaryPrompt, FirstAndLaterChunksAskForANarrativeInTheUsersLanguage) {
    const QString first = TranscriptSummaryService::buildPrompt(QStringLiteral("Ana: hi"), QString(), QStringLiteral("English"));
    EXPECT_TRUE(first.startsWith(QStringLiteral(
        "Summarize this conversation segment as a factual narrative.\n\n<segment>\nAna: hi\n</segment>\n\nWrite a narrative summary of "
        "what happened in this segment:\n- ")));
    EXPECT_TRUE(first.contains(QStringLiteral("\n- No headers, no bullet points - just flowing narrative paragraphs\n")));
    EXPECT_TRUE(first.endsWith(QStringLiteral(
        "\n- No closing remarks - more content will be appended later\n\nIMPORTANT: Write your response in English. Do not respond in "
        "any other language.")));

    const QString later = TranscriptSummaryService::buildPrompt(QStringLiteral("Bo: ok"), QStringLiteral("Ana said hi."),
                                                                QStringLiteral("German"));
    EXPECT_TRUE(later.startsWith(QStringLiteral(
        "Continue this rolling conversation summary with the new segment.\n\n<summary_so_far>\nAna said hi.\n</summary_so_far>\n\n"
        "<new_segment>\nBo: ok\n</new_segment>\n\nContinue the narrative summary with what happened in the new segment:\n- Pick up "
        "where the existing summary left off\n")));
    EXPECT_TRUE(later.contains(QStringLiteral("\n- Don't repeat information from the existing summary\n")));
    EXPECT_TRUE(later.contains(QStringLiteral("IMPORTANT: Write your response in German. Do not respond in any other language.\n\nGerman "
                                              "style: ")));
}

// The language model as the summary sees it: records each request and answers, optionally only
// once the test opens the gate.
struct ScriptedModel {
    struct Sent {
        QString intent;
        Request request;
    };
    std::vector<Sent> sent;
    QString answer = QStringLiteral("  Ana opened the budget review.  ");
    std::exception_ptr failWith;
    std::shared_ptr<AsyncEvent> gate;

    static QCoro::Task<QString> respond(ScriptedModel *self, QString intent, Request request) {
        self->sent.push_back({intent, request});
        if (self->gate) co_await *self->gate;
        if (self->failWith) std::rethrow_exception(self->failWith);
        co_return self->answer;
    }
    TranscriptSummaryService::SendRequest sender() {
        return [this](QString intent, Request request) { return respond(this, std::move(intent), std::move(request)); };
    }
};

// The live session of one test: the current row, the engine's transcript and the writes of the
// row's state.
class TranscriptSummaryLive : public ::testing::Test {
public:
    void SetUp() override {
        Clock::setInstance(&clock_);
        row_ = sessionRow(1, "cloud-a");
        TranscriptSummaryLiveSessionTwin::Script e;
        e.currentSession = [this] { return row_; };
        e.liveTranscript = [this] { return transcript_; };
        e.storeCurrentState = [this](QString text) { return store(this, std::move(text)); };
        e.preferredLanguage = []() -> QCoro::Task<QString> { co_return QStringLiteral("English"); };
        service_ = std::make_unique<TranscriptSummaryService>(model_.sender(), std::move(e));
    }
    void TearDown() override {
        service_.reset();
        Clock::setInstance(nullptr);
    }

    static Json sessionRow(qint64 id, const char *cloudId) {
        Json row = Json::object();
        row["id"] = id;
        if (cloudId) row["firestore_id"] = cloudId;
        row["transcript_summary_state"] = nullptr;
        return row;
    }
    static QCoro::Task<void> store(TranscriptSummaryLive *self, QString text) {
        self->stores_.push_back(text);
        // What the history store does: the in-memory current row takes the new text.
        if (self->row_) (*self->row_)["transcript_summary_state"] = text.toStdString();
        co_return;
    }
    std::optional<TranscriptSummaryState> rowState() const { return TranscriptSummaryService::storedStateOf(*row_); }
    void waitForChunk(const QString &key) {
        EXPECT_TRUE(rozi::test::spinUntil([&] { return !service_->isGenerationInProgress(key); }));
    }

    VirtualClock clock_;
    ScriptedModel model_;
    std::optional<Json> row_;
    QString transcript_;
    QStringList stores_;
    std::unique_ptr<TranscriptSummaryService> service_;
};

TEST_F(TranscriptSummaryLive, AFirstChunkIsStoredAndTheNextRequestCarriesTheSummary) {
    transcript_ = transcriptOf(15'000);
    service_->maybeGenerateSummary();
    waitForChunk(QStringLiteral("cloud-a"));

    ASSERT_EQ(model_.sent.size(), 1u);
    EXPECT_EQ(model_.sent[0].intent, QStringLiteral("transcript_summary"));
    const Request &request = model_.sent[0].request;
    EXPECT_EQ(request.maxTokens, 2000);
    EXPECT_FALSE(request.stream);
    ASSERT_EQ(request.messages.size(), 1u);
    EXPECT_EQ(request.messages[0].role, QStringLiteral("user"));
    EXPECT_TRUE(request.messages[0].content.contains(QStringLiteral("<segment>\n") + transcript_.left(10'000) +
                                                     QStringLiteral("\n</segment>")));

    ASSERT_EQ(stores_.size(), 1);
    const auto stored = rowState();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->accumulatedSummary, QStringLiteral("Ana opened the budget review."));
    EXPECT_EQ(stored->summarizedUpToPosition, 10'000);
    EXPECT_EQ(stored->lastSummaryGeneratedAt, clock_.now());

    // The transcript grows; the live-suggestion request now reads the summary and the rest.
    transcript_ = transcriptOf(16'000);
    const TranscriptContext context = service_->contextForCurrentSession(transcript_);
    EXPECT_TRUE(context.isSummarized);
    EXPECT_TRUE(context.text.contains(QStringLiteral("<earlier_conversation_summary>\nAna opened the budget review.\n"
                                                     "</earlier_conversation_summary>")));
    EXPECT_TRUE(context.text.endsWith(QStringLiteral("<recent_verbatim_transcript>\n") + transcript_.mid(10'000) +
                                      QStringLiteral("\n</recent_verbatim_transcript>")));
}

TEST_F(TranscriptSummaryLive, ALaterChunkStartsAtTheStoredPositionAndAppendsToTheSummary) {
    (*row_)["transcript_summary_state"] = stateAt(10'000, QStringLiteral("Ana opened the review.")).toDatabaseString().toStdString();
    transcript_ = transcriptOf(25'000, {{10'000, QStringLiteral("Bo")}});
    model_.answer = QStringLiteral("Bo approved the budget.");
    service_->maybeGenerateSummary();
    waitForChunk(QStringLiteral("cloud-a"));

    ASSERT_EQ(model_.sent.size(), 1u);
    const QString &content = model_.sent[0].request.messages[0].content;
    EXPECT_TRUE(content.contains(QStringLiteral("<summary_so_far>\nAna opened the review.\n</summary_so_far>")));
    EXPECT_TRUE(content.contains(QStringLiteral("<new_segment>\n") + transcript_.mid(10'000, 10'000) + QStringLiteral("\n</new_segment>")));
    const auto stored = rowState();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->accumulatedSummary, QStringLiteral("Ana opened the review.\n\nBo approved the budget."));
    EXPECT_EQ(stored->summarizedUpToPosition, 20'000);
}

struct MaintenanceCase {
    const char *name;
    qsizetype length;
    std::optional<QString> stored;  // the row's stored state text
    bool requested;
    bool unreadableWarning;
};

class TranscriptSummaryMaintenance : public TranscriptSummaryLive, public ::testing::WithParamInterface<MaintenanceCase> {};

TEST_P(TranscriptSummaryMaintenance, ReadsTheRowsStateAndAsksOnlyWhenAChunkIsDue) {
    rozi::test::ScopedLogCapture logs;
    const auto &c = GetParam();
    if (c.stored) (*row_)["transcript_summary_state"] = c.stored->toStdString();
    transcript_ = transcriptOf(c.length);
    service_->maybeGenerateSummary();
    waitForChunk(QStringLiteral("cloud-a"));
    EXPECT_EQ(model_.sent.size(), c.requested ? 1u : 0u);
    EXPECT_EQ(logs->contains(QStringLiteral("Error getting summary state: ")), c.unreadableWarning);
}

const MaintenanceCase kMaintenanceCases[] = {
    {"short_transcript", 14'999, std::nullopt, false, false},
    {"long_enough", 15'000, std::nullopt, true, false},
    {"summarized_recently", 20'000, stateAt(10'000).toDatabaseString(), false, false},
    {"unreadable_state_counts_as_none", 15'000, QStringLiteral("{not json"), true, true},
    {"empty_state_text_is_none", 15'000, QString(), true, false},
};

INSTANTIATE_TEST_SUITE_P(MeetingAi, TranscriptSummaryMaintenance, ::testing::ValuesIn(kMaintenanceCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TranscriptSummaryLive, WithoutACloudIdTheLocalIdIsTheKeyAndWithoutARowNothingRuns) {
    row_ = sessionRow(42, nullptr);
    transcript_ = transcriptOf(15'000);
    model_.gate = std::make_shared<AsyncEvent>();
    service_->maybeGenerateSummary();
    EXPECT_TRUE(rozi::test::spinUntil([&] { return model_.sent.size() == 1; }));
    EXPECT_TRUE(service_->isGenerationInProgress(QStringLiteral("42")));
    model_.gate->set();
    waitForChunk(QStringLiteral("42"));
    EXPECT_EQ(stores_.size(), 1);

    row_.reset();
    model_.sent.clear();
    service_->maybeGenerateSummary();
    QCoreApplication::processEvents();
    EXPECT_TRUE(model_.sent.empty());
}

TEST_F(TranscriptSummaryLive, TwoTriggersInQuickSuccessionStartOneChunk) {
    transcript_ = transcriptOf(15'000);
    model_.gate = std::make_shared<AsyncEvent>();
    service_->maybeGenerateSummary();
    service_->maybeGenerateSummary();
    EXPECT_TRUE(rozi::test::spinUntil([&] { return model_.sent.size() == 1; }));
    service_->maybeGenerateSummary();
    // A direct call for the same key is refused while the chunk runs.
    EXPECT_EQ(rozi::test::runTask(service_->generateSummaryChunk(std::nullopt, transcript_, QStringLiteral("English"), nullptr,
                                                                 QStringLiteral("cloud-a"))),
              std::nullopt);
    model_.gate->set();
    waitForChunk(QStringLiteral("cloud-a"));
    EXPECT_EQ(model_.sent.size(), 1u);
    EXPECT_EQ(stores_.size(), 1);
}

// The chunk is not awaited by the cycle that started it: when the live session changes before
// it ends, its state belongs to the old session and must not land in the new row.
TEST_F(TranscriptSummaryLive, ASessionSwitchMidChunkLeavesTheNewRowAlone) {
    rozi::test::ScopedLogCapture logs;
    transcript_ = transcriptOf(15'000);
    model_.gate = std::make_shared<AsyncEvent>();
    service_->maybeGenerateSummary();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return model_.sent.size() == 1; }));

    row_ = sessionRow(2, "cloud-b");
    transcript_ = transcriptOf(100);
    model_.gate->set();
    waitForChunk(QStringLiteral("cloud-a"));

    EXPECT_TRUE(stores_.isEmpty());
    EXPECT_TRUE((*row_)["transcript_summary_state"].is_null());
    EXPECT_TRUE(logs->contains(QStringLiteral("Dropping transcript summary chunk of session cloud-a")));
    EXPECT_FALSE(service_->contextForCurrentSession(transcript_).isSummarized);
}

TEST_F(TranscriptSummaryLive, AFailedOrEmptyAnswerLeavesTheStateForTheNextCycle) {
    struct Case {
        const char *name;
        QString answer;
        std::exception_ptr failure;
        const char *log;
    };
    const Case cases[] = {
        {"blank_answer", QStringLiteral("  \n "), nullptr, "Summary generation returned empty, will retry next cycle"},
        {"request_failed", QString(),
         std::make_exception_ptr(LLMException(QStringLiteral("Upstream 5xx"), true, QStringLiteral("server_error"))),
         "LLM summary generation failed (kind="},
        {"cancelled", QString(), std::make_exception_ptr(LLMException::local(QStringLiteral("local_generation_cancelled"))),
         "Transcript summary generation cancelled by lifecycle cleanup"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rozi::test::ScopedLogCapture logs;
        model_.answer = c.answer;
        model_.failWith = c.failure;
        bool called = false;
        const auto result = rozi::test::runTask(service_->generateSummaryChunk(
            std::nullopt, transcriptOf(15'000), QStringLiteral("English"),
            [&called](TranscriptSummaryState) -> QCoro::Task<void> {
                called = true;
                co_return;
            },
            QStringLiteral("cloud-a")));
        EXPECT_EQ(result, std::nullopt);
        EXPECT_FALSE(called);
        EXPECT_TRUE(logs->contains(QString::fromLatin1(c.log)));
        EXPECT_FALSE(service_->isGenerationInProgress(QStringLiteral("cloud-a")));
    }
}

TEST_F(TranscriptSummaryLive, AStaleStateStartsOverFromTheBeginning) {
    rozi::test::ScopedLogCapture logs;
    const QString transcript = transcriptOf(40'000);
    std::optional<TranscriptSummaryState> stored;
    const auto result = rozi::test::runTask(service_->generateSummaryChunk(
        stateAt(50'000), transcript, QStringLiteral("English"),
        [&stored](TranscriptSummaryState next) -> QCoro::Task<void> {
            stored = next;
            co_return;
        },
        QStringLiteral("cloud-a")));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(logs->contains(QStringLiteral("Stale summary state in generateSummaryChunk: summarizedPosition (50000) >= "
                                              "fullTranscript.length (40000). Resetting to fresh state.")));
    EXPECT_TRUE(model_.sent.at(0).request.messages.at(0).content.startsWith(QStringLiteral("Summarize this conversation segment")));
    EXPECT_EQ(result->summarizedUpToPosition, 10'000);
    EXPECT_EQ(result->accumulatedSummary, QStringLiteral("Ana opened the budget review."));
    EXPECT_EQ(stored, result) << "the state is stored before the chunk returns";
}

TEST(TranscriptSummaryPorts, WithoutTheServiceTheTranscriptIsCarriedAsItIs) {
    const QString transcript = transcriptOf(20'000);
    const TranscriptContext context = meeting_ai::liveTranscriptContext(transcript);
    EXPECT_FALSE(context.isSummarized);
    EXPECT_EQ(context.text, transcript);
    meeting_ai::maintainTranscriptSummary();  // nothing registered: nothing to do
}

}  // namespace
