// One finalize run's stage timing and its two health reports, on virtual time; the finalize
// request and job as values that callers cannot change after building them.
#include "features/live_session/finalize_request.h"
#include "features/live_session/finalize_stage_telemetry.h"
#include "core/session/session_health_telemetry.h"

#include "live_session_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using rozi::test::RecordingHealthSink;
using Json = nlohmann::ordered_json;

struct FinalizeTelemetry : ::testing::Test {
    ScopedVirtualClock clock;
    std::shared_ptr<RecordingHealthSink> health = std::make_shared<RecordingHealthSink>();

    void SetUp() override {
        SessionHealthTelemetry::setSink(health);
        SessionHealthTelemetry::beginSession();
    }
    void TearDown() override { SessionHealthTelemetry::setSink(nullptr); }
    void after(int ms) { clock->advance(std::chrono::milliseconds(ms)); }
    // The last report (not a breadcrumb) whose data carries `key`.
    std::vector<Json> reports() const {
        std::vector<Json> out;
        for (const auto &s : health->sent)
            if (s.form != "breadcrumb") out.push_back(s.data);
        return out;
    }
    Json settledReport() const {
        for (auto it = health->sent.rbegin(); it != health->sent.rend(); ++it)
            if (it->form != "breadcrumb" && it->data.contains("outcome")) return it->data;
        return Json();
    }
    static FinalizeStageTelemetry::StartInput input() {
        FinalizeStageTelemetry::StartInput in;
        in.sessionKey = QStringLiteral("cloud-1");
        in.engine = QStringLiteral("whisper");
        in.audioDurationSeconds = 300;
        in.transcriptChars = 1200;
        return in;
    }
};

TEST_F(FinalizeTelemetry, TimeAccruesToTheCurrentStageAndTheSettledReportCarriesEveryStage) {
    FinalizeStageTelemetry t;
    FinalizeStageTelemetry::StartInput in = input();
    in.captureForensics = Json{{"engine", 7}, {"droppedFrames", 3}, {"note", "text is left out"}};
    t.start(in);
    ASSERT_EQ(reports().size(), 1u);
    Json started = reports()[0];
    EXPECT_EQ(started["engine"], "whisper");  // the base payload replaces a same-named entry
    EXPECT_EQ(started["droppedFrames"], 3);
    EXPECT_FALSE(started.contains("note"));
    EXPECT_EQ(started["platform"], "macOS");
    EXPECT_EQ(started["retry"], false);
    EXPECT_EQ(started["attemptId"], t.attemptId().toStdString());

    after(1000);
    t.markStage(QStringLiteral("rediarization"));
    after(2000);
    t.markStage(QStringLiteral("not_a_stage"));  // changes nothing
    t.markStage(QStringLiteral("persist"));
    after(300);
    t.markStage(QStringLiteral("persist"));  // already current: timing goes on
    after(200);
    t.markStage(QStringLiteral("post_processing"));
    after(4000);
    t.markStage(QStringLiteral("persist"));  // entered again: accrues again
    after(500);
    t.settle(std::nullopt, QStringLiteral("success"));

    Json s = settledReport();
    EXPECT_EQ(s["audioProcessingMs"], 1000);
    EXPECT_EQ(s["rediarizationMs"], 2000);
    EXPECT_EQ(s["postProcessingMs"], 4000);
    EXPECT_EQ(s["persistMs"], 1000);
    EXPECT_EQ(s["totalMs"], 8000);
    EXPECT_EQ(s["lastStage"], "persist");
    EXPECT_EQ(s["outcome"], "success");
    EXPECT_EQ(s["rediarizationMode"], "none");
    EXPECT_FALSE(s.contains("errorKind"));
    EXPECT_FALSE(s.contains("diarizationSelection"));

    // Settled once: a second settle and later stages report nothing.
    const std::size_t count = reports().size();
    t.settle(QStringLiteral("late"), QStringLiteral("error"));
    t.markStage(QStringLiteral("rediarization"));
    EXPECT_EQ(reports().size(), count);
}

struct OutcomeCase {
    const char *name;
    QString outcome;
    std::optional<QString> errorKind;
    QString wantOutcome;
    std::optional<std::string> wantErrorKind;
};

class FinalizeTelemetryOutcomes : public FinalizeTelemetry, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(FinalizeTelemetryOutcomes, OutcomeAndErrorKindAreCheckedBeforeTheyLeave) {
    const auto &c = GetParam();
    FinalizeStageTelemetry t;
    t.start(input());
    t.settle(c.errorKind, c.outcome);
    Json s = settledReport();
    EXPECT_EQ(s["outcome"], c.wantOutcome.toStdString());
    if (c.wantErrorKind)
        EXPECT_EQ(s["errorKind"], *c.wantErrorKind);
    else
        EXPECT_FALSE(s.contains("errorKind"));
}

INSTANTIATE_TEST_SUITE_P(
    Finalize, FinalizeTelemetryOutcomes,
    ::testing::Values(OutcomeCase{"unknown_outcome_is_error", "weird", std::nullopt, "error", std::nullopt},
                      OutcomeCase{"cancelled_stays", "cancelled", QString("user_cancelled"), "cancelled", std::nullopt},
                      OutcomeCase{"error_kind_kept", "error", QString("local_ai_restart_required"), "error",
                                  "local_ai_restart_required"},
                      OutcomeCase{"capital_letter_is_generic", "error", QString("Timeout"), "error", "generic"},
                      OutcomeCase{"space_is_generic", "error", QString("time out"), "error", "generic"},
                      OutcomeCase{"too_long_is_generic", "error", QString(65, QChar('a')), "error", "generic"},
                      OutcomeCase{"success_sends_no_kind", "success", QString("ignored"), "success", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FinalizeTelemetry, DiagnosticsAreCheckedAndFrozenAtSettle) {
    FinalizeStageTelemetry t(true);
    t.setWavDurationSeconds(12.5);  // before start works too
    EXPECT_EQ(t.wavDurationSeconds(), 13);
    t.setWavDurationSeconds(-1);
    EXPECT_EQ(t.wavDurationSeconds(), std::nullopt);
    t.setWavDurationSeconds(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(t.wavDurationSeconds(), std::nullopt);
    t.setWavDurationSeconds(59.4);

    FinalizeStageTelemetry::StartInput in = input();
    in.audioDurationSeconds = -5;
    in.transcriptChars = -1;
    t.start(in);
    t.setRediarizationMode(QStringLiteral("full_file"));
    t.setRediarizationMode(QStringLiteral("bogus"));
    t.setCoverageDiagnostics(5000, QStringLiteral("not_a_reason"));
    t.setFullFileMemorySummary(
        Json{{"fullFileMinAvailableMb", 812}, {"fullFilePeakPhase", nullptr}, {"other", 1}, {"fullFilePeakFootprintMb", 431}});
    t.setDiarizationSelection(3, FinalizeStageTelemetry::DiarizationDecision::useOfflineTextWithoutLabels, std::nullopt);
    t.settle(std::nullopt, QStringLiteral("success"));
    t.setRediarizationMode(QStringLiteral("token_merge"));  // settled: unchanged
    EXPECT_EQ(t.rediarizationMode(), "full_file");

    Json started = reports().front();
    EXPECT_EQ(started["audioDurationSeconds"], 0);
    EXPECT_EQ(started["transcriptChars"], 0);
    EXPECT_EQ(started["retry"], true);
    Json s = settledReport();
    EXPECT_EQ(s["rediarizationMode"], "full_file");
    EXPECT_EQ(s["coverageUntrustCount"], 1000);
    EXPECT_FALSE(s.contains("coverageUntrustReason"));
    EXPECT_EQ(s["wavDurationSeconds"], 59);
    EXPECT_EQ(s["fullFilePeakFootprintMb"], 430);  // the sanitiser rounds to tens
    EXPECT_EQ(s["fullFileMinAvailableMb"], 810);
    EXPECT_FALSE(s.contains("fullFilePeakPhase"));
    EXPECT_FALSE(s.contains("other"));
    EXPECT_EQ(s["offlineSpeakerCount"], 3);
    EXPECT_EQ(s["diarizationSelection"], "useOfflineTextWithoutLabels");
}

TEST_F(FinalizeTelemetry, AKnownCoverageReasonIsSentAndSettleBeforeStartReportsNothing) {
    FinalizeStageTelemetry early;
    early.settle(std::nullopt, QStringLiteral("success"));
    EXPECT_TRUE(reports().empty());
    EXPECT_FALSE(early.isSettled());

    FinalizeStageTelemetry t;
    t.start(input());
    t.setCoverageDiagnostics(-4, QStringLiteral("drain_no_progress"));
    t.settle(std::nullopt, QStringLiteral("error"));
    Json s = settledReport();
    EXPECT_EQ(s["coverageUntrustReason"], "drain_no_progress");
    EXPECT_EQ(s["coverageUntrustCount"], 0);
    EXPECT_NE(FinalizeStageTelemetry::createAttemptId(), FinalizeStageTelemetry::createAttemptId());
}

TEST(FinalizeRequestAndJob, AreValuesTheCallerCannotChangeAfterwards) {
    std::vector<FinalizeRecoveryFragment> fragments{{QStringLiteral("/a/1.wav"), std::nullopt}};
    FinalizeRequest::Optional options;
    options.recoveryAudioFragments = fragments;
    options.structuredConversationsOverride = std::vector<Json>{Json{{"q", "hi"}}};
    FinalizeRequest::Required required;
    required.sessionId = 7;
    required.transcript = QStringLiteral("Okay.");
    required.processingId = FinalizeRequest::processingIdFor(std::nullopt, 7);
    const FinalizeRequest request(required, options);
    fragments.push_back({QStringLiteral("/a/2.wav"), QStringLiteral("second")});
    options.structuredConversationsOverride->clear();
    EXPECT_EQ(request.recoveryAudioFragments().size(), 1u);
    EXPECT_EQ(request.structuredConversationsOverride()->size(), 1u);
    EXPECT_EQ(request.processingId(), "7");
    EXPECT_EQ(FinalizeRequest::processingIdFor(QString("cloud-9"), 7), "cloud-9");
    EXPECT_EQ(FinalizeRequest::processingIdFor(std::nullopt, std::nullopt), "");

    const FinalizeRequest plain(required);
    EXPECT_FALSE(plain.usedParakeet() || plain.usedEphemeralAudioCache() || plain.recordingFragmentedByRecovery() ||
                 plain.transcriptEditedByUser());
    EXPECT_TRUE(plain.recoveryAudioFragments().empty());
    EXPECT_FALSE(plain.structuredConversationsOverride().has_value());

    QByteArray log("source-log");
    FinalizeJob::Extras extras;
    extras.sourceActivityLog = log;
    FinalizeJob first(request, extras);
    FinalizeJob second(request, extras);
    log[0] = 'X';
    EXPECT_EQ(*first.sourceActivityLog(), QByteArray("source-log"));
    ASSERT_TRUE(first.sourceEvidenceAttemptId() && second.sourceEvidenceAttemptId());
    EXPECT_NE(*first.sourceEvidenceAttemptId(), *second.sourceEvidenceAttemptId());
    FinalizeJob withoutLog(plain);
    EXPECT_FALSE(withoutLog.sourceEvidenceAttemptId().has_value());
    withoutLog.setErrorKind(QStringLiteral("local_ai_restart_required"));
    EXPECT_EQ(withoutLog.errorKind(), QStringLiteral("local_ai_restart_required"));
}

TEST(SessionDrainBackgroundGrantTest, EndWorksWithoutBeginAndTwice) {
    SessionDrainBackgroundGrant grant;
    rozi::test::runTask(grant.end());
    rozi::test::runTask(grant.begin());
    EXPECT_TRUE(grant.isHeld());
    rozi::test::runTask(grant.end());
    rozi::test::runTask(grant.end());
    EXPECT_FALSE(grant.isHeld());
}

}  // namespace

namespace {

// Health data the sanitiser does not allow is dropped (or replaced by its neutral value) before it
// can leave the device; allowed data passes unchanged.
struct SanitiserCase {
    const char *name;
    SessionHealthEventKind kind;
    Json in;
    Json want;
};

const std::vector<SanitiserCase> &sanitiserCases() {
    using K = SessionHealthEventKind;
    static const std::vector<SanitiserCase> cases = {
        {"mic_failover_ids_and_reason", K::micFailover,
         Json{{"micFailoverReason", "cosmicRays"}, {"micFailoverFrom", "73"}, {"micFailoverTo", "4294967296"}, {"micFailoverOther", 1}},
         Json{{"micFailoverReason", "unknown"}, {"micFailoverFrom", "73"}}},
        {"start_settled_keeps_only_its_keys", K::startSettled,
         Json{{"slowestStep", "none"}, {"startStep", "none"}, {"errorKind", "StateError"}, {"capturePluginMs", 120}, {"free", "x"}},
         Json{{"slowestStep", "none"}, {"errorKind", "StateError"}, {"capturePluginMs", 120}}},
        {"start_settled_error_kind_with_spaces", K::startSettled, Json{{"errorKind", "std::runtime_error <x>"}, {"outcome", "meh"}},
         Json::object()},
        {"timing_key_refuses_a_double", K::startSettled, Json{{"capturePluginMs", 120.0}, {"captureRecoveryWaitMs", -1}}, Json::object()},
        {"finalize_footprint_rounded_or_dropped", K::finalizeSettled,
         Json{{"fullFilePeakFootprintMb", 1235}, {"fullFileMinAvailableMb", 1000001}}, Json{{"fullFilePeakFootprintMb", 1240}}},
        {"footprint_only_when_settled", K::finalizeStarted, Json{{"fullFilePeakFootprintMb", 1234}}, Json::object()},
        {"stt_init_reason_outside_its_set", K::sttInitSettled, Json{{"action", "init_failed"}, {"reason", "gremlins"}},
         Json{{"action", "init_failed"}, {"reason", "unknown"}}},
        {"stt_init_reason_without_a_failure", K::sttInitSettled, Json{{"action", "initialized"}, {"reason", "load_failed"}},
         Json{{"action", "initialized"}}},
        {"download_percent_by_action", K::modelDownload, Json{{"action", "failed"}, {"percent", 50}, {"platform", "linux"}},
         Json{{"action", "failed"}, {"percent", 50}}},
        {"download_percent_out_of_range", K::modelDownload, Json{{"action", "failed"}, {"percent", 101}}, Json{{"action", "failed"}}},
        {"gpu_flag_only_on_windows", K::speechDefaultEvaluated, Json{{"hasGpu", true}, {"platform", "macos"}}, Json{{"platform", "macos"}}},
        {"repair_foreground_only_when_shown", K::nemotronModelRepair, Json{{"foreground", true}, {"action", "tapped"}},
         Json{{"action", "tapped"}}},
        {"free_text_kept_nested_map_dropped", K::degradeEntry,
         Json{{"note", "anything"}, {"nested", Json{{"a", 1}}}, {"list", Json::array({1})}, {"sttModel", "huge"}},
         Json{{"note", "anything"}, {"sttModel", "unknown"}}},
    };
    return cases;
}

class SessionHealthSanitiser : public ::testing::TestWithParam<SanitiserCase> {};

TEST_P(SessionHealthSanitiser, DropsWhatItDoesNotAllow) {
    const SanitiserCase &c = GetParam();
    EXPECT_EQ(SessionHealthTelemetry::sanitizeData(c.kind, c.in), c.want) << SessionHealthTelemetry::sanitizeData(c.kind, c.in).dump();
}

INSTANTIATE_TEST_SUITE_P(LiveSession, SessionHealthSanitiser, ::testing::ValuesIn(sanitiserCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SessionHealthSanitiserInput, DataThatIsNoObjectGivesNothing) {
    for (const Json &in : {Json(), Json::array({1, 2}), Json("text"), Json(3)})
        EXPECT_EQ(SessionHealthTelemetry::sanitizeData(SessionHealthEventKind::startSettled, in), Json::object()) << in.dump();
}

}  // namespace
