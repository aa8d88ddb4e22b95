// The highlight analysis request: its prompt, the tolerant reading of the answer with its fallback
// texts, and the wire against the loopback cloud proxy with the "Highlight analysis settled" line
// each request leaves on the crash-report service.
#include "features/assistant/llm_model_requests.h"
#include "features/meeting_ai/highlight_analysis_service.h"

#include "app/features/assistant/llm_gateway_fixture.h"
#include "crash_reports/crash_report_client.h"
#include "fake_crash_report_server.h"
#include "core/ai/llm_exception.h"
#include "runtime/shared_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace llm_test;
using firebase::fake::StreamedExchange;
using Json = nlohmann::ordered_json;

namespace {

const QString kQuote = QStringLiteral("We ship on Friday, no matter what.");

// ----------------------------------------------------------------------------- answers

struct AnswerCase {
    const char *name;
    QString answer;
    bool parses;
    int mask;
    HighlightAnalysis want;
};

std::vector<AnswerCase> answerCases() {
    return {
        {"prose_then_four_texts",
         QStringLiteral("Sure, here is the note.\n{\"title\": \" Friday release \", \"cleaned_quote\": \"We ship Friday.\", "
                        "\"main_idea\": \"The date is fixed.\", \"insight\": \"Fixed dates focus work.\"}"),
         true, 15,
         {QStringLiteral("Friday release"), QStringLiteral("We ship Friday."), QStringLiteral("The date is fixed."),
          QStringLiteral("Fixed dates focus work.")}},
        {"title_and_insight_only", QStringLiteral("{\"title\": \"Friday release\", \"insight\": \"Dates focus work.\"}"), true, 9,
         {QStringLiteral("Friday release"), kQuote, QStringLiteral("Main idea unavailable"), QStringLiteral("Dates focus work.")}},
        {"a_number_is_no_title", QStringLiteral("{\"title\": 42, \"main_idea\": \"Numbers are no titles.\"}"), true, 4,
         {QStringLiteral("Untitled Highlight"), kQuote, QStringLiteral("Numbers are no titles."), QStringLiteral("Insight unavailable")}},
        {"four_empty_texts", QStringLiteral("{\"title\": \"\", \"cleaned_quote\": \"  \", \"main_idea\": \"\", \"insight\": \"\"}"), false, 0, {}},
        {"no_object", QStringLiteral("I could not find anything worth noting."), false, 0, {}},
    };
}

class HighlightAnalysisAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(HighlightAnalysisAnswer, IsReadTolerantlyWithFallbacksForMissingTexts) {
    const AnswerCase &c = GetParam();
    if (!c.parses) {
        EXPECT_THROW(HighlightAnalysisService::parseAnalysisResponse(c.answer, kQuote), HighlightAnalysisParseError);
        return;
    }
    const ParsedHighlightAnalysis parsed = HighlightAnalysisService::parseAnalysisResponse(c.answer, kQuote);
    EXPECT_EQ(parsed.fieldsPresentMask, c.mask);
    EXPECT_EQ(parsed.analysis.title, c.want.title);
    EXPECT_EQ(parsed.analysis.cleanedQuote, c.want.cleanedQuote);
    EXPECT_EQ(parsed.analysis.mainIdea, c.want.mainIdea);
    EXPECT_EQ(parsed.analysis.insight, c.want.insight);
}

INSTANTIATE_TEST_SUITE_P(HighlightAnalysis, HighlightAnalysisAnswer, ::testing::ValuesIn(answerCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------- telemetry parts

TEST(HighlightAnalysisTelemetry, BucketsSplitAtTheirBounds) {
    using S = HighlightAnalysisService;
    const std::vector<std::pair<qsizetype, QString>> transcripts{{4999, "<5k"},      {5000, "5-15k"},     {16000, "15-50k"},
                                                                 {150000, "50-150k"}, {150001, ">150k"}};
    for (const auto &[chars, want] : transcripts) EXPECT_EQ(S::transcriptCharsBucket(chars), want) << chars;
    const std::vector<std::pair<qsizetype, QString>> quotes{{249, "<250"}, {250, "250-750"}, {2000, "750-2000"}, {2001, ">2000"}};
    for (const auto &[chars, want] : quotes) EXPECT_EQ(S::quoteCharsBucket(chars), want) << chars;
    const std::vector<std::pair<qint64, QString>> elapsed{{4999, "<5s"},        {5000, "5-30s"},      {119999, "30-120s"},
                                                          {299999, "120-300s"}, {900000, "300s-15m"}, {900001, ">15m"}};
    for (const auto &[ms, want] : elapsed) EXPECT_EQ(S::elapsedMsBucket(ms), want) << ms;
}

TEST(HighlightAnalysisTelemetry, ErrorCodesNameTheKindOfFailure) {
    const auto code = [](auto error) { return HighlightAnalysisService::analysisErrorCode(std::make_exception_ptr(error)); };
    const auto llm = [](const char *c) { return LLMException(QStringLiteral("failed"), false, QString::fromLatin1(c)); };
    EXPECT_EQ(code(TimeoutError()), QStringLiteral("timeout"));
    EXPECT_EQ(code(LLMException(QStringLiteral("slow"), true, QStringLiteral("network"), std::make_exception_ptr(TimeoutError()))),
              QStringLiteral("timeout"));
    EXPECT_EQ(code(std::runtime_error("boom")), QStringLiteral("other"));
    const std::vector<std::pair<const char *, const char *>> codes{
        {"prompt_too_large", "context_too_long"},   {"context_too_long", "context_too_long"},
        {"local_model_load_timeout", "timeout"},    {"local_decode_stalled", "stalled"},
        {"local_capacity_insufficient", "local_capacity_insufficient"},
        {"local_initialization_cancelled", "cancelled"}, {"rate_limited", "other"}};
    for (const auto &[given, want] : codes) EXPECT_EQ(code(llm(given)), QString::fromLatin1(want)) << given;
}

// ----------------------------------------------------------------------------- prompt

TEST(HighlightAnalysisPrompt, CarriesTheQuoteTheContextAndTheUsersLanguageAndName) {
    HighlightAnalysisContext context;
    context.sessionTypeName = QStringLiteral("Sales Meeting");
    const QString plain = HighlightAnalysisService::buildPrompt(context, QStringLiteral("  We ship Friday.  "), QStringLiteral(" Talk. "));
    EXPECT_TRUE(plain.startsWith(QStringLiteral("You are helping your user create a permanent note about an important idea or insight "
                                                "from their Sales Meeting. ")));
    EXPECT_TRUE(plain.contains(QStringLiteral("\n\n\n\n\n<highlight>\n<raw_quote>We ship Friday.</raw_quote>\n<transcript>Talk.</transcript>\n"
                                              "</highlight>\n\nRespond with only a JSON object")))
        << "without a name the four empty blocks lead straight to the highlight";
    EXPECT_TRUE(plain.contains(QStringLiteral("Replace each \\\"Speaker N\\\" label")));
    EXPECT_TRUE(plain.contains(QStringLiteral("Your user only speaks English (US). Although the session transcript might be in another "
                                              "language, the language of your response should be English (US).\n\nNAME ACCURACY: ")));

    context.displayName = QStringLiteral("Ann Lee");
    context.languageCode = QStringLiteral("de");
    const QString named = HighlightAnalysisService::buildPrompt(context, kQuote, QStringLiteral("Talk."));
    EXPECT_TRUE(named.contains(QStringLiteral("\n\nYour user's name is Ann Lee. Only refer to them by their first name.\n\n<highlight>")));
    EXPECT_TRUE(named.contains(QStringLiteral("should be German.\n\nGerman style: ")));

    context.languageCode = QStringLiteral("xx");
    EXPECT_TRUE(HighlightAnalysisService::buildPrompt(context, kQuote, QString()).contains(QStringLiteral("Your user only speaks Unknown.")));
}

// ----------------------------------------------------------------------------- the wire

class HighlightAnalysisWire : public GatewayFixture {
protected:
    void SetUp() override {
        GatewayFixture::SetUp();
        CrashReportClient::setInstance(&crashClient_);
        CrashReportOptions options;
        options.dsn = crashServer_.dsn();
        options.enableLogs = true;
        crashClient_.start(options);
    }
    void TearDown() override {
        CrashReportClient::setInstance(nullptr);
        GatewayFixture::TearDown();
    }

    // The attributes of every "Highlight analysis settled" line received so far.
    std::vector<Json> settled() {
        EXPECT_TRUE(rozi::test::spinUntil([&] { return crashClient_.inFlight() == 0; }));
        std::vector<Json> out;
        for (const auto &item : crashServer_.items(QStringLiteral("log")))
            for (const auto &record : item.payload["items"])
                if (record["body"] == "Highlight analysis settled") out.push_back(record["attributes"]);
        return out;
    }
    void answerWhole(const QByteArray &content) {
        cloud_.setHttpRoute(usPath(), [this, content](const firebase::fake::RecordedRequest &request) {
            bodies_.push_back(Json::parse(request.body.toStdString()));
            Json reply = {{"choices", Json::array({{{"message", {{"content", content.toStdString()}}}}})}};
            return firebase::fake::HttpReply{200, QByteArray::fromStdString(reply.dump()), "application/json", {}};
        });
    }

    FakeCrashReportServer crashServer_;
    CrashReportClient crashClient_;
    HighlightAnalysisService service_{assistant::makeLlmModelRequests()};
    std::vector<Json> bodies_;
};

TEST_F(HighlightAnalysisWire, OneWholeRequestGivesTheNoteAndASuccessLine) {
    answerWhole(R"({"title":"Friday release","cleaned_quote":"We ship Friday.","main_idea":"The date is fixed.","insight":"Focus."})");
    const QString transcript = QString(16000, u'a');
    const QString quote = QString(2000, u'b');
    const HighlightAnalysis got = run(service_.generateAnalysis(quote, transcript, QStringLiteral("cloud-7"), QStringLiteral("7")));
    EXPECT_EQ(got, (HighlightAnalysis{QStringLiteral("Friday release"), QStringLiteral("We ship Friday."), QStringLiteral("The date is fixed."),
                                      QStringLiteral("Focus.")}));
    ASSERT_EQ(bodies_.size(), 1u);
    const Json &body = bodies_[0]["body"];
    EXPECT_EQ(body["max_tokens"], 2048);
    EXPECT_EQ(body["stream"], false);
    ASSERT_EQ(body["messages"].size(), 1u);
    EXPECT_EQ(body["messages"][0]["role"], "user");
    EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("<raw_quote>" + quote.toStdString() + "</raw_quote>"), std::string::npos);
    EXPECT_FALSE(body.contains("prompt_cache_key"));
    EXPECT_NE(bodies_[0].dump().find("\"highlight_analysis\""), std::string::npos) << bodies_[0].dump();

    const auto lines = settled();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"]["value"], "success");
    EXPECT_EQ(lines[0]["route"]["value"], "portkey");
    EXPECT_EQ(lines[0]["error_code"]["value"], "none");
    EXPECT_EQ(lines[0]["transcript_chars_bucket"]["value"], "15-50k");
    EXPECT_EQ(lines[0]["quote_chars_bucket"]["value"], "750-2000");
    EXPECT_EQ(lines[0]["elapsed_ms_bucket"]["value"], "<5s");
    EXPECT_EQ(lines[0]["fields_present_mask"]["type"], "integer");
    EXPECT_EQ(lines[0]["fields_present_mask"]["value"], 15);
}

TEST_F(HighlightAnalysisWire, BadAnswersGiveTheFallbackTextsAndSayWhy) {
    const HighlightAnalysis fallback{QStringLiteral("Untitled Highlight"), kQuote, QStringLiteral("Main idea unavailable"),
                                     QStringLiteral("Insight unavailable")};
    const std::vector<std::pair<QByteArray, const char *>> cases{
        {"   ", "empty_response"},
        {R"({"title":"","cleaned_quote":"","main_idea":"","insight":""})", "parse_error"},
        {R"({"title":"Friday release","insight":"Focus."})", "partial_fields"},
    };
    for (const auto &[answer, outcome] : cases) {
        answerWhole(answer);
        const HighlightAnalysis got = run(service_.generateAnalysis(kQuote, QStringLiteral("talk"), std::nullopt, QStringLiteral("7")));
        if (QLatin1String(outcome) == QLatin1String("partial_fields"))
            EXPECT_EQ(got.title, QStringLiteral("Friday release"));
        else
            EXPECT_EQ(got, fallback) << outcome;
    }
    const auto lines = settled();
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i]["outcome"]["value"], cases[i].second);
    EXPECT_EQ(lines[0]["fields_present_mask"]["value"], 0);
    EXPECT_EQ(lines[1]["error_code"]["value"], "other");
    EXPECT_EQ(lines[2]["fields_present_mask"]["value"], 9);
}

// A cloud request is given 300 virtual seconds, then the note falls back.
TEST_F(HighlightAnalysisWire, ACloudRequestTimesOutAtFiveMinutes) {
    cloud_.setStreamRoute(usPath(), [](StreamedExchange &) {});  // never answered
    auto task = start(service_.generateAnalysis(kQuote, QStringLiteral("talk"), std::nullopt, QStringLiteral("7")));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return cloud_.streamedExchanges().size() == 1; }));
    clock_->advance(299s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(task->done()) << "gave up before 300 s";
    finish(*task, 1s);
    EXPECT_EQ(task->result().title, QStringLiteral("Untitled Highlight"));
    const auto lines = settled();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"]["value"], "request_error");
    EXPECT_EQ(lines[0]["error_code"]["value"], "timeout");
    EXPECT_EQ(lines[0]["elapsed_ms_bucket"]["value"], "300s-15m");
}

// On the device the request is given 900 virtual seconds: a 10-minute answer is still taken. A
// lifecycle cancellation is the one failure passed on.
TEST_F(HighlightAnalysisWire, TheLocalRouteWaitsFifteenMinutesAndPassesOnlyACancellationOn) {
    run(controller_->select(AiProcessingMode::Local, false));
    LlmProviderBackend local;
    local.send = [](QString intent, Request request, std::shared_ptr<ReferenceRequestScope>) -> QCoro::Task<QString> {
        EXPECT_EQ(intent, QStringLiteral("highlight_analysis"));
        EXPECT_EQ(request.maxTokens, 2048);
        if (request.messages.front().content.contains(QStringLiteral("<raw_quote>cancel</raw_quote>")))
            throw LLMException::local(QStringLiteral("local_generation_cancelled"));
        co_await Clock::instance().sleep(10min);
        co_return QStringLiteral(R"({"title":"Slow but sure","cleaned_quote":"q","main_idea":"m","insight":"i"})");
    };
    LLMService::setProviderBackend(QStringLiteral("local"), local);

    auto slow = start(service_.generateAnalysis(kQuote, QStringLiteral("talk"), std::nullopt, QStringLiteral("7")));
    finish(*slow, 10s);
    ASSERT_FALSE(slow->error());
    EXPECT_EQ(slow->result().title, QStringLiteral("Slow but sure"));

    auto cancelled = start(service_.generateAnalysis(QStringLiteral("cancel"), QStringLiteral("talk"), std::nullopt, QStringLiteral("7")));
    finish(*cancelled);
    ASSERT_TRUE(cancelled->error());
    EXPECT_TRUE(LlmErrorMessageResolver::isCancellation(cancelled->error()));

    const auto lines = settled();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["route"]["value"], "local");
    EXPECT_EQ(lines[0]["outcome"]["value"], "success");
    EXPECT_EQ(lines[0]["elapsed_ms_bucket"]["value"], "300s-15m");
    EXPECT_EQ(lines[1]["outcome"]["value"], "cancelled");
    EXPECT_EQ(lines[1]["error_code"]["value"], "cancelled");
    EXPECT_EQ(lines[1]["fields_present_mask"]["value"], 0);
}

}  // namespace
