// A finished session processed again (the whole post-processing, new to-dos, the recap e-mail), the
// stages and telemetry of a finalize job, and the audio notices of a live session, over the
// scripted store and recap twins.
#include "features/live_session/session_controller.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "support/meeting_summary_twin.h"
#include "support/run_task.h"
#include "support/session_store_twin.h"
#include "support/session_tracker_twin.h"
#include "support/session_services_twin.h"
#include "features/live_session/finalize_arbitration.h"
#include "features/live_session/finalize_stage_telemetry.h"
#include "core/ai/llm_exception.h"
#include "core/session/session_health_telemetry.h"
#include "ui/theme/toast_service.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;
using rozi::test::runTask;

namespace {

// Keeps the data of captured and logged reports in one list, so a test finds a report whichever of
// the two ways it was sent. Breadcrumbs, message texts and levels are dropped; a report is told
// apart by the "kind" in its data.
struct HealthRecords final : SessionHealthTelemetrySink {
    std::vector<Json> reports;
    void addBreadcrumb(const QString &, const Json &, CrashLevel) override {}
    void captureMessage(const QString &, const Json &d, CrashLevel) override { reports.push_back(d); }
    void logMessage(const QString &, const Json &d, CrashLevel) override { reports.push_back(d); }
    // Gives copies of the matching reports in the order they arrived. A report without a "kind"
    // reads as empty text and so does not match a named one.
    std::vector<Json> of(const char *kind) const {
        std::vector<Json> out;
        for (const Json &r : reports)
            if (r.value("kind", std::string()) == kind) out.push_back(r);
        return out;
    }
};

// Wires a SessionController to the twins below. Table tests call TearDown() and SetUp() themselves
// between cases, so both must bear repeating. That renews the preferences object and the
// controller, while the store, the summary twin, the health records and the option fields are
// members that keep their contents until a test clears them.
class SessionRetry : public ::testing::Test {
public:
    // The process-wide preferences, toast overlay and telemetry sink are installed before make(),
    // so they are in place when the controller is constructed.
    void SetUp() override {
        // On a repeated SetUp() this assignment destroys the previous preferences object.
        // TearDown() has already set the global instance to null by then, so it does not point at
        // the destroyed one. The file is the same in both rounds, since dir_ lives as long as the
        // fixture.
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        ToastOverlay::setCurrent(&overlay_);
        SessionHealthTelemetry::setSink(health);
        SessionHealthTelemetry::beginSession();
        make();
    }
    // The controller goes first, while the overlay, the sink and the preferences it may still use
    // are in place. Toasts are dismissed before the overlay is cleared and detached, and the sink
    // and preferences globals are emptied last.
    void TearDown() override {
        controller.reset();
        ToastService::dismissAll();
        overlay_.clear();
        ToastOverlay::setCurrent(nullptr);
        SessionHealthTelemetry::setSink(nullptr);
        PreferencesStore::setInstance(nullptr);
    }
    // Builds a new controller from the fixture's present state, replacing the one before. mailer
    // and chatText are looked at here once, so a later change to whether they are set has no
    // effect until the next make(). aiBlockedCode, chat and store.uid are read at each call and
    // can be changed on a live controller.
    void make() {
        rozi::test::SessionServicesTwin s;
        s.sessionStore = [this]() -> live_session::SessionStore * { return &store; };
        s.meetingSummary = [this]() -> live_session::MeetingSummary * { return &summary; };
        s.currentUid = [this] { return store.uid; };
        // The co_return makes this a coroutine, so the exception is kept in the task and reaches
        // the controller where it awaits the task, not where it calls the function.
        s.requireSelectedAiReady = [this]() -> QCoro::Task<void> {
            if (aiBlockedCode) throw LLMException(QStringLiteral("AI not ready"), false, *aiBlockedCode);
            co_return;
        };
        // An unset chat stands for a read that fails, which is different from the default empty
        // array, a chat that was read and holds nothing.
        s.structuredChatHistory = [this](std::optional<QString>, std::optional<qint64>) -> QCoro::Task<Json> {
            if (!chat) throw std::runtime_error("chat store unreadable");
            Json copy = *chat;
            co_return copy;
        };
        // The chat text, the session tracker and cloud sync are wired together. A test that leaves
        // chatText unset therefore gets no entries in tracker.finished through this function.
        if (chatText) {
            s.chatHistoryAsQa = [this](std::optional<QString>, std::optional<qint64>) -> QCoro::Task<QString> {
                QString copy = *chatText;
                co_return copy;
            };
            s.sessionTracker = [this]() -> live_session::SessionTracker * { return &tracker; };
            s.cloudSyncEnabled = [] { return true; };
        }
        if (mailer) s.sendRecapEmail = mailer;
        s.microphoneLostNotice = [this](bool show, QString title, QString) { notices << (show ? title : QStringLiteral("-")); };
        controller = std::make_unique<SessionController>(std::move(s));
        // Records the title at every change, and an empty title is the entry for a dialog that
        // closed. A run that opens and closes the dialog once thus leaves two entries. The list is
        // not emptied by SetUp().
        QObject::connect(controller.get(), &SessionController::progressDialogChanged, [this] {
            dialogTitles << controller->progressDialogTitle();
        });
    }
    // Puts a row straight into the twin, past the store's own save path, and returns its local id.
    // The row belongs to whoever store.uid names at this moment, so set the uid first. Rows stored
    // with the default argument share the cloud id "cloud-7"; passing nullopt stores a JSON null,
    // not a missing key.
    qint64 stored(const QString &transcript, const std::optional<QString> &cloudId = QStringLiteral("cloud-7")) {
        const qint64 id = store.nextId++;
        Json row = Json::object();
        row["id"] = id;
        row["user_id"] = store.uid.toStdString();
        row["firestore_id"] = cloudId ? Json(cloudId->toStdString()) : Json(nullptr);
        row["transcript"] = transcript.toStdString();
        // Minutes: the telemetry test expects these 12 to be reported as 720 seconds.
        row["duration"] = 12;
        row["date"] = "2026-03-02T09:00:00";
        row["session_type"] = "business_meetings";
        row["title"] = "Budget review";
        store.rows[id] = row;
        return id;
    }
    // A finished retry task does not mean the work is over, because finalize jobs and background
    // chains can outlive it. Both counts must reach zero before results are checked. If the wait
    // fails, ASSERT_TRUE leaves this helper only; the test is marked failed but its body runs on.
    void settle() {
        ASSERT_TRUE(rozi::test::spinUntil([this] {
            return controller->runningFinalizeJobs() == 0 && controller->backgroundChainsInFlight() == 0;
        }));
    }
    // Joins title and description as "title / description", so one comparison covers both texts,
    // the number of toasts and their order.
    QStringList toastTexts() const {
        QStringList out;
        for (const QString &id : overlay_.ids())
            if (const auto *card = overlay_.card(id)) out << card->title + " / " + card->description;
        return out;
    }

    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    ToastOverlay overlay_;
    // Puts the clock under the test's control for the fixture's lifetime, which lets a test
    // compare a date with Clock::instance().now() for equality.
    ScopedVirtualClock clock;
    // SetUp() installs this same object again each time, so reports add up over the cases of a
    // table test.
    std::shared_ptr<HealthRecords> health = std::make_shared<HealthRecords>();
    rozi::test::SessionStoreTwin store;
    rozi::test::MeetingSummaryTwin summary;
    // Unset means the selected AI is ready; a value is the code carried by the exception that
    // refuses it.
    std::optional<QString> aiBlockedCode;
    std::optional<Json> chat = Json::array();
    // The chat as question and answer text the retry reads; set before make() to wire it.
    std::optional<QString> chatText;
    rozi::test::SessionTrackerTwin tracker;
    // An empty function leaves the services' own sendRecapEmail untouched, which is how the case
    // without a mailer is made. Set it before make().
    std::function<QCoro::Task<live_session::Services::RecapEmailOutcome>(Json)> mailer;
    QStringList notices;
    QStringList dialogTitles;
    // Declared last and so destroyed first: its services hold pointers to the store, summary and
    // tracker above.
    std::unique_ptr<SessionController> controller;
};

}  // namespace

// ---- retrying the whole post-processing

TEST_F(SessionRetry, RetryRunsTheJobAgainUnderTheSessionsKeyAndSettlesItsTelemetryOnce) {
    // One stored question and answer, so the structured chat read yields something for the job to
    // carry.
    chat = Json::parse(R"([{"question":"Who owns the deck?","answer":"Ada."}])");
    store.answerColumns = true;  // post-processing reads the stored title
    const qint64 id = stored(QStringLiteral("We approve the budget."));
    runTask(controller->retryPostProcessing(id));
    // The recap, the closed dialog and the cleared status are checked only after this wait, since
    // the job may still be running when the retry task returns.
    settle();

    ASSERT_EQ(summary.requests.size(), 1u);
    EXPECT_EQ(summary.requests[0].transcript, "We approve the budget.");
    EXPECT_EQ(store.rows[id]["recap"], "## Overview\n\nScripted recap.");
    EXPECT_EQ(store.rows[id]["title"], "Budget review") << "a retry keeps a real title";
    EXPECT_EQ(dialogTitles, (QStringList{"Ending Session", ""})) << "the dialog is up for the run only";
    EXPECT_TRUE(controller->formerActiveSessionId().isEmpty());
    EXPECT_TRUE(controller->backgroundProcessingStatus().isEmpty());
    // Started and settled reports are counted separately: exactly one of each shows that the job
    // neither ran twice nor settled twice.
    const auto started = health->of("finalize_started");
    const auto settled = health->of("finalize_settled");
    ASSERT_EQ(started.size(), 1u);
    ASSERT_EQ(settled.size(), 1u) << "settled at the UI boundary, not again at the end";
    // The key is the session's cloud id, not the local row id that was handed to the retry.
    EXPECT_EQ(started[0]["sessionKey"], "cloud-7");
    EXPECT_EQ(started[0]["retry"], true);
    EXPECT_EQ(started[0]["audioDurationSeconds"], 12 * 60);
    EXPECT_EQ(settled[0]["outcome"], "success");
    EXPECT_EQ(settled[0]["lastStage"], "persist");
}

// Each case arranges one reason to refuse and names the toast it must give. An AI that is not
// ready adds no toast here, while a missing row and another user's row give the same words, so the
// message does not tell them apart.
TEST_F(SessionRetry, RetryRefusalsTellWhyAndStartNoJob) {
    struct Case {
        const char *name;
        std::function<qint64(SessionRetry &)> arrange;
        QString toast;  // empty: nothing shown
    };
    const QString tooLong = QStringLiteral("Error / Something went wrong with this session's transcript, so it can't be processed. Get "
                                           "in touch and we'll help sort it out.");
    // The last case is 750,001 characters long, one past the limit; the test further down runs
    // 750,000 and expects a recap.
    const std::vector<Case> cases = {
        {"selected AI not ready", [](SessionRetry &t) { t.aiBlockedCode = QStringLiteral("ai_processing_disabled"); return t.stored("x"); }, ""},
        {"no such session", [](SessionRetry &) { return qint64(404); }, "Error / An unexpected error occurred. Please try again."},
        {"another user's session", [](SessionRetry &t) { const qint64 id = t.stored("x"); t.store.rows[id]["user_id"] = "u2"; return id; },
         "Error / An unexpected error occurred. Please try again."},
        {"transcript one over the limit", [](SessionRetry &t) { return t.stored(QString(750'001, QLatin1Char('a'))); }, tooLong},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh controller and an empty overlay for each case, so a toast of the case before
        // cannot satisfy or spoil this one. The rows in the store stay.
        TearDown();
        SetUp();
        // The first case sets the code and the wired check reads it at call time. Left in place,
        // it would refuse the later cases for the wrong reason.
        aiBlockedCode.reset();
        const qint64 id = c.arrange(*this);
        runTask(controller->retryPostProcessing(id));
        settle();
        // The requests are not cleared between cases, so this also shows that no earlier case
        // asked for a recap late.
        EXPECT_TRUE(summary.requests.empty());
        EXPECT_EQ(toastTexts(), c.toast.isEmpty() ? QStringList() : QStringList{c.toast});
        EXPECT_TRUE(controller->formerActiveSessionId().isEmpty());
    }
}

// The session is marked before the chat is read, and the mark is what turns the second retry away.
// Holding the chat read open keeps the first retry inside that window for as long as the test
// needs.
TEST_F(SessionRetry, SecondRetryOfTheSameSessionIsRefusedWhileTheFirstRuns) {
    // The first retry waits in its chat read, after it marked the session.
    auto gate = std::make_shared<AsyncEvent>();
    // Wired by hand instead of through make(), because the chat read has to wait on the gate. The
    // lambda shares ownership of the gate, so it outlives the suspended read.
    rozi::test::SessionServicesTwin s;
    s.sessionStore = [this]() -> live_session::SessionStore * { return &store; };
    s.meetingSummary = [this]() -> live_session::MeetingSummary * { return &summary; };
    s.currentUid = [this] { return store.uid; };
    s.structuredChatHistory = [gate](std::optional<QString>, std::optional<qint64>) -> QCoro::Task<Json> {
        co_await *gate;
        co_return Json::array();
    };
    controller = std::make_unique<SessionController>(std::move(s));
    const qint64 id = stored(QStringLiteral("We approve the budget."));
    // Starts the retry without waiting for it. Control comes back here once it is suspended in the
    // chat read, with the mark already visible on the next line.
    controller->retryPostProcessingFor(id);
    EXPECT_EQ(controller->formerActiveSessionId(), "cloud-7");
    runTask(controller->retryPostProcessing(id));
    EXPECT_TRUE(summary.requests.empty()) << "the second retry does nothing";
    EXPECT_TRUE(toastTexts().isEmpty());
    // Until the gate is set the first retry cannot go on, so this must follow the checks on the
    // second one. The single request afterwards belongs to the first retry, and the mark is gone
    // once it has ended.
    gate->set();
    settle();
    EXPECT_EQ(summary.requests.size(), 1u);
    EXPECT_TRUE(controller->formerActiveSessionId().isEmpty());
}

// Three tolerated conditions in one run: a transcript at the largest accepted length, a chat read
// that throws and a row without a date. None of them may stop the recap or show a toast.
TEST_F(SessionRetry, TranscriptOfExactlyTheLimitIsRetriedAndMissingDateOrChatStillRuns) {
    chat.reset();  // the structured chat cannot be read: the recap goes on without it
    const qint64 id = stored(QString(750'000, QLatin1Char('a')));
    store.rows[id].erase("date");
    runTask(controller->retryPostProcessing(id));
    settle();
    ASSERT_EQ(summary.requests.size(), 1u);
    ASSERT_TRUE(summary.requests[0].date);
    // Exact equality holds because the fixture's clock is virtual; with a running clock the two
    // readings could differ.
    EXPECT_EQ(*summary.requests[0].date, Clock::instance().now()) << "a session without a date starts now";
    EXPECT_TRUE(toastTexts().isEmpty());
}

// ---- regenerating to-dos

TEST_F(SessionRetry, RegeneratedToDosGetIdsAndReplaceTheStoredOnesByLocalOrCloudId) {
    // Four entries give three to-dos. The first has no id and gets a new UUID, the number 7
    // becomes the text "7", the bare text "call Bob" is dropped because it is no map, and
    // "keep-me" stays as it is.
    summary.result = Json::parse(R"({"user_todos":[{"text":"Send the deck"},{"id":7,"text":"Book","is_exported":true},"call Bob",
                                    {"id":"keep-me","text":"Plan"}]})");
    const qint64 id = stored(QStringLiteral("We approve the budget."));
    // Here the session id is the local row number, so the row is updated through it; the cloud id
    // is passed along as well.
    const auto todos = runTask(controller->regenerateTodosForSession(12, QStringLiteral("cloud-7"), std::nullopt, Json(id),
                                                                     QStringLiteral("We approve the budget.")));
    ASSERT_TRUE(todos);
    ASSERT_EQ(todos->size(), 3u) << "only maps are kept";
    // QUuid gives a null id for text it cannot parse, so this checks that the generated id is a
    // well-formed UUID without knowing its value.
    EXPECT_FALSE(QUuid::fromString(QString::fromStdString((*todos)[0]["id"].get<std::string>())).isNull());
    EXPECT_EQ((*todos)[0]["is_exported"], false);
    EXPECT_EQ((*todos)[1]["id"], "7") << "a given id is kept as text";
    EXPECT_EQ((*todos)[1]["is_exported"], true);
    EXPECT_EQ((*todos)[2]["id"], "keep-me");
    EXPECT_EQ(store.rows[id]["user_todos"], *todos);
    EXPECT_EQ(summary.requests.back().retryThinRecap, false);

    // A session known only in the cloud is found and updated by its cloud id.
    const qint64 other = stored(QStringLiteral("Second."), QStringLiteral("cloud-9"));
    summary.result = Json::parse(R"({"user_todos":null})");
    // The session id is now text and no separate cloud id is given, so the row has to be found by
    // "cloud-9".
    const auto none = runTask(controller->regenerateTodosForSession(5, std::nullopt, std::nullopt, Json("cloud-9"), QStringLiteral("Second.")));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty()) << "no list replaces the to-dos with none";
    // One cloud update after two regenerations: the first, which had a local id, did not go this
    // way.
    ASSERT_EQ(store.cloudUpdates.size(), 1u);
    EXPECT_EQ(store.cloudUpdates[0].first, "cloud-9");
    EXPECT_EQ(store.rows[other]["user_todos"], Json::array());
}

// A failure answers with nullopt, unlike the successful empty list above, and leaves the stored
// to-dos untouched. The row is given an "old" to-do beforehand so that any overwrite would show.
TEST_F(SessionRetry, RegenerationFailuresKeepTheStoredToDos) {
    struct Case {
        const char *name;
        QString transcript;
        Json sessionId;
        std::optional<QString> firestoreId;
        Json result;
        QString toast;
    };
    // This result carries a usable list next to the failure flag, so the case proves that the flag
    // wins over the list.
    const Json failed = Json::parse(R"({"generation_failed":true,"user_todos":[{"text":"x"}]})");
    const Json fine = Json::parse(R"({"user_todos":[{"text":"x"}]})");
    // A transcript of blanks counts as missing. An unknown session, id 99 when only row 1 exists,
    // fails without a toast.
    const std::vector<Case> cases = {
        {"empty transcript", QStringLiteral("  "), Json(1), std::nullopt, fine, "Error / Cannot regenerate to-dos: Transcript is missing."},
        {"generation failed", QStringLiteral("t"), Json(1), std::nullopt, failed, "Error / Failed to regenerate to-dos. Please try again."},
        {"unknown session", QStringLiteral("t"), Json(99), std::nullopt, fine, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        // Emptying the rows and restarting the ids makes the row stored below number 1, which is
        // the id the first two cases pass. It is done after TearDown(), when no controller is
        // using the store.
        store.rows.clear();
        store.nextId = 1;
        SetUp();
        const qint64 id = stored(QStringLiteral("t"));
        store.rows[id]["user_todos"] = Json::parse(R"([{"id":"old","text":"Old"}])");
        summary.result = c.result;
        const auto answer = runTask(controller->regenerateTodosForSession(3, c.firestoreId, std::nullopt, c.sessionId, c.transcript));
        EXPECT_FALSE(answer);
        EXPECT_EQ(store.rows[id]["user_todos"][0]["id"], "old");
        EXPECT_EQ(toastTexts(), c.toast.isEmpty() ? QStringList() : QStringList{c.toast});
    }
}

// ---- the recap e-mail

TEST_F(SessionRetry, ResendSaysWhetherTheMailWentOut) {
    struct Case {
        const char *name;
        std::function<QCoro::Task<live_session::Services::RecapEmailOutcome>(Json)> mailer;
        Json firestoreId;
        QString toast;
    };
    // Filled by the sending mailer through a reference, and emptied before each case so that a
    // payload from an earlier one is not mistaken for this one's.
    Json sentPayload;
    auto sending = [&sentPayload](Json payload) -> QCoro::Task<live_session::Services::RecapEmailOutcome> {
        sentPayload = payload;
        co_return live_session::Services::RecapEmailOutcome{true, QString()};
    };
    auto skipping = [](Json) -> QCoro::Task<live_session::Services::RecapEmailOutcome> {
        co_return live_session::Services::RecapEmailOutcome{false, QStringLiteral("Your team sends recaps itself.")};
    };
    // A mail that is not sent gives the mailer's own reason when it has one. A cloud id that is a
    // number ends in the general error although the mailer would have sent.
    const std::vector<Case> cases = {
        {"sent", sending, Json("cloud-7"), "Success / Recap email is being resent."},
        {"skipped by the mailer", skipping, Json("cloud-7"), "Recap email not sent / Your team sends recaps itself."},
        {"no mailer", nullptr, Json("cloud-7"), "Recap email not sent / Recap emails cannot be sent from this version of Rozi."},
        {"cloud id not text", sending, Json(42), "Error / Failed to resend recap email. Please try again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        // Has to stand between TearDown() and SetUp(), because make() inside SetUp() is what
        // copies the mailer into the services.
        mailer = c.mailer;
        SetUp();
        sentPayload = Json();
        // The to-dos are JSON text inside the JSON session, with a stray 3 in the list. The
        // payload must carry them as a real list holding just the map.
        Json session = Json::parse(R"({"id":"5","title":"Budget","date":"2026-03-02T09:00:00","duration":12,"recap":"R",
                                       "transcript":"T","user_todos":"[{\"text\":\"a\"},3]"})");
        session["firestore_id"] = c.firestoreId;
        runTask(controller->resendRecapEmail(session));
        EXPECT_EQ(toastTexts(), QStringList{c.toast});
        // Compared as a string_view, since == on two const char pointers would compare addresses
        // instead of letters.
        if (std::string_view(c.name) == "sent") {
            EXPECT_EQ(sentPayload["meeting_minutes"], "") << "absent minutes are sent as empty text";
            EXPECT_EQ(sentPayload["user_todos"], Json::parse(R"([{"text":"a"}])"));
            EXPECT_EQ(sentPayload["session_firebase_id"], "cloud-7");
        }
    }
    // Drops the fixture's copy of a mailer that refers to this test's local sentPayload.
    mailer = nullptr;
}

// The chat is read before the mail goes out; an account that changed meanwhile sends nothing.
TEST_F(SessionRetry, ResendSendsNothingOnceTheAccountChangedDuringTheChatRead) {
    // The unchanged account is the control: it shows that the wait alone does not stop the mail,
    // so silence in the other two cases comes from the changed uid. A changed account also gets no
    // toast.
    const struct {
        const char *name;
        QString uidMeanwhile;
        bool sent;
    } cases[] = {
        {"same account", QStringLiteral("u1"), true},
        {"signed out", QString(), false},
        {"another account", QStringLiteral("user-2"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ToastService::dismissAll();
        overlay_.clear();
        // The case before left another uid behind, and the resend must begin as "u1" for the
        // change below to count as one.
        store.uid = QStringLiteral("u1");
        auto gate = std::make_shared<AsyncEvent>();
        int sends = 0;
        rozi::test::SessionServicesTwin s;
        s.sessionStore = [this]() -> live_session::SessionStore * { return &store; };
        s.currentUid = [this] { return store.uid; };
        s.structuredChatHistory = [gate](std::optional<QString>, std::optional<qint64>) -> QCoro::Task<Json> {
            co_await *gate;
            co_return Json::array();
        };
        s.sendRecapEmail = [&sends](Json) -> QCoro::Task<live_session::Services::RecapEmailOutcome> {
            ++sends;
            co_return live_session::Services::RecapEmailOutcome{true, QString()};
        };
        controller = std::make_unique<SessionController>(std::move(s));
        // Runs up to the gated chat read and stops there. The uid is changed after that and before
        // the gate opens, so the change falls in the middle of the resend.
        auto resending = rozi::test::startTask(controller->resendRecapEmail(Json{{"id", 5}, {"firestore_id", "cloud-7"}, {"recap", "R"}}));
        store.uid = c.uidMeanwhile;
        gate->set();
        ASSERT_TRUE(rozi::test::spinUntil([&] { return resending->done(); }));
        EXPECT_EQ(sends, c.sent ? 1 : 0);
        EXPECT_EQ(toastTexts(), c.sent ? QStringList{"Success / Recap email is being resent."} : QStringList());
    }
    store.uid = QStringLiteral("u1");
}

// To-dos may come as a list or as JSON text of a list, and both lose entries that are no maps.
// Other values, such as a number, a map or unreadable text, give an empty list instead of an
// error. Json("...") holds plain text here, while Json::parse holds the parsed list.
TEST(SessionRetryValues, StoredToDosAndDatesAreReadTolerantly) {
    struct TodoCase {
        Json value;
        Json expected;
    };
    const std::vector<TodoCase> todoCases = {
        {Json(nullptr), Json::array()},
        {Json::parse(R"([1,{"text":"a"}])"), Json::parse(R"([{"text":"a"}])")},
        {Json(R"([1,{"text":"a"}])"), Json::parse(R"([{"text":"a"}])")},
        {Json("{}"), Json::array()},
        {Json(""), Json::array()},
        {Json("not json"), Json::array()},
        {Json(42), Json::array()},
    };
    for (const TodoCase &c : todoCases) EXPECT_EQ(SessionController::parseUserTodos(c.value), c.expected) << c.value.dump();

    ScopedVirtualClock clock;
    const QDateTime instant = QDateTime::fromString(QStringLiteral("2026-03-02T09:00:00Z"), Qt::ISODate);
    // The expected text is in local time, worked out from the instant, so the check does not
    // depend on the time zone of the machine.
    const QString iso = instant.toLocalTime().toString(Qt::ISODateWithMs);
    EXPECT_EQ(SessionController::normalizeSessionDate(Json{{"seconds", instant.toSecsSinceEpoch()}, {"nanoseconds", 0}}), iso);
    // Compared as instants, not as text, so the check holds however the zone is written.
    EXPECT_EQ(QDateTime::fromString(SessionController::normalizeSessionDate(Json("2026-03-02T09:00:00Z")), Qt::ISODateWithMs), instant);
    // A value that is no date, like the number 42 or empty text, falls back to the current time;
    // the virtual clock makes the two readings equal.
    EXPECT_EQ(SessionController::normalizeSessionDate(Json(42)), Clock::instance().now().toString(Qt::ISODateWithMs));
    EXPECT_EQ(SessionController::normalizeSessionDate(Json("")), Clock::instance().now().toString(Qt::ISODateWithMs));
}

// ---- the offline candidate against the live transcript

TEST(FinalizeArbitration, UnlabelledTextMustRecoverEnoughAndLabelsAlwaysWin) {
    // Builds the segments JSON for one turn of the given length. Speaker -1 makes it unlabelled; 0
    // is already a label.
    auto turns = [](int chars, qint64 speaker) {
        TranscriptTurn t;
        t.speakerId = speaker;
        t.text = QString(chars, QLatin1Char('w'));
        return QString::fromStdString(transcriptTurnsToJson({t}).dump());
    };
    struct Case {
        int live;
        int offline;
        qint64 speaker;
        bool canRecover;
        finalize_arbitration::Decision expected;
    };
    using D = finalize_arbitration::Decision;
    // The first six cases are pairs on either side of a bound. The extra text needed fits a tenth
    // of the live length held between 200 and 1000: 1000 live characters need 200 more, 5000 need
    // 500 and 20000 need 1000, not 2000. One character less keeps the streamed text.
    const std::vector<Case> cases = {
        {1000, 1199, -1, true, D::keepStreamingNoOfflineLabels},
        {1000, 1200, -1, true, D::useOfflineTextWithoutLabels},
        {5000, 5499, -1, true, D::keepStreamingNoOfflineLabels},
        {5000, 5500, -1, true, D::useOfflineTextWithoutLabels},
        {20000, 20999, -1, true, D::keepStreamingNoOfflineLabels},
        {20000, 21000, -1, true, D::useOfflineTextWithoutLabels},
        {1000, 50000, -1, false, D::keepStreamingNoOfflineLabels},  // a route that cannot recover content
        {1000, 10, 0, false, D::useOffline},                          // labels win whatever the length
    };
    for (const Case &c : cases) {
        // The plain offline text is the same short word in each case, so the differing decisions
        // come from the segments, not from its length.
        const auto v = finalize_arbitration::arbitrate(QString(c.live, QLatin1Char('l')), QStringLiteral("offline"),
                                                       turns(c.offline, c.speaker), c.canRecover);
        EXPECT_EQ(v.decision, c.expected) << c.live << " vs " << c.offline;
        // Accepted covers both outcomes that use the offline text, with or without labels.
        EXPECT_EQ(v.accepted, c.expected != D::keepStreamingNoOfflineLabels);
    }
    const auto broken = finalize_arbitration::arbitrate(QStringLiteral("live"), QStringLiteral("x"), QStringLiteral("[1,"), true);
    EXPECT_FALSE(broken.accepted) << "unreadable segments are an unlabelled candidate that may not recover content";

    // Coverage: 10 % of the session within 15-60 s.
    EXPECT_TRUE(finalize_arbitration::recordingCoversSession(85.0, 100));
    // A tenth of 100 seconds is 10, raised to the least allowance of 15, so 85.0 is enough and
    // 84.9 is not.
    EXPECT_FALSE(finalize_arbitration::recordingCoversSession(84.9, 100));
    // A tenth of 300 is 30, inside the range, so the recording may end at 270.
    EXPECT_TRUE(finalize_arbitration::recordingCoversSession(270.0, 300));
    // A tenth of 3600 is 360, cut to the largest allowance of 60, so the bound is 3540.
    EXPECT_TRUE(finalize_arbitration::recordingCoversSession(3540.0, 3600));
    EXPECT_FALSE(finalize_arbitration::recordingCoversSession(3539.9, 3600));
    EXPECT_FALSE(finalize_arbitration::recordingCoversSession(3500.0, 3600));
    // An unknown recording length counts as covering the session, and so does any comparison with
    // a session of length zero, as the next line shows.
    EXPECT_TRUE(finalize_arbitration::recordingCoversSession(std::nullopt, 3600));
    EXPECT_TRUE(finalize_arbitration::recordingCoversSession(10.0, 0));
}

// ---- audio notices of a live session

TEST(SessionAudioWarning, OnlyAnActiveUnmutedMicrophoneSessionWarns) {
    using K = AudioWarningKind;
    struct Case {
        const char *name;
        // Filled by position in the table and passed on in this same order, so adding or moving a
        // flag means changing every row.
        bool active, paused, initializing, omi, interrupted, muted, receiving, actual;
        std::optional<K> expected;
    };
    // The first three cases vary the sound itself. The next five repeat "audio stopped" with one
    // more flag set, and the last one clears the active flag, so the missing warning can be put
    // down to that single flag.
    const std::vector<Case> cases = {
        {"silence while audio arrives", true, false, false, false, false, false, true, false, K::VeryLowInput},
        {"audio stopped", true, false, false, false, false, false, false, false, K::InputStopped},
        {"sound arriving", true, false, false, false, false, false, true, true, std::nullopt},
        {"muted", true, false, false, false, false, true, false, false, std::nullopt},
        {"paused", true, true, false, false, false, false, false, false, std::nullopt},
        {"starting", true, false, true, false, false, false, false, false, std::nullopt},
        {"wearable", true, false, false, true, false, false, false, false, std::nullopt},
        {"interrupted", true, false, false, false, true, false, false, false, std::nullopt},
        {"no session", false, false, false, false, false, false, false, false, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SessionController::audioWarningKindFor(c.active, c.paused, c.initializing, c.omi, c.interrupted, c.muted, c.receiving,
                                                         c.actual), c.expected)
            << c.name;
}

// ---- the on-device engine's start-up message

TEST(SessionEngineNotices, StartUpMessagesBecomeTheRightNotice) {
    struct Case {
        QString message;
        std::optional<QString> title;  // none: no notice
        QString text;
    };
    // A message is a prefix with parts after colons. In the fallback message only the first colon
    // after the prefix splits, so "driver said: no: memory" keeps its own colons. The model file
    // line appears only when a file is named. Blanks around plain text and GPU names are trimmed,
    // and a crash report without a readable name says "Unknown GPU". A missing GPU device gives no
    // notice.
    const std::vector<Case> cases = {
        {"GPU_MODEL_DOWNGRADED:regular:ggml-small-q8_0.bin", "Model Unavailable",
         "Rozi switched to the Regular model because the requested model could not allocate enough GPU memory.\n(Model file: "
         "ggml-small-q8_0.bin)"},
        {"GPU_MODEL_DOWNGRADED:turbo", "Model Unavailable",
         "Rozi switched to the turbo model because the requested model could not allocate enough GPU memory."},
        {"GPU_FALLBACK:Vulkan:driver said: no: memory", "Using CPU Mode", "driver said: no: memory"},
        {"GPU_FALLBACK:Vulkan", "Using CPU Mode", "GPU fallback engaged (mode unknown)."},
        {"GPU_FALLBACK_CPU:NO_GPU_DEVICE: none found", std::nullopt, ""},
        {"GPU_FALLBACK_CPU:  plain words  ", "Using CPU Mode", "plain words"},
        {"GPU_FALLBACK_CPU:VRAM_INSUFFICIENT:only 2 GB", "Using CPU Mode", "Insufficient GPU memory, using CPU mode (slower performance)"},
        {R"(GPU_DRIVER_CRASH:{"gpuName":" Radeon 780M "})", "GPU Error Detected",
         "The GPU driver for Radeon 780M crashed while preparing Whisper. Rozi switched to CPU mode for stability. Please update your "
         "graphics drivers and restart the app."},
        {"GPU_DRIVER_CRASH:{}", "GPU Error Detected",
         "The GPU driver for Unknown GPU crashed while preparing Whisper. Rozi switched to CPU mode for stability. Please update your "
         "graphics drivers and restart the app."},
        {"GPU_DRIVER_CRASH:not json", "GPU Error Detected",
         "The GPU driver for Unknown GPU crashed while preparing Whisper. Rozi switched to CPU mode for stability. Please update your "
         "graphics drivers and restart the app."},
        {"", std::nullopt, ""},
    };
    for (const Case &c : cases) {
        const auto notice = SessionController::engineNoticeAfterInit(c.message);
        ASSERT_EQ(notice.has_value(), c.title.has_value()) << c.message.toStdString();
        // Past the assertion above, no notice also means no expected title, so there is nothing
        // left to compare.
        if (!notice) continue;
        EXPECT_EQ(notice->title, *c.title) << c.message.toStdString();
        EXPECT_EQ(notice->text, c.text) << c.message.toStdString();
    }
    // The GPU memory dialog's amounts: left-out ones get the defaults, ones that are no number
    // make the start fail plainly.
    using Figures = SessionController::GpuMemoryFigures;
    // The amounts stay text and fall back one by one: "::8" leaves out the first and keeps the
    // second, giving "?" and "8". One part that is no number voids both, as in "2:lots".
    const std::vector<std::pair<QString, std::optional<Figures>>> vram = {
        {"VRAM_INSUFFICIENT:3.5:6", Figures{"3.5", "6"}},
        {"VRAM_INSUFFICIENT:", Figures{"?", "1.6"}},
        {"VRAM_INSUFFICIENT:2", Figures{"2", "1.6"}},
        {"VRAM_INSUFFICIENT::8", Figures{"?", "8"}},
        {"VRAM_INSUFFICIENT:x", std::nullopt},
        {"VRAM_INSUFFICIENT:2:lots", std::nullopt},
    };
    for (const auto &[message, figures] : vram) EXPECT_EQ(SessionController::vramInsufficientFigures(message), figures) << message.toStdString();
    // The text after the prefix is placed inside the message as the reason.
    const auto failed = SessionController::initFailedNotice(QStringLiteral("INIT_FAILED:model missing"));
    EXPECT_EQ(failed.title, "Initialization Failed");
    EXPECT_EQ(failed.text, "Could not initialize speech recognition: model missing\n\nPlease try restarting the app or contact support if the "
                           "issue persists.");
}

// The chat text read for the retry goes to the session's cloud copy only; none read writes nothing,
// so a conversation text kept from an earlier version stays as it is.
TEST_F(SessionRetry, TheRetryWritesTheChatTextItReadAndNoEmptyOne) {
    // An unset value in the patch means the conversation is not written, which differs from
    // writing empty text. The second case reads empty text and must end up with the unset one.
    const struct {
        const char *read;
        std::optional<QString> written;
    } cases[] = {{"Q: Who owns the deck?\nA: Ada.", QStringLiteral("Q: Who owns the deck?\nA: Ada.")}, {"", std::nullopt}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.read);
        chatText = QString::fromUtf8(c.read);
        // SetUp() built its controller before chatText was set, so it has to be built again for
        // the chat text, the tracker and cloud sync to be wired.
        make();
        store.answerColumns = true;
        // The store and tracker twins outlive the case. Without clearing them the entries of the
        // first case would be counted in the second.
        store.savedUpdates.clear();
        tracker.finished.clear();
        const qint64 id = stored(QStringLiteral("We approve the budget."));
        runTask(controller->retryPostProcessing(id));
        settle();

        ASSERT_FALSE(store.savedUpdates.empty());
        // The last saved update is the one checked, since a run may save more than once.
        const SessionPatch &update = store.savedUpdates.back().second;
        EXPECT_EQ(update.conversations, c.written);
        EXPECT_FALSE(update.persistConversationsLocally) << "the row keeps its own text";
        ASSERT_EQ(tracker.finished.size(), 1u);
        EXPECT_EQ(tracker.finished[0].conversations, c.written);
    }
}


// A retry whose account is reset while it reads the session tells the next account nothing about
// it: the row the read misses is the signed-out account's.
TEST_F(SessionRetry, ARetryWhoseAccountIsResetWhileItReadsTheSessionShowsNothing) {
    const qint64 id = stored(QStringLiteral("We approve the budget."));
    // Makes the twin's session read wait, which stops the retry before it has seen the row.
    store.holdGetSession = std::make_shared<AsyncEvent>();
    auto retrying = rozi::test::startTask(controller->retryPostProcessing(id));
    ASSERT_FALSE(retrying->done()) << "the retry waits for the read";
    // The order is the point of the test: the reset finishes while the read is pending, then the
    // next account signs in, and only then does the read go on, now under the new uid.
    runTask(controller->resetUserData());
    store.uid = QStringLiteral("user-2");
    store.holdGetSession->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return retrying->done(); }));
    settle();
    EXPECT_TRUE(summary.requests.empty());
    // A row that cannot be found normally brings the "unexpected error" toast, as the refusal test
    // shows; after a reset it must stay silent.
    EXPECT_EQ(toastTexts(), QStringList());
    // Takes the hold off the twin again, so later reads from this store do not go through the
    // event.
    store.holdGetSession.reset();
    store.uid = QStringLiteral("u1");
}

// A retry whose account is reset while it reads the session's chat processes nothing: the stored
// session it read belongs to the account that is gone, and its local id may name another
// account's row by then.
TEST_F(SessionRetry, ARetryWhoseAccountIsResetWhileItReadsTheChatProcessesNothing) {
    // Both chat reads are wired in each pass, but only the chosen one waits. The reset is thus
    // tried at two different suspension points of the same retry.
    for (const bool gateText : {true, false}) {
        SCOPED_TRACE(gateText ? "chat text read" : "structured chat read");
        store.uid = QStringLiteral("u1");
        store.answerColumns = true;
        store.savedUpdates.clear();
        // The twins are shared by both passes, so they are emptied for the checks below to speak
        // about this pass alone.
        summary.requests.clear();
        const qint64 id = stored(QStringLiteral("We approve the budget."));
        auto gate = std::make_shared<AsyncEvent>();
        rozi::test::SessionServicesTwin s;
        s.sessionStore = [this]() -> live_session::SessionStore * { return &store; };
        s.meetingSummary = [this]() -> live_session::MeetingSummary * { return &summary; };
        s.currentUid = [this] { return store.uid; };
        s.chatHistoryAsQa = [gate, gateText](std::optional<QString>, std::optional<qint64>) -> QCoro::Task<QString> {
            if (gateText) co_await *gate;
            co_return QStringLiteral("Q: Who owns the deck?\nA: Ada.");
        };
        s.structuredChatHistory = [gate, gateText](std::optional<QString>, std::optional<qint64>) -> QCoro::Task<Json> {
            if (!gateText) co_await *gate;
            co_return Json::array();
        };
        // The first pass left its controller reset, so the second starts with a new one.
        controller = std::make_unique<SessionController>(std::move(s));
        auto retrying = rozi::test::startTask(controller->retryPostProcessing(id));
        ASSERT_FALSE(retrying->done()) << "the retry waits for the chat";
        runTask(controller->resetUserData());
        store.uid = QStringLiteral("user-2");
        gate->set();
        ASSERT_TRUE(rozi::test::spinUntil([&] { return retrying->done(); }));
        settle();
        EXPECT_TRUE(summary.requests.empty()) << "no recap was asked for";
        EXPECT_TRUE(store.savedUpdates.empty()) << "no row was written";
        // The retry may have marked the session and shown a status before it was suspended, so
        // giving up must leave neither behind.
        EXPECT_TRUE(controller->formerActiveSessionId().isEmpty());
        EXPECT_TRUE(controller->backgroundProcessingStatus().isEmpty());
    }
    store.uid = QStringLiteral("u1");
}
