// What follows the save of a finished session, over scripted neighbours on virtual time: the title
// written to the row and the cloud document, the background chain's paths and its clean-up, the
// limits of the recap e-mail and the topic overview, a sign-out during the waits, the cloud turns,
// the to-do export and milestone, speaker names and the iCloud queue of the compressed recording.
#include "features/live_session/session_controller.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "support/meeting_summary_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/session_store_twin.h"
#include "support/session_tracker_twin.h"
#include "support/session_services_twin.h"
#include "features/live_session/finalize_request.h"
#include "core/ai/llm_exception.h"
#include "features/meeting_ai/recap_draft_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using rozi::test::runTask;

namespace {

// A wait a twin holds until the test lets it go (or forever, to outlast a limit).
struct Hold {
    // Null until arm() runs, and a null event means pass() goes straight through, so a twin whose
    // hold was not armed answers without waiting.
    std::shared_ptr<AsyncEvent> event;
    bool reached = false;
    // Puts in a fresh, unset event. A call already waiting keeps the event it copied, so a
    // release() after a second arm() no longer reaches that call.
    void arm() { event = std::make_shared<AsyncEvent>(); }
    void release() {
        if (event) event->set();
    }
    // Sets `reached` before it waits, which lets a test spin until the controller is inside the
    // held call and only then move the clock, sign out or release.
    QCoro::Task<void> pass() {
        reached = true;
        // The local copy keeps the event alive while the coroutine is suspended, even when a test
        // resets `event` to disarm the hold for its next case.
        std::shared_ptr<AsyncEvent> held = event;
        if (held) co_await *held;
    }
};

// Summary neighbour that can be stopped mid-request. The callback runs first, then the hold, and
// the base twin gets the request last, so nothing the base does with a request happens until the
// hold lets go.
class HeldSummary final : public rozi::test::MeetingSummaryTwin {
public:
    Hold hold;
    std::function<void()> onRequest;
    QCoro::Task<Json> generateSummary(MeetingSummaryRequest request) override {
        if (onRequest) onRequest();
        co_await hold.pass();
        QCoro::Task<Json> answering = MeetingSummaryTwin::generateSummary(std::move(request));
        co_return co_await std::move(answering);
    }
};

// Minutes neighbour that records the request, runs the callback, waits and then answers or throws.
// Because `fail` is read after the wait, both the callback and a test holding the call can still
// change the outcome.
class MinutesTwin final : public live_session::MeetingMinutes {
public:
    std::vector<MeetingMinutesRequest> requests;
    Hold hold;
    std::function<void()> onRequest;
    bool fail = false;
    QCoro::Task<QString> generateMinutes(MeetingMinutesRequest request) override {
        requests.push_back(request);
        if (onRequest) onRequest();
        co_await hold.pass();
        if (fail) throw LLMException(QStringLiteral("model unavailable"), true, QStringLiteral("network"));
        co_return QStringLiteral("# Minutes");
    }
};

// Overview neighbour whose `fail` flag is read after the hold, so a test can first stop the chain
// here and then choose whether the overview answers or throws.
class TopicOverviewTwin final : public live_session::TopicOverview {
public:
    Hold hold;
    int regenerations = 0;
    bool attach = true;
    bool fail = false;
    QCoro::Task<std::optional<Topic>> regenerateAndCache(std::optional<QString> cloudId, std::optional<qint64> localId) override {
        ++regenerations;
        co_await hold.pass();
        if (fail) throw std::runtime_error("overview service unavailable");
        Topic topic;
        topic.localId = localId;
        // The fallback equals the topic_firestore_id that saved() writes, so the event's topicId
        // comes out as "topic-cloud" whether or not the caller passes a cloud id.
        topic.cloudId = cloudId.value_or(QStringLiteral("topic-cloud"));
        topic.name = QStringLiteral("Budget");
        // Kept as JSON text, not as a parsed object; the limits test compares the event's
        // topicInsights with this very string.
        topic.cachedOverview = QStringLiteral(R"({"overview":"Q3 spend"})");
        co_return topic;
    }
    QCoro::Task<bool> mayAttachInsights(std::optional<QString>, std::optional<qint64>, Topic) override { co_return attach; }
};

// Keeps fresh identifications and reuses in separate lists. That is how a test can tell that the
// names were worked out once and then handed on, rather than identified a second time for the
// minutes.
class SpeakerNamingTwin final : public live_session::SpeakerNaming {
public:
    std::vector<Request> identified;
    std::vector<Json> reused;
    QCoro::Task<Identification> identifyForGeneration(Request request) override {
        identified.push_back(request);
        Identification out;
        out.result = Json::parse(R"({"speakerMap":{"1":"Ada"},"outcome":"identified"})");
        // Replaces in a copy, since QString::replace changes the string it is called on and the
        // request's own transcript should stay as received.
        out.transcript = QString(request.transcript).replace(QStringLiteral("Speaker 1"), QStringLiteral("Ada"));
        out.namesSubstituted = true;
        co_return out;
    }
    QCoro::Task<Identification> transcriptForGeneration(std::optional<QString>, QString, Json identification, qint64,
                                                        QString transcript) override {
        reused.push_back(identification);
        Identification out;
        out.result = identification;
        out.transcript = transcript.replace(QStringLiteral("Speaker 1"), QStringLiteral("Ada"));
        out.namesSubstituted = true;
        co_return out;
    }
};

// Holds the label "Speaker 1" that the naming twin swaps for "Ada". A text starting "Ada:"
// therefore proves that it went through naming, and an unchanged one that it did not.
const QString kTranscript = QStringLiteral("Speaker 1: We approve the Q3 budget.");

// Wires one controller to twins that live as long as the test. The service lambdas capture the
// fixture and read its switches when called, so a test can flip most switches between runs without
// building a new controller.
class PostSessionFollowUp : public ::testing::Test {
protected:
    void SetUp() override { make(); }
    void TearDown() override { controller.reset(); }

    // May be called again within a test to get a controller without state from the previous case.
    // The twins and the recorded lists are not touched, so a test that loops over cases has to
    // clear what it counts.
    void make() {
        rozi::test::SessionServicesTwin s;
        s.sessionStore = [this]() -> live_session::SessionStore * { return &store; };
        s.sessionTracker = [this]() -> live_session::SessionTracker * { return &tracker; };
        s.meetingSummary = [this]() -> live_session::MeetingSummary * { return &summary; };
        s.meetingMinutes = [this]() -> live_session::MeetingMinutes * { return &minutes; };
        s.autoMinutesEnabled = [this]() -> QCoro::Task<bool> { co_return autoMinutes; };
        s.currentUid = [this] { return store.uid; };
        s.cloudSyncEnabled = [this] { return cloudSync; };
        s.releaseLocalAiSessionHold = [this] { ++holdReleases; };
        s.autoRecapEnabled = [this]() -> QCoro::Task<bool> {
            // The switch is read after the wait, through the `this` stored in the lambda object,
            // so that object, and with it the owner of the services, must outlive a call suspended
            // here.
            co_await recapSwitchHold.pass();
            co_return autoRecap;
        };
        s.sendRecapEmail = [this](Json payload) -> QCoro::Task<live_session::Services::RecapEmailOutcome> {
            // Recorded before the hold, so a send that is later given up still counts as one mail
            // handed over.
            mailed.push_back(payload);
            co_await mailHold.pass();
            co_return live_session::Services::RecapEmailOutcome{true, {}};
        };
        s.topicOverview = [this]() -> live_session::TopicOverview * { return &overview; };
        s.createSessionEndedEvent = [this](Json completed, std::optional<Json> topicData) { events.emplace_back(completed, topicData); };
        s.autoExportTodos = [this] { return autoExport; };
        // Reports each to-do as a success and none as failed; one to-do gives the counts 1 and 0
        // that the export test looks for in the log.
        s.exportTodos = [this](Json todos, qint64, QString cloudId, QString) -> QCoro::Task<live_session::Services::TodoExportCounts> {
            exported.emplace_back(cloudId, todos);
            co_return live_session::Services::TodoExportCounts{int(todos.size()), 0};
        };
        s.sessionMilestone = [this](int count, std::optional<QString> type) -> QCoro::Task<void> {
            milestones.emplace_back(count, type);
            co_return;
        };
        s.icloudAudioSyncEnabled = [this] { return icloud; };
        s.uploadSessionAudio = [this](QString cloudId, QString path) -> QCoro::Task<bool> {
            uploads << cloudId + QLatin1Char('|') + path;
            co_return true;
        };
        // Unlike the other switches this one is read while the services are built, so `withNaming`
        // has to be set before make(). Otherwise the speaker naming service stays unset.
        if (withNaming) s.speakerNaming = [this]() -> live_session::SpeakerNaming * { return &naming; };
        controller = std::make_unique<SessionController>(std::move(s));
    }

    // Puts a finished session's row straight into the store and returns its id; no pipeline runs.
    // With id 5 the row's cloud id is "cloud-5". An absent title, calendar or topic is stored as
    // JSON null, not left out.
    qint64 saved(const std::optional<QString> &title, const std::optional<QString> &calendar = std::nullopt,
                 const std::optional<qint64> &topicId = std::nullopt) {
        const qint64 id = store.nextId++;
        Json row = Json::object();
        row["id"] = id;
        row["user_id"] = store.uid.toStdString();
        row["firestore_id"] = QStringLiteral("cloud-%1").arg(id).toStdString();
        row["transcript"] = kTranscript.toStdString();
        row["session_type"] = "business_meetings";
        row["session_notes"] = "Bring the figures";
        row["title"] = title ? Json(title->toStdString()) : Json(nullptr);
        row["calendar_context_json"] = calendar ? Json(calendar->toStdString()) : Json(nullptr);
        row["topic_id"] = topicId ? Json(*topicId) : Json(nullptr);
        row["topic_firestore_id"] = topicId ? Json("topic-cloud") : Json(nullptr);
        store.rows[id] = row;
        store.answerColumns = true;
        return id;
    }
    // Matches the row saved() wrote for the same id: same cloud id, transcript and session type.
    // Tests then change one field to make their case.
    SessionController::PostSessionInput inputFor(qint64 id) {
        SessionController::PostSessionInput in;
        in.sessionId = id;
        in.firestoreId = QStringLiteral("cloud-%1").arg(id);
        in.processingId = *in.firestoreId;
        in.transcript = kTranscript;
        in.duration = 12;
        in.date = QDateTime(QDate(2026, 3, 2), QTime(9, 0));
        in.sessionType = QStringLiteral("business_meetings");
        return in;
    }
    // Runs the main pipeline to its end and the chain as far as it gets without the test.
    std::unique_ptr<rozi::test::Started<void>> startProcessing(SessionController::PostSessionInput in) {
        // Returns the running task instead of waiting for it, so a test can act while the pipeline
        // or its chain is held.
        return rozi::test::startTask(controller->performPostSessionProcessing(std::move(in)));
    }
    // Waits until no background chain is in flight. Zero also holds before a chain has begun, so
    // call it after the pipeline is done or once a hold inside the chain has been reached. A
    // failed ASSERT here leaves this helper, not the test that called it.
    void settle() {
        ASSERT_TRUE(rozi::test::spinUntil([this] { return controller->backgroundChainsInFlight() == 0; }));
    }
    // Waits in two stages, first for the pipeline and then for the chain it may have started. An
    // armed hold that nobody releases would keep this from finishing, so tests with holds use
    // startProcessing() instead.
    void process(SessionController::PostSessionInput in) {
        auto run = startProcessing(std::move(in));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return run->done(); }));
        run->result();
        settle();
    }
    // The title field of the last row update that wrote a recap (none: not written).
    std::optional<std::optional<QString>> savedTitle(qint64 id) const {
        // Searches from the newest update backwards. The result has two levels: the outer optional
        // is empty when no recap was written, the inner one when the recap was written but the
        // title was left alone.
        for (auto it = store.savedUpdates.rbegin(); it != store.savedUpdates.rend(); ++it)
            if (it->first == id && it->second.recap) return it->second.title;
        return std::nullopt;
    }

    // Time limits run on this clock, so a 90 s limit passes when a test advances it, without real
    // waiting. Declared first, it is destroyed after the twins and the controller.
    ScopedVirtualClock clock;
    rozi::test::SessionStoreTwin store;
    rozi::test::SessionTrackerTwin tracker;
    HeldSummary summary;
    MinutesTwin minutes;
    TopicOverviewTwin overview;
    SpeakerNamingTwin naming;
    Hold recapSwitchHold;
    Hold mailHold;
    bool withNaming = false;
    bool autoMinutes = true;
    bool autoRecap = true;
    bool cloudSync = true;
    bool autoExport = false;
    bool icloud = false;
    // Counts how often the local model's hold was ended. Tests expect exactly one per session, on
    // success, failure and sign-out alike, so a missing release and a doubled one both show.
    int holdReleases = 0;
    std::vector<Json> mailed;
    std::vector<std::pair<Json, std::optional<Json>>> events;
    std::vector<std::pair<QString, Json>> exported;
    std::vector<std::pair<int, std::optional<QString>>> milestones;
    QStringList uploads;
    // Declared last, so it is destroyed before the twins its services point to.
    std::unique_ptr<SessionController> controller;
};

}  // namespace

// Each case crosses the title in the row, the calendar invite and the generated title. On a first
// run the cloud document gets the same title as the row update; on a retry it gets none, even
// where the row does.
TEST_F(PostSessionFollowUp, TitleIsWrittenOnlyWhenTheRulesSaySoAndNeverSentOnARetry) {
    const QString invite = QStringLiteral(R"({"title":"Team Sync"})");
    struct Case {
        const char *name;
        std::optional<QString> rowTitle;
        std::optional<QString> calendar;
        QString generated;
        bool retry;
        std::optional<QString> written;  // the update's title; none: left as it is
    };
    // The last two cases differ in the retry flag alone: the row holds "Quarterly planning" and
    // the model offers "Budget review". The first run writes "Quarterly planning" back, while the
    // retry leaves the title out of the update.
    const std::vector<Case> cases = {
        {"a new title is written", std::nullopt, std::nullopt, "Budget review", false, "Budget review"},
        {"a new title is written on a retry too", "Session Summary", std::nullopt, "Budget review", true, "Budget review"},
        {"the invite's title kept is not rewritten", "Team Sync", invite, "Session Summary", false, std::nullopt},
        {"the invite's title kept on a retry is not rewritten", "Team Sync", invite, "", true, std::nullopt},
        {"a real title kept is written again", "Quarterly planning", std::nullopt, "Budget review", false, "Quarterly planning"},
        {"a real title kept on a retry is not rewritten", "Quarterly planning", std::nullopt, "Budget review", true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tracker.finished.clear();
        summary.result["title"] = c.generated.toStdString();
        const qint64 id = saved(c.rowTitle, c.calendar);
        auto in = inputFor(id);
        // The presence of an override is what makes this a retry; the array itself may be empty.
        if (c.retry) in.structuredConversationsOverride = Json::array();
        process(in);
        // Checks the outer level first, because the next line dereferences it. An empty inner
        // value is a valid result there and means that the title was not touched.
        ASSERT_TRUE(savedTitle(id).has_value());
        EXPECT_EQ(*savedTitle(id), c.written);
        ASSERT_EQ(tracker.finished.size(), 1u);
        EXPECT_EQ(tracker.finished[0].title, c.retry ? std::nullopt : c.written);
        EXPECT_EQ(tracker.finished[0].transcript, kTranscript);
    }
}

// The row's deletion and the sign-out are triggered from inside the minutes request, so they land
// between the chain's start and its attempt to store the minutes. Failed minutes do not stop the
// chain, whereas a missing row or a sign-out ends it without mail or event.
TEST_F(PostSessionFollowUp, BackgroundChainEndsWithItsCleanUpOnEveryPath) {
    struct Case {
        const char *name;
        std::function<void(qint64 id)> during;  // runs while the minutes are generated
        bool minutesFail;
        bool minutesStored;
        bool mailedAndEvent;
    };
    const std::vector<Case> cases = {
        {"completes", {}, false, true, true},
        {"the row deleted meanwhile", [this](qint64 id) { store.rows.erase(id); }, false, false, false},
        {"the minutes failed", {}, true, false, true},
        {"the account signed out meanwhile", [this](qint64) { runTask(controller->resetUserData()); }, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a new controller, so neither a sign-out nor a last completed session
        // from the case before can affect the checks below.
        make();
        holdReleases = 0;
        mailed.clear();
        events.clear();
        minutes.fail = c.minutesFail;
        const qint64 id = saved(std::nullopt);
        bool markedWhileGenerating = false;
        // Captures this pass's locals by reference although `minutes` outlives the pass. That
        // holds because process() waits for the chain to end and the next pass replaces the
        // callback.
        minutes.onRequest = [&] {
            // Sampled during generation, as the mark is gone again by the time process() returns.
            markedWhileGenerating = controller->minutesGenerationSessionIds().contains(id);
            // Two cases have no action, and calling an empty std::function would throw.
            if (c.during) c.during(id);
        };
        process(inputFor(id));
        EXPECT_TRUE(markedWhileGenerating);
        EXPECT_TRUE(controller->minutesGenerationSessionIds().isEmpty());
        EXPECT_EQ(holdReleases, 1);
        // The count comes first because operator[] would insert an empty row for the deleted
        // session and so bring it back into the store.
        const bool stored = store.rows.count(id) && store.rows[id].value("meeting_minutes", std::string()) == "# Minutes";
        EXPECT_EQ(stored, c.minutesStored);
        EXPECT_EQ(mailed.size(), c.mailedAndEvent ? 1u : 0u);
        EXPECT_EQ(events.size(), c.mailedAndEvent ? 1u : 0u);
        EXPECT_EQ(controller->lastCompletedSession().has_value(), c.mailedAndEvent);
        if (c.mailedAndEvent) {
            const Json &completed = events[0].first;
            EXPECT_EQ(completed["id"], id);
            EXPECT_EQ(completed["user_id"], "u1");
            EXPECT_EQ(completed["session_notes"], "Bring the figures");
            EXPECT_EQ(completed["session_type"], "business_meetings");
            // Minutes that failed are null in the event but an empty string in the mail payload,
            // so the two consumers need separate checks.
            EXPECT_EQ(completed["meeting_minutes"], c.minutesStored ? Json("# Minutes") : Json(nullptr));
            EXPECT_EQ(mailed[0]["meeting_minutes"], c.minutesStored ? "# Minutes" : "");
            EXPECT_EQ(mailed[0]["session_firebase_id"], QStringLiteral("cloud-%1").arg(id).toStdString());
        }
    }
}

// The recap update and the cloud hand-over still happen for a prompt that is too large, but the
// minutes, the mail and the event belong to the chain, which is not started.
TEST_F(PostSessionFollowUp, TooLargePromptSavesTheSessionButStartsNoChain) {
    summary.result = Json::parse(
        R"({"title":"","recap":"","user_todos":[],"generation_failed":true,"error_kind":"context_too_long","error_code":"prompt_too_large"})");
    const qint64 id = saved(QStringLiteral("Design review"));
    process(inputFor(id));
    EXPECT_TRUE(savedTitle(id).has_value());
    EXPECT_EQ(tracker.finished.size(), 1u);
    EXPECT_TRUE(minutes.requests.empty());
    EXPECT_TRUE(mailed.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(controller->lastCompletedSession());
    // No chain to end the local model's hold: the pipeline ends it.
    EXPECT_EQ(holdReleases, 1);
    EXPECT_TRUE(controller->backgroundProcessingStatus().isEmpty());
}

// Checks each limit from both sides on the virtual clock. For the 90 s send limit the clock first
// moves 89.999 s, where the chain must still be in flight, and the last millisecond must end it.
TEST_F(PostSessionFollowUp, SlowRecapEmailAndTopicOverviewEndAtTheirLimits) {
    struct Case {
        const char *name;
        Hold *held;
        std::chrono::milliseconds wait;
        bool answers;  // the held call answers at the end of the wait
        // Giving up on the switch sends no mail, while giving up on the send leaves one, since the
        // twin records the payload before it waits. In both cases the event still goes out with
        // its topic data.
        std::size_t mailsSent;
        bool topicData;
    };
    // Without minutes the chain has one wait fewer, so the hold under test is the one that stops
    // it.
    autoMinutes = false;
    const std::vector<Case> cases = {
        {"the switch answers within 10 s", &recapSwitchHold, 9s, true, 1, true},
        {"the switch is given up after 10 s", &recapSwitchHold, 10s, false, 0, true},
        {"the send is given up after 90 s", &mailHold, 90s, false, 1, true},
        {"the overview answers within 60 s", &overview.hold, 59s, true, 1, true},
        {"the overview is given up after 60 s", &overview.hold, 60s, false, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make();
        mailed.clear();
        events.clear();
        c.held->reached = false;
        c.held->arm();
        // The topic id is what leads the chain to ask for an overview; the rows of most other
        // tests have none.
        const qint64 id = saved(std::nullopt, std::nullopt, 7);
        auto run = startProcessing(inputFor(id));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return c.held->reached; }));
        clock->advance(c.wait - 1ms);
        EXPECT_EQ(controller->backgroundChainsInFlight(), 1);
        // An answering case releases 1 ms before the stated wait, so the switch answers at 8.999
        // s. The other cases let the limit itself pass.
        if (c.answers) c.held->release();
        else clock->advance(1ms);
        settle();
        EXPECT_EQ(mailed.size(), c.mailsSent);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].second.has_value(), c.topicData);
        if (c.topicData) {
            EXPECT_EQ((*events[0].second)["topicName"], "Budget");
            EXPECT_EQ((*events[0].second)["topicInsights"], R"({"overview":"Q3 spend"})");
        }
        EXPECT_EQ(holdReleases, 1);
        // Lets go of a call that was given up but may still be suspended, before the next make()
        // replaces the controller. Dropping the event then disarms the hold, so later cases pass
        // through it freely.
        c.held->release();
        c.held->event.reset();
        holdReleases = 0;
    }
    // Insights the topic's scope does not allow stay out of the event.
    make();
    events.clear();
    // The overview is still produced, but the topic data must then carry the topic's id without
    // its insights.
    overview.attach = false;
    process(inputFor(saved(std::nullopt, std::nullopt, 7)));
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].second);
    EXPECT_FALSE(events[0].second->contains("topicInsights"));
    EXPECT_EQ((*events[0].second)["topicId"], "topic-cloud");
}

// The summary does answer, but after the account has been reset. The late result must therefore
// not reach the row, the cloud document or the recap drafts, and no chain may start.
TEST_F(PostSessionFollowUp, SignOutDuringTheSummaryLeavesTheOldSessionUntouched) {
    summary.hold.arm();
    const qint64 id = saved(std::nullopt);
    const auto in = inputFor(id);
    auto run = startProcessing(in);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return summary.hold.reached; }));
    runTask(controller->resetUserData());
    summary.hold.release();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return run->done(); }));
    // The pipeline stops as a cancellation: no error for the next account to see.
    ASSERT_TRUE(run->error());
    EXPECT_TRUE(LlmErrorMessageResolver::isCancellation(run->error()));
    EXPECT_FALSE(savedTitle(id).has_value());
    EXPECT_TRUE(tracker.finished.empty());
    EXPECT_EQ(controller->backgroundChainsInFlight(), 0);
    EXPECT_TRUE(minutes.requests.empty());
    EXPECT_TRUE(controller->backgroundProcessingStatus().isEmpty());
    EXPECT_FALSE(controller->recapDrafts()->draft(in.processingId));
    // No chain exists to end the hold here, so the stopped pipeline has to do it, once.
    EXPECT_EQ(holdReleases, 1);
}

// A sign-out while the topic overview runs: however the overview ends, the old account's session
// sends no "session.ended" event.
TEST_F(PostSessionFollowUp, SignOutDuringTheTopicOverviewSendsNoSessionEndedEvent) {
    // The chain can leave the overview wait by an answer, by the time limit or by an exception,
    // and each way out has to notice the sign-out by itself.
    struct Case {
        const char *name;
        std::function<void()> end;  // ends the held overview
    };
    // With minutes and recap mail off, the topic overview is the wait where the chain stops.
    autoMinutes = false;
    autoRecap = false;
    const std::vector<Case> cases = {
        {"the overview answers", [this] { overview.hold.release(); }},
        {"the overview is given up after 60 s", [this] { clock->advance(60s); }},
        {"the overview fails", [this] {
             // Must be set before the release, because the twin reads it as soon as the hold
             // opens.
             overview.fail = true;
             overview.hold.release();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make();
        events.clear();
        holdReleases = 0;
        overview.fail = false;
        overview.hold.reached = false;
        overview.hold.arm();
        auto run = startProcessing(inputFor(saved(std::nullopt, std::nullopt, 7)));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return overview.hold.reached; }));
        // Signs out while the overview is still held, so whichever ending follows already belongs
        // to an account that is gone.
        runTask(controller->resetUserData());
        c.end();
        settle();
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(holdReleases, 1) << "the chain still ends with its clean-up";
        // In the time limit case the twin's hold is still closed at this point. Opening it before
        // the disarm frees that call; for the other endings the event is already set.
        overview.hold.release();
        overview.hold.event.reset();
    }
}

TEST_F(PostSessionFollowUp, SignOutBeforeTheHandOverStartsNothing) {
    // The finalize job began for the first account; the sign-out came during its speech phase.
    const qint64 id = saved(std::nullopt);
    auto in = inputFor(id);
    // The input carries the generation it started under, and the sign-out on the next line makes
    // it stale. The pipeline must then cancel before it asks for a summary, not merely before it
    // saves.
    in.accountGeneration = 0;
    runTask(controller->resetUserData());
    auto run = startProcessing(in);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return run->done(); }));
    EXPECT_TRUE(LlmErrorMessageResolver::isCancellation(run->error()));
    EXPECT_TRUE(summary.requests.empty());
    EXPECT_FALSE(savedTitle(id).has_value());
    EXPECT_TRUE(controller->backgroundProcessingStatus().isEmpty());
    EXPECT_TRUE(tracker.finished.empty());
}

// The input brings no session type, so the type can come from the live session alone. Both rows
// say "interview", which means a wrongly borrowed type would look right; the expected empty value
// shows that the session's id is what decides.
TEST_F(PostSessionFollowUp, NewerSessionMeanwhileLendsTheCloudDocumentNothing) {
    const qint64 id = saved(std::nullopt);
    const qint64 newer = saved(std::nullopt);
    store.rows[newer]["session_type"] = "interview";
    store.rows[id]["session_type"] = "interview";
    store.currentId = id;
    // Switches the live session while the summary is being generated, after the pipeline has
    // started for `id` and before the cloud document is written.
    summary.onRequest = [&] { store.currentId = newer; };
    auto in = inputFor(id);
    in.sessionType.reset();
    process(in);
    ASSERT_EQ(tracker.finished.size(), 1u);
    EXPECT_EQ(tracker.finished[0].sessionType, std::nullopt);
    // The same session still live lends its type.
    tracker.finished.clear();
    // Without this the second run would switch to the newer session again.
    summary.onRequest = {};
    store.currentId = id;
    process(in);
    ASSERT_EQ(tracker.finished.size(), 1u);
    EXPECT_EQ(tracker.finished[0].sessionType, QStringLiteral("interview"));
}

// With the row unreadable, the transcript comes from the input and the title from the twin's
// scripted summary. The chain still reaches its event.
TEST_F(PostSessionFollowUp, UnreadableStoredRowStillSavesTheSession) {
    store.failGetSession = true;
    const qint64 id = saved(std::nullopt);
    process(inputFor(id));
    ASSERT_TRUE(savedTitle(id).has_value());
    EXPECT_EQ(*savedTitle(id), QStringLiteral("Scripted title"));
    EXPECT_EQ(summary.requests.at(0).transcript, kTranscript);
    EXPECT_EQ(events.size(), 1u);
}

// Turns come from the input and the speaker map from the store, and they are sent as a pair or not
// at all. The cases with bad or absent turns have a map, an empty object, so the turns alone are
// the reason for sending nothing.
TEST_F(PostSessionFollowUp, ReplacementTurnsReachTheCloudOnlyWithTheirSpeakerMap) {
    const QString turns = QStringLiteral(R"([{"speaker":1,"text":"We approve the Q3 budget."}])");
    struct Case {
        const char *name;
        std::optional<QString> candidate;
        std::optional<Json> speakerMap;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"turns with their map", turns, Json::parse(R"({"1":{"name":"Ada"}})"), true},
        {"turns without a map", turns, std::nullopt, false},
        {"a list with a number among the turns", QStringLiteral(R"([{"speaker":1},2])"), Json::object(), false},
        {"blank turns", QStringLiteral("  "), Json::object(), false},
        {"no replacement turns", std::nullopt, Json::object(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tracker.finished.clear();
        store.speakerMap = c.speakerMap;
        auto in = inputFor(saved(std::nullopt));
        in.candidateSegmentsJson = c.candidate;
        process(in);
        ASSERT_EQ(tracker.finished.size(), 1u);
        // Both fields are compared with the same flag, so sending one without the other fails the
        // test.
        EXPECT_EQ(tracker.finished[0].transcriptSegments.has_value(), c.sent);
        EXPECT_EQ(tracker.finished[0].speakerMap.has_value(), c.sent);
        if (c.sent) EXPECT_EQ((*tracker.finished[0].transcriptSegments)[0]["text"], "We approve the Q3 budget.");
    }
}

// The controller and the store are kept for all four cases, so rows pile up. Each case adds one
// own and one shared session, and the milestone count is expected to go 1, 2, 3, 4.
TEST_F(PostSessionFollowUp, CloudSyncExportAndMilestoneFollowTheirSwitches) {
    summary.result["user_todos"] = Json::parse(R"([{"text":"Send the deck","completed":false}])");
    struct Case {
        const char *name;
        bool cloudSync;
        bool autoExport;
        bool withCloudId;
        bool synced;
        bool exportedTodos;
    };
    const std::vector<Case> cases = {
        {"all on", true, true, true, true, true},
        {"cloud sync off still exports", false, true, true, false, true},
        {"no cloud id: neither", true, true, false, false, false},
        {"export switched off", true, false, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tracker.finished.clear();
        exported.clear();
        milestones.clear();
        cloudSync = c.cloudSync;
        autoExport = c.autoExport;
        const qint64 id = saved(std::nullopt);
        Json shared = store.rows[id];
        // The copy needs the same id in the row as in its key, so nextId is read here and advanced
        // where the row is inserted.
        shared["id"] = store.nextId;
        shared["is_shared"] = true;
        store.rows[store.nextId++] = shared;
        auto in = inputFor(id);
        if (!c.withCloudId) in.firestoreId.reset();
        // Opened before the run so that messages logged during the pipeline are caught too.
        rozi::test::ScopedLogCapture logs;
        process(in);
        EXPECT_EQ(tracker.finished.size(), c.synced ? 1u : 0u);
        ASSERT_EQ(exported.size(), c.exportedTodos ? 1u : 0u);
        const QString completed =
            QStringLiteral("[PostProcessing] Auto-export completed for session ID: %1. Success: 1, Failed: 0").arg(id);
        // process() waits for the chains to finish, not for this message, so the log is polled.
        // The milestone below is polled for the same reason.
        if (c.exportedTodos) EXPECT_TRUE(rozi::test::spinUntil([&] { return logs->contains(completed); }));
        if (c.autoExport && !c.withCloudId)
            EXPECT_TRUE(logs->contains(
                QStringLiteral("[PostProcessing] Cannot auto-export: Firestore ID is missing for session %1 even after refetch.").arg(id)));
        if (c.exportedTodos) {
            EXPECT_EQ(exported[0].first, *in.firestoreId);
            EXPECT_EQ(exported[0].second[0]["text"], "Send the deck");
        }
        // Every own session counts towards the milestone; shared ones do not.
        int own = 0;
        for (const auto &[rowId, row] : store.rows) own += !row.value("is_shared", false);
        ASSERT_TRUE(rozi::test::spinUntil([&] { return !milestones.empty(); }));
        EXPECT_EQ(milestones[0].first, own);
        EXPECT_EQ(milestones[0].second, QStringLiteral("business_meetings"));
    }
}

// Names are identified once, for the summary, and that identification is then passed on for the
// minutes. Both prompts read "Ada" while the stored transcript keeps "Speaker 1".
TEST_F(PostSessionFollowUp, SpeakerNamesReachTheSummaryAndTheMinutesFromOneIdentification) {
    // Has to come before make(), which decides whether the naming service is provided.
    withNaming = true;
    make();
    const qint64 id = saved(std::nullopt);
    auto in = inputFor(id);
    in.candidateSegmentsJson = QStringLiteral(R"([{"speaker":1,"text":"x"}])");
    store.rows[id].erase("transcript_segments");
    process(in);
    ASSERT_EQ(naming.identified.size(), 1u);
    EXPECT_EQ(naming.identified[0].purpose, "session_finalize_summary");
    EXPECT_EQ(naming.identified[0].structuredTurns, in.candidateSegmentsJson);
    ASSERT_EQ(summary.requests.size(), 1u);
    EXPECT_EQ(summary.requests[0].transcript, "Ada: We approve the Q3 budget.");
    EXPECT_TRUE(summary.requests[0].identityResolutionAttempted);
    // The outcome "identified" comes from the first call's result, so finding it here shows that
    // the minutes were given that result.
    ASSERT_EQ(naming.reused.size(), 1u);
    EXPECT_EQ(naming.reused[0]["outcome"], "identified");
    ASSERT_EQ(minutes.requests.size(), 1u);
    EXPECT_EQ(minutes.requests[0].transcript, "Ada: We approve the Q3 budget.");
    EXPECT_TRUE(minutes.requests[0].identityResolutionAttempted);
    // The row and the cloud document keep the transcript as spoken.
    EXPECT_EQ(tracker.finished.at(0).transcript, kTranscript);
}

// Marking the session in the store and uploading its file go together: a queued case does both,
// any other case neither. The first path ends in upper-case ".M4A" and must reach the upload
// unchanged.
TEST_F(PostSessionFollowUp, CompressedRecordingIsQueuedForICloudOnlyWhenItCan) {
    struct Case {
        const char *name;
        bool icloud;
        std::optional<QString> cloudId;
        QString path;
        bool queued;
    };
    const std::vector<Case> cases = {
        {"on, with a cloud id", true, QStringLiteral("cloud-9"), QStringLiteral("/recordings/a.M4A"), true},
        {"sync off", false, QStringLiteral("cloud-9"), QStringLiteral("/recordings/a.m4a"), false},
        {"no cloud id", true, std::nullopt, QStringLiteral("/recordings/a.m4a"), false},
        {"a blank cloud id", true, QString(), QStringLiteral("/recordings/a.m4a"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store.icloudMarked.clear();
        uploads.clear();
        icloud = c.icloud;
        const qint64 id = saved(std::nullopt);
        runTask(controller->compressAndQueueICloudAudio(c.path, c.cloudId, id, false));
        // The cloud id is dereferenced in the queued branch alone, so the case without one is not
        // read.
        EXPECT_EQ(store.icloudMarked, c.queued ? QStringList{*c.cloudId} : QStringList());
        // The upload is waited for separately from the awaited call. A case that queues nothing
        // passes at once, and the next line then checks that the list is empty.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return !c.queued || !uploads.isEmpty(); }));
        EXPECT_EQ(uploads, c.queued ? QStringList{*c.cloudId + "|" + c.path} : QStringList());
        EXPECT_EQ(controller->audioCompressionsInFlight(), 0);
    }
}
