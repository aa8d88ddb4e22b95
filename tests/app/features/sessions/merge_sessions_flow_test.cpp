// The merge screens' flow: which sessions the pickers offer, the time order of the merge, the merge's
// outcomes (toasts, selection, staying in the configuration after a failure), and the two screens
// driven offscreen.
#include "features/chat/ports.h"
#include "support/team_topic_assignment_gate_twin.h"
#include "features/sessions/merge_sessions_flow.h"
#include "features/topics/team_topic_assignment_gate.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "support/session_merge_twins.h"

#include "runtime/async_event.h"

#include <QCoreApplication>

#include <memory>
#include <set>

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;
using rozi::test::runTask;

namespace {

struct Toast {
    QString title;
    QString text;
};

// The stored sessions, signed-in uid and scripted results live in the fixture, and the callbacks
// built by environment() read and write them through this. A test can therefore change them after
// its flow exists, and nothing may call those callbacks once the fixture is gone.
class MergeFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sessions 1, 2 and 5 are the ones the pickers may offer. Session 3 has another user_id,
        // and session 4 has the user's own id but is marked is_shared, so each tests a separate
        // reason to be left out. Session 2 starts an hour before 1 and is the only one with a
        // topic. Sessions 1 and 5 share a start for the tie, and the empty title of 2 exercises
        // the fallback name.
        sessions_ = {
            Json{{"id", 1}, {"user_id", "me"}, {"title", "Standup"}, {"date", "2026-03-02T10:00:00.000"}, {"duration", 15}},
            Json{{"id", 2}, {"user_id", "me"}, {"title", ""}, {"date", "2026-03-02T09:00:00.000"}, {"duration", 30}, {"topic_id", 4}},
            Json{{"id", 3}, {"user_id", "someone"}, {"title", "Their call"}, {"date", "2026-03-01T09:00:00.000"}},
            Json{{"id", 4}, {"user_id", "me"}, {"is_shared", 1}, {"title", "Shared with me"}, {"date", "2026-03-01T08:00:00.000"}},
            Json{{"id", 5}, {"user_id", "me"}, {"title", "Same start"}, {"date", "2026-03-02T10:00:00.000"}},
        };
    }

    // Each call returns a fresh set of callbacks over the same fixture state, so several flows in
    // one test see the same sessions and write to the same records. Tests that need topics, gates
    // or a change listener add them to the returned value before handing it over.
    rozi::test::MergeFlowTwin environment() {
        rozi::test::MergeFlowTwin e;
        e.signedInUid = [this] { return uid_; };
        e.sessions = [this] { return sessions_; };
        e.sessionTypes = [this](QString) { return types_; };
        e.contexts = [] { return std::vector<MergeSessionsFlow::Choice>{{"ctx-1", "Sales"}}; };
        e.merge = [this](QString contextId, Json first, QString type, Json second, QString topic) -> QCoro::Task<QString> {
            // The call is recorded before the scripted failure is thrown, so merges_ counts
            // attempts and not successes. The entry order is context, type, topic, first session
            // id, second session id.
            merges_.push_back({contextId, type, topic, QString::number(first["id"].get<qint64>()), QString::number(second["id"].get<qint64>())});
            // The account changes before the failure is thrown, so a test can combine both: the
            // flow then receives an error that belongs to an account no longer signed in.
            if (switchDuringMerge_) uid_ = QStringLiteral("other");
            // Inside a coroutine the exception is kept in the task and surfaces where the flow
            // awaits it, as a failed asynchronous merge would.
            if (failWith_) std::rethrow_exception(failWith_);
            // The merged session joins the list under the id that is returned below, which lets
            // the flow find a row for "9" after the reload. The row stays in sessions_ for later
            // loop rounds of the same test, which is harmless there because they choose sessions 1
            // and 2.
            sessions_.push_back(Json{{"id", 9}, {"user_id", "me"}, {"title", "Processing..."}, {"date", "2026-03-02T09:00:00.000"}});
            co_return QStringLiteral("9");
        };
        e.reloadSessions = [this]() -> QCoro::Task<void> {
            ++reloads_;
            if (switchDuringReload_) uid_ = QStringLiteral("other");
            co_return;
        };
        e.selectSession = [this](Json s) { selected_ = s; };
        e.successToast = [this](QString t, QString d) { successes_.push_back({t, d}); };
        e.errorToast = [this](QString t, QString d) { errors_.push_back({t, d}); };
        return e;
    }

    // Works for the picker options and for the sessions to merge, since both carry an "id" entry.
    // A row without that key would give an empty string and so fail the comparison instead of
    // being skipped.
    static QStringList ids(const QVariantList &lines) {
        QStringList out;
        for (const QVariant &l : lines) out << l.toMap().value("id").toString();
        return out;
    }

    std::vector<Json> sessions_;
    QString uid_ = QStringLiteral("me");
    bool switchDuringMerge_ = false;
    bool switchDuringReload_ = false;
    // With a single type on offer the tests do not choose one themselves, yet the merge is
    // expected to receive "business_meetings". Tests of the missing type empty this list.
    std::vector<MergeSessionsFlow::Choice> types_{{"business_meetings", "Business meeting"}};
    // Null means the merge succeeds. The pointer is rethrown as it is, so the flow sees the exact
    // exception type and can treat a chat history failure differently from others.
    std::exception_ptr failWith_;
    std::vector<QStringList> merges_;
    int reloads_ = 0;
    // Empty until the flow selects a session, which lets a test tell "nothing was selected" from
    // any selected row.
    std::optional<Json> selected_;
    std::vector<Toast> successes_, errors_;
};

TEST_F(MergeFlowTest, PickersOfferOnlyOwnSessionsAndNeverTheOtherSlots) {
    MergeSessionsFlow flow(environment());
    flow.open();
    EXPECT_EQ(ids(flow.firstOptions()), (QStringList{"1", "2", "5"}));
    flow.chooseSession(true, "3");  // someone else's session is not listed and cannot be chosen
    flow.chooseSession(true, "4");
    EXPECT_FALSE(flow.canContinue());
    EXPECT_TRUE(flow.firstSession().isEmpty());
    // Both lists are toggled without a choice in between, so the first one can only have been
    // closed by the opening of the second.
    flow.toggleSessionSelector(true);
    flow.toggleSessionSelector(false);
    EXPECT_FALSE(flow.firstSelectorOpen()) << "opening one list closes the other";
    EXPECT_TRUE(flow.secondSelectorOpen());
    flow.chooseSession(true, "2");
    // Session 2 now fills the first slot and drops out of the other slot's options: {1, 2, 5}
    // becomes {1, 5}.
    EXPECT_EQ(ids(flow.secondOptions()), (QStringList{"1", "5"}));
    flow.chooseSession(false, "2");
    EXPECT_FALSE(flow.canContinue()) << "one session cannot fill both slots";
    EXPECT_EQ(flow.firstSession().value("title").toString(), "Untitled Session");
    // Only the end of the details is compared: the 30 comes from the session's duration, and the
    // text before the bullet is left open.
    EXPECT_TRUE(flow.firstSession().value("details").toString().endsWith(" • 30 minutes"));
}

TEST_F(MergeFlowTest, ContinueOrdersTheSessionsByStartAndATieGoesToTheSecondSlot) {
    struct Case {
        const char *first;
        const char *second;
        QStringList order;
    };
    // The first two cases choose 1 (10:00) and 2 (09:00) in both orders and expect 2 first each
    // time, so the slots do not matter when the starts differ. Sessions 1 and 5 both start at
    // 10:00, and there the second slot leads: 1 then 5 gives 5, 1, while 5 then 1 gives 1, 5.
    for (const Case &c : {Case{"1", "2", {"2", "1"}}, Case{"2", "1", {"2", "1"}}, Case{"1", "5", {"5", "1"}}, Case{"5", "1", {"1", "5"}}}) {
        MergeSessionsFlow flow(environment());
        flow.open();
        flow.chooseSession(true, c.first);
        flow.chooseSession(false, c.second);
        flow.proceedToConfiguration();
        EXPECT_EQ(flow.stage(), "configuration");
        EXPECT_EQ(ids(flow.sessionsToMerge()), c.order) << c.first << "+" << c.second;
    }
}

TEST_F(MergeFlowTest, MergeOutcomes) {
    struct Case {
        const char *name;
        bool noTypes;
        std::exception_ptr failure;
        const char *stage;
        const char *errorTitle;
        const char *errorText;
        int merges;
    };
    // A missing type is refused before the merge is called, hence 0 merges, while both thrown
    // failures count 1. The chat failure has its own title and a fixed text that leaves out the
    // exception's "scripted", whereas any other error is shown with its what() appended. A null
    // errorTitle marks the success case, whose empty stage means the flow has closed.
    const Case cases[] = {
        {"no_types", true, nullptr, "configuration", "Error", "Please select a session type", 0},
        {"chat", false, std::make_exception_ptr(ChatHistoryUnavailableException("doc", "scripted")), "configuration", "Merge stopped",
         "We could not copy the full chat for this merge, so it would have left messages behind. Your original sessions are untouched. "
         "Check your connection and try again.",
         1},
        {"other", false, std::make_exception_ptr(std::runtime_error("disk full")), "configuration", "Error", "Error merging sessions: disk full", 1},
        {"success", false, nullptr, "", nullptr, nullptr, 1},
    };
    for (const Case &c : cases) {
        // The records belong to the fixture and outlive each flow, so they are emptied for every
        // case. Otherwise the toast of one case would break the size checks of the next.
        errors_.clear();
        successes_.clear();
        merges_.clear();
        selected_.reset();
        // The types are set before the flow is built and opened, so that the flow finds this
        // case's list whenever it asks for it.
        types_ = c.noTypes ? std::vector<MergeSessionsFlow::Choice>{} : std::vector<MergeSessionsFlow::Choice>{{"business_meetings", "Business"}};
        failWith_ = c.failure;
        MergeSessionsFlow flow(environment());
        flow.open();
        flow.chooseSession(true, "1");
        flow.chooseSession(false, "2");
        flow.proceedToConfiguration();
        flow.selectContext("ctx-1");
        runTask(flow.runMerge());
        EXPECT_EQ(flow.stage(), c.stage) << c.name;
        EXPECT_EQ(int(merges_.size()), c.merges) << c.name;
        EXPECT_FALSE(flow.isMerging()) << c.name;
        if (c.errorTitle) {
            // The size is asserted, not just expected, because the next lines index the first
            // element. It also proves that one failure shows one toast and not several.
            ASSERT_EQ(errors_.size(), 1u) << c.name;
            EXPECT_EQ(errors_[0].title, c.errorTitle) << c.name;
            EXPECT_EQ(errors_[0].text, c.errorText) << c.name;
            EXPECT_EQ(flow.selectedContextId(), "ctx-1") << c.name << ": the choices survive a failure";
        } else {
            EXPECT_TRUE(errors_.empty());
            ASSERT_EQ(successes_.size(), 1u);
            EXPECT_EQ(successes_[0].text, "Sessions successfully merged");
            ASSERT_TRUE(selected_);
            EXPECT_EQ((*selected_)["id"], 9);
            // Session 1 was chosen first, but 2 starts earlier, so the merge receives 2 and then
            // 1. The topic "4" is taken from session 2 without the test choosing it, and the
            // context is the one selected above.
            EXPECT_EQ(merges_[0], (QStringList{"ctx-1", "business_meetings", "4", "2", "1"})) << "the earlier session's topic, first";
        }
    }
}

TEST_F(MergeFlowTest, AnAccountChangeDuringTheMergeShowsNoOutcomeAndClosesTheFlow) {
    struct Case {
        const char *name;
        bool duringMerge;
        bool fails;
    };
    // The three cases put the change at different waits of runMerge(). In the last one the merge
    // itself has already succeeded and the uid changes only in the reload, so checking the account
    // once after the merge would not be enough.
    const Case cases[] = {{"during_a_merge_that_succeeds", true, false},
                          {"during_a_merge_that_fails", true, true},
                          {"during_the_reload", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left uid_ at "other". Without this reset the sessions of "me" would
        // not be offered, and the flow could not reach the merge.
        uid_ = QStringLiteral("me");
        switchDuringMerge_ = c.duringMerge;
        switchDuringReload_ = !c.duringMerge;
        failWith_ = c.fails ? std::make_exception_ptr(std::runtime_error("Merge abandoned")) : nullptr;
        errors_.clear();
        successes_.clear();
        selected_.reset();
        MergeSessionsFlow flow(environment());
        flow.open();
        flow.chooseSession(true, "1");
        flow.chooseSession(false, "2");
        flow.proceedToConfiguration();
        runTask(flow.runMerge());
        // No toast and no selection are expected even though the first and third cases did create
        // session 9, and the second one did throw. The flow must still drop its merging state and
        // close, or it would stay busy under the new account.
        EXPECT_TRUE(errors_.empty());
        EXPECT_TRUE(successes_.empty());
        EXPECT_FALSE(selected_.has_value());
        EXPECT_FALSE(flow.isMerging());
        EXPECT_EQ(flow.stage(), "");
    }
}

// Team topics in the merge's topic choice: listed with their mark, greyed while either session is
// kept only on this device (no stored permission), otherwise chosen only after their preparation
// said yes; a preparation overtaken by another choice or by leaving the screen chooses nothing.
TEST_F(MergeFlowTest, ATeamTopicIsChosenOnlyAfterItsPreparationAndNeverForADeviceOnlySession) {
    // Ids whose upload is permitted by the scripted gate. It is captured by reference, so
    // replacing the set later changes the answer for flows built afterwards.
    std::set<qint64> allowed{1, 2};
    std::vector<QString> prepared;
    std::shared_ptr<AsyncEvent> held;
    bool answer = true;
    const auto environmentWithTeam = [&] {
        rozi::test::MergeFlowTwin e = environment();
        e.topics = [] { return std::vector<MergeSessionsFlow::Choice>{{"4", "Budget"}, {"org-1:t-9", "Roadmap"}}; };
        e.teamTopicKeys = [] { return QSet<QString>{QStringLiteral("org-1:t-9")}; };
        e.prepareTeamTopic = [&](QString key) -> QCoro::Task<bool> {
            prepared.push_back(key);
            // The coroutine keeps its own share of the event, because the test empties held at the
            // moment it sets the event. With held null there is no wait, so the outcome can be
            // checked right after selectTopic(). The answer is read after the wait, not when the
            // question is asked.
            if (std::shared_ptr<AsyncEvent> waiting = held) co_await *waiting;
            co_return answer;
        };
        // The App's gates over scripted upload permissions.
        TeamTopicAssignmentGateTwin::Script gate;
        gate.rules.uid = [] { return QStringLiteral("me"); };
        gate.rules.mayUpload = [&](QString, std::optional<qint64> id, std::optional<QString>, bool storedOnly) -> QCoro::Task<bool> {
            // The gate may rely only on a permission that is already stored. A call that allows
            // more than the stored one fails the test here, wherever it was made from.
            EXPECT_TRUE(storedOnly);
            co_return id && allowed.count(*id);
        };
        e.teamTopicGates = TeamTopicAssignmentGate::mergeGates(std::move(gate));
        return e;
    };
    const auto configure = [&](MergeSessionsFlow &flow) {
        flow.open();
        flow.chooseSession(true, "1");
        flow.chooseSession(false, "2");
        flow.proceedToConfiguration();
        // Lets the permission checks started by entering the configuration deliver what they have
        // queued before the choices are read.
        QCoreApplication::processEvents();
    };
    {
        MergeSessionsFlow flow(environmentWithTeam());
        configure(flow);
        QVariantList choices = flow.topicChoices();
        // Two topics give three rows: index 0 is an extra row ahead of them, 1 is the own topic
        // "4" and 2 is the team topic.
        ASSERT_EQ(choices.size(), 3);
        EXPECT_FALSE(choices[1].toMap().value("isTeam").toBool());
        EXPECT_TRUE(choices[2].toMap().value("isTeam").toBool());
        EXPECT_EQ(flow.selectedTopicId(), "4") << "the earlier session's topic";
        EXPECT_TRUE(flow.teamTopicHint().isEmpty());

        answer = false;
        flow.selectTopic("org-1:t-9");
        EXPECT_EQ(flow.selectedTopicId(), "4") << "the preparation said no";
        answer = true;
        flow.selectTopic("org-1:t-9");
        EXPECT_EQ(flow.selectedTopicId(), "org-1:t-9");
        // Both the refused and the accepted choice asked for a preparation, so an earlier "no" is
        // not remembered as the answer to the next attempt.
        EXPECT_EQ(prepared.size(), 2u);

        held = std::make_shared<AsyncEvent>();
        flow.selectTopic("org-1:t-9");
        flow.selectTopic("none");  // chosen while the team topic's preparation still asks
        // Emptying held and setting the event in one step lets the waiting preparation finish with
        // "yes", while later preparations do not wait. The choice of "none" must win although the
        // "yes" arrives after it.
        std::exchange(held, nullptr)->set();
        EXPECT_EQ(flow.selectedTopicId(), "none") << "the overtaken preparation chooses nothing";

        held = std::make_shared<AsyncEvent>();
        flow.selectTopic("org-1:t-9");
        flow.close();
        std::exchange(held, nullptr)->set();
        EXPECT_EQ(flow.selectedTopicId(), "none") << "the screen was left meanwhile";
    }
    allowed = {1};  // the later session is kept only on this device
    prepared.clear();
    {
        MergeSessionsFlow flow(environmentWithTeam());
        configure(flow);
        // The hint depends on asynchronous permission answers, so it is awaited. Session 1 is
        // permitted and session 2 is not, and one refusal is enough to bar the team topic.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return !flow.teamTopicHint().isEmpty(); }));
        EXPECT_EQ(flow.teamTopicHint(), "Sessions that are only on this device can't be merged into a team Topic.");
        flow.selectTopic("org-1:t-9");
        EXPECT_TRUE(prepared.empty()) << "refused without asking";
        EXPECT_EQ(flow.selectedTopicId(), "4");
        flow.selectTopic("none");
        EXPECT_EQ(flow.selectedTopicId(), "none") << "own choices stay open";
    }
}

TEST_F(MergeFlowTest, TheScreensRunTheFlowOffscreen) {
    types_.clear();
    // The screen builds its flow from these app-wide sources, so they must be set before the QML
    // is loaded.
    MergeSessionsFlow::setAppSources([this] { return environment(); });
    // Declared outside the block below, so warnings raised while the screen is being destroyed are
    // collected too.
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("Item { MergeSessionsScreen { objectName: \"screen\" } }"), {1000, 800});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QObject *screen = qml.find<QObject>("screen");
        ASSERT_TRUE(screen);
        QMetaObject::invokeMethod(screen, "open");
        QQuickWindow *w = qml.window.get();
        ASSERT_TRUE(rozi::test::clickItem(w, "firstSessionSlot"));
        ASSERT_TRUE(rozi::test::clickItem(w, "mergeChoice-1"));
        EXPECT_FALSE(rozi::test::itemShown(w, "firstSessionList"));
        ASSERT_TRUE(rozi::test::clickItem(w, "secondSessionSlot"));
        EXPECT_FALSE(rozi::test::findItem(w, "mergeChoice-1")) << "the first slot's session is not offered again";
        ASSERT_TRUE(rozi::test::clickItem(w, "mergeChoice-2"));
        ASSERT_TRUE(rozi::test::clickItem(w, "mergeContinueButton"));
        // The configuration need not be up as soon as the click returns, so the test runs the
        // event loop until its button is shown.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(w, "mergeSessionsButton"); }));
        EXPECT_FALSE(rozi::test::itemShown(w, "mergeTypeDropdown")) << "no session types, no type dropdown";
        ASSERT_TRUE(rozi::test::clickItem(w, "mergeSessionsButton"));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return !errors_.empty(); }));
        EXPECT_EQ(errors_[0].text, "Please select a session type");
        EXPECT_TRUE(merges_.empty());
    }
    // The sources hold this, so they are cleared before the fixture goes away. The block above has
    // already destroyed the screen that used them.
    MergeSessionsFlow::setAppSources({});
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

// The topic list is built once per change, not once per read of an item: with many topics, each
// topic change otherwise froze the window for seconds, also while the merge screen was closed.
TEST_F(MergeFlowTest, ATopicChangeBuildsTheTopicListOnceAndOnlyWhileTheScreenIsUp) {
    int builds = 0;
    std::vector<std::function<void()>> listeners;
    const auto topicsChanged = [&listeners] {
        for (const auto &listener : listeners) listener();
    };
    MergeSessionsFlow::setAppSources([&] {
        rozi::test::MergeFlowTwin e = environment();
        e.topics = [&builds] {
            ++builds;
            std::vector<MergeSessionsFlow::Choice> out;
            for (int i = 1; i <= 200; ++i) out.emplace_back(QString::number(i), QStringLiteral("Topic %1").arg(i));
            return out;
        };
        // Keeps the callback instead of connecting it to a signal, so the test decides when a
        // topic change happens. The empty list of connections says there is nothing to disconnect.
        // The callbacks belong to the loaded screen and are called only while it exists.
        e.watch = [&listeners](QObject *, std::function<void()> changed) {
            listeners.push_back(std::move(changed));
            return std::vector<QMetaObject::Connection>{};
        };
        return e;
    });
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("Item { MergeSessionsScreen { objectName: \"screen\" } }"), {1000, 800});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QObject *screen = qml.find<QObject>("screen");
        ASSERT_TRUE(screen);
        QMetaObject::invokeMethod(screen, "open");
        ASSERT_FALSE(listeners.empty());
        // Drops whatever opening the screen built, so the next check counts the change alone.
        builds = 0;
        topicsChanged();
        // A rebuild could also be queued, so pending events are run before counting.
        QCoreApplication::processEvents();
        EXPECT_EQ(builds, 0) << "the selection does not show the topics";

        QQuickWindow *w = qml.window.get();
        ASSERT_TRUE(rozi::test::clickItem(w, "firstSessionSlot"));
        ASSERT_TRUE(rozi::test::clickItem(w, "mergeChoice-1"));
        ASSERT_TRUE(rozi::test::clickItem(w, "secondSessionSlot"));
        ASSERT_TRUE(rozi::test::clickItem(w, "mergeChoice-2"));
        ASSERT_TRUE(rozi::test::clickItem(w, "mergeContinueButton"));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(w, "mergeTopicDropdown"); }));
        // Counts everything since the last reset, including the way through the selection. With
        // 200 topics, a build for each row read would far exceed the limit of 2.
        EXPECT_LE(builds, 2) << "opening the screen";
        builds = 0;
        topicsChanged();
        QCoreApplication::processEvents();
        EXPECT_EQ(builds, 1) << "a topic change while the screen is up";
    }
    MergeSessionsFlow::setAppSources({});
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

TEST_F(MergeFlowTest, AChangeWhileTheScreenIsClosedCostsNothingAndShowsWhenItOpens) {
    std::vector<MergeSessionsFlow::Choice> topics{{"4", "Budget"}};
    std::function<void()> changed;
    rozi::test::MergeFlowTwin e = environment();
    e.topics = [&topics] { return topics; };
    e.watch = [&changed](QObject *, std::function<void()> onChange) {
        changed = std::move(onChange);
        return std::vector<QMetaObject::Connection>{};
    };
    MergeSessionsFlow flow(e);
    // The flow registers its listener while it is constructed, before open() is called.
    ASSERT_TRUE(changed);
    int signals_ = 0;
    // Both signals feed one counter: the test asks whether the screen is told at all, not by which
    // signal.
    QObject::connect(&flow, &MergeSessionsFlow::optionsChanged, [&] { ++signals_; });
    QObject::connect(&flow, &MergeSessionsFlow::choicesChanged, [&] { ++signals_; });
    const auto topicNames = [&] {
        QStringList names;
        for (const QVariant &choice : flow.topicChoices()) names << choice.toMap().value("label").toString();
        return names;
    };
    const auto configure = [&] {
        flow.open();
        flow.chooseSession(true, "1");
        flow.chooseSession(false, "2");
        flow.proceedToConfiguration();
    };
    configure();
    ASSERT_EQ(flow.stage(), "configuration");
    EXPECT_TRUE(topicNames().contains("Budget"));

    // Open: a change is shown at once.
    topics.push_back({"7", "Roadmap"});
    // configure() has raised signals of its own, so the count starts again just before the change.
    signals_ = 0;
    changed();
    EXPECT_GT(signals_, 0);
    EXPECT_TRUE(topicNames().contains("Roadmap"));

    // Closed: nothing is told, and the next opening lists the topics as they are then, also those
    // of a list read while the screen was up.
    for (const bool throughSelection : {false, true}) {
        SCOPED_TRACE(throughSelection ? "opened to the selection" : "opened to the configuration");
        flow.close();
        topics = {{"8", throughSelection ? "Hiring" : "Offsite"}};
        sessions_.push_back(Json{{"id", 20 + int(throughSelection)}, {"user_id", "me"}, {"title", "New one"}, {"date", "2026-03-03T09:00:00.000"}});
        signals_ = 0;
        changed();
        EXPECT_EQ(signals_, 0) << "the closed screen is told nothing";
        if (throughSelection) {
            flow.open();
            EXPECT_TRUE(ids(flow.firstOptions()).contains(QString::number(21))) << "the new session is offered";
        }
        configure();
        const QStringList names = topicNames();
        EXPECT_TRUE(names.contains(throughSelection ? "Hiring" : "Offsite")) << names.join(", ").toStdString();
        EXPECT_FALSE(names.contains("Roadmap")) << names.join(", ").toStdString();
    }
}

// The two sessions are new rows each time the configuration opens after another choice: the
// dialog laid out again as it opens never reads a row that the last opening's list left freed.
TEST_F(MergeFlowTest, TheSessionsToMergeReplacedWhileTheConfigurationIsLaidOutAgainAreNeverReadOnceFreed) {
    MergeSessionsFlow::setAppSources([this] { return environment(); });
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("Item { MergeSessionsScreen { objectName: \"screen\" } }"), {1000, 800});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QObject *screen = qml.find<QObject>("screen");
        ASSERT_TRUE(screen);
        // The flow is driven directly and the clicks are left out, so no event loop has to run
        // between a choice and the relayout. The pointer belongs to the screen and is valid only
        // inside this block.
        auto *flow = screen->property("flow").value<MergeSessionsFlow *>();
        ASSERT_TRUE(flow);
        QObject *dialog = qml.root->findChild<QObject *>(QStringLiteral("mergeConfigurationDialog"));
        ASSERT_TRUE(dialog);
        QQuickWindow *w = qml.window.get();
        const QByteArray pictures = qgetenv("ROZI_SCREENSHOT_DIR");
        // Each pair in the order chosen, then in the order shown (by start).
        const std::vector<std::pair<QStringList, QStringList>> pairs{{{"1", "2"}, {"Untitled Session", "Standup"}},
                                                                     {{"5", "1"}, {"Standup", "Same start"}},
                                                                     {{"2", "5"}, {"Untitled Session", "Same start"}}};
        QMetaObject::invokeMethod(screen, "open");
        for (int round = 0; round < 12; ++round) {
            const QStringList &ids = pairs[round % pairs.size()].first;
            flow->chooseSession(true, ids[0]);
            flow->chooseSession(false, ids[1]);
            flow->proceedToConfiguration();
            // No events are processed between proceedToConfiguration() and this call, so the
            // dialog is laid out right after its rows were replaced, which is when a freed row
            // could still be read.
            rozi::test::layOutAgainNow(dialog, 500, 440);
            if (round == 0) {
                ASSERT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(w, "mergeSessionCard-1"); }));
                rozi::test::settleLayout(w);
                if (!pictures.isEmpty()) w->grabWindow().save(QString::fromLocal8Bit(pictures) + "/merge-configuration-loaded-light.png");
            }
            // The last round stays in the configuration, so the checks after the loop see its
            // cards.
            if (round == 11) break;
            flow->goBackToSessionSelection();
            rozi::test::layOutAgainNow(dialog, 500, 440);
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(w, "mergeSessionCard-1"); }));
        rozi::test::settleLayout(w);
        QQuickItem *fields = rozi::test::findItem(w, "mergeContextDropdown")->parentItem();
        EXPECT_EQ(rozi::test::rowsLaidOutIn(fields, {"mergeSessionCard-0", "mergeSessionCard-1", "mergeTypeDropdown", "mergeContextDropdown"})
                      .toStdString(),
                  "");
        // 11 % 3 is 2, so the third pair must be on show: "Untitled Session" and then "Same
        // start".
        const QStringList &shown = pairs[11 % pairs.size()].second;
        for (int i = 0; i < shown.size(); ++i)
            EXPECT_TRUE(rozi::test::showsText(rozi::test::findItem(w, QStringLiteral("mergeSessionCard-%1").arg(i)), shown[i])) << i;
        // Two cards are left after twelve openings, so rows of earlier rounds have not piled up.
        EXPECT_FALSE(rozi::test::findItem(w, "mergeSessionCard-2"));
        if (!pictures.isEmpty()) w->grabWindow().save(QString::fromLocal8Bit(pictures) + "/merge-configuration-replaced-light.png");
    }
    MergeSessionsFlow::setAppSources({});
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

}  // namespace
