// The plan editor on a scripted store and virtual time: the 600-ms autosave and what it writes,
// the untitled plan kept once with a warning, edits made elsewhere kept by the next write, a plan
// deleted elsewhere or an account switch closing the page without recreating anything, "Save and
// add another", the start, the delete and the save when the page goes away; and the day and time
// pickers of a plan.
#include "features/calendar/plan_rules.h"
#include "features/calendar/plan_time_fields.h"
#include "features/calendar/planned_session_editor.h"
#include "features/calendar/planned_sessions_controller.h"
#include "features/meeting_types/session_configuration_selector.h"

#include "runtime/clock.h"
#include "app/features/meeting_types/selector_neighbours_twin.h"
#include "support/planned_sessions_twin.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/toast_capture.h"
#include "support/next_emission.h"
#include "support/planned_session_editor_twin.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTextDocument>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

// The App's configuration selector behind a screen's selection, as the screen's QML reads it.
SessionConfigurationSelectorModel *selectorOf(SessionConfigurationSelection *selection) {
    // Gives null for a selection of another class. The tests use the result without checking it,
    // so the editor has to be built with the App's selector.
    return qobject_cast<SessionConfigurationSelectorModel *>(selection);
}

using Json = nlohmann::ordered_json;
using Editor = PlannedSessionEditor;

// Counts days from 4 March 2025 in local time, so at(-1, 9) is 3 March at 09:00. The date is moved
// before the time is attached, which keeps the hour the same across a clock change.
QDateTime at(int day, int hour, int minute = 0) {
    return QDateTime(QDate(2025, 3, 4).addDays(day), QTime(hour, minute), Qt::LocalTime);
}

// Plays the account, the database and the other devices for a real PlannedSessionsController.
// Tests change the members directly: stored is the database by user and plan id, writes lists the
// accepted writes, and uid is the account signed in at the moment.
class PlannedEditorTest : public testing::Test {
protected:
    void SetUp() override {
        // Advances by the difference, so the virtual clock lands on 09:00 of 4 March whatever time
        // it started from.
        clock_->advance(std::chrono::milliseconds(at(0, 9).toMSecsSinceEpoch() - Clock::instance().now().toMSecsSinceEpoch()));
        PlannedSessionsTwin::Script e;
        e.signedInUid = [this] { return uid; };
        e.readRecords = [this](QString user) {
            std::vector<PlannedSessionsController::StoredRecord> out;
            for (const auto &[id, payload] : stored[user]) out.emplace_back(id, payload);
            return out;
        };
        e.putRecord = [this](QString user, QString id, Json payload, firebase::Timestamp) {
            // Thrown before anything is recorded, so writes holds accepted writes only and the
            // stored plan stays as it was. Removal refuses in the same way.
            if (refuseWrites) throw std::runtime_error("database is locked");
            writes << user + "/" + id;
            stored[user][id] = payload;
        };
        e.removeRecord = [this](QString user, QString id) {
            if (refuseWrites) throw std::runtime_error("database is locked");
            stored[user].erase(id);
        };
        // Writes elsewhere (another device's sync) reach the controller as store changes.
        e.watch = [this](QObject *, QString, std::function<void()> onChange) {
            // The callbacks are kept so that seed() can announce a change. A write through
            // putRecord calls none of them, so the controller hears only about changes that a test
            // makes from outside.
            storeChanged.push_back(std::move(onChange));
            return QMetaObject::Connection();
        };
        plans_ = std::make_unique<PlannedSessionsController>(e);
        plans_->onInit();
    }

    std::unique_ptr<Editor> editor(std::optional<PlannedSession> existing = std::nullopt,
                                   std::optional<PlannedSession> draft = std::nullopt, bool withStart = false) {
        PlannedSessionEditorTwin::Script env;
        env.plans = [this] { return plans_.get(); };
        env.topics = [this] { return topics; };
        // This hook and the two after it are copied when the editor is built, while topics,
        // meetingTypes and the others are read through the fixture on each call. A test must
        // therefore set reserveTopicId, createTopic and topicRows before it calls editor().
        env.reserveTopicId = reserveTopicId;
        env.createTopic = createTopic;
        env.topicRows = topicRows;
        env.meetingTypes = [this] { return types; };
        // Index 1 is business_meetings, the type that an untouched new plan is expected to store.
        // Reordering the types list would change that default.
        env.currentMeetingType = [this] { return types.value(1); };
        env.currentMeetingLanguage = [this] { return userLanguage; };
        env.audioRecordingEnabled = [this] { return keepAudio; };
        env.findCustomType = [this](QString id) -> std::optional<CustomSessionType> {
            for (const CustomSessionType &c : customTypes)
                if (c.id == id) return c;
            return std::nullopt;
        };
        env.defaultCustomTypeId = [this] { return defaultCustomId; };
        env.defaultSessionType = [] { return std::optional<QString>(); };
        env.contexts = [this] { return contexts; };
        env.omiAvailable = [] { return true; };
        auto neighbours = std::make_shared<rozi::test::SelectorNeighboursTwin>();
        neighbours->listedTypes = [this] { return customTypes; };
        env.selectorNeighbours = neighbours;
        Editor::Inputs in;
        in.existing = std::move(existing);
        in.draft = std::move(draft);
        // Fixes the account at the moment the editor opens; a later change of uid is what the
        // editor sees as an account switch.
        in.expectedUid = uid;
        in.onClose = [this] { ++closes; };
        // Without this flag the editor has no start action. With it, the start is noted as
        // id:title, or as none when the editor hands over no plan.
        if (withStart)
            in.onStart = [this](std::optional<PlannedSession> plan) -> QCoro::Task<void> {
                starts << (plan ? plan->id + ":" + plan->title : QStringLiteral("none"));
                co_return;
            };
        return std::make_unique<Editor>(env, std::move(in));
    }
    // Throws when the plan is not stored, which fails the test, so a check that a plan is absent
    // uses count() instead.
    PlannedSession storedPlan(const QString &id) { return PlannedSession::fromRecord(id, stored[uid].at(id)); }
    // Writes past the controller and then notifies it, as a sync from another device would. It
    // adds nothing to writes, so the write counts cover the editor alone, and a plan can be
    // fetched with byId() right after it.
    void seed(const PlannedSession &p) {
        stored[uid][p.id] = p.toJson();
        for (const auto &changed : storeChanged) changed();
    }
    PlannedSession plan(const QString &id, const QString &title) const {
        PlannedSession p;
        p.id = id;
        p.title = title;
        p.createdAt = firebase::Timestamp::fromDateTime(at(0, 8));
        p.updatedAt = p.createdAt;
        return p;
    }
    // Moving the clock makes the timers due, and processing the events afterwards lets the work
    // they have queued run before the test looks at the result.
    void advance(int ms) {
        clock_->advance(std::chrono::milliseconds(ms));
        QCoreApplication::processEvents();
    }

    // Declared before the clock and set up before SetUp runs, because at() builds local times and
    // would otherwise depend on the machine's zone.
    rozi::test::ScopedTimeZone zone_{"Europe/Berlin"};
    ScopedVirtualClock clock_;
    rozi::test::ToastCapture toasts;
    std::unique_ptr<PlannedSessionsController> plans_;
    std::map<QString, std::map<QString, Json>> stored;
    std::vector<CalendarRowTopic> topics;
    std::function<QCoro::Task<std::optional<QString>>(CalendarRowTopic)> reserveTopicId;
    std::function<QCoro::Task<std::optional<CalendarRowTopic>>()> createTopic;
    std::function<QVariantList()> topicRows;
    QList<MeetingType> types{MeetingType{"interview", "Interview", {}, {}, {}}, MeetingType{"business_meetings", "Meeting", {}, {}, {}},
                             MeetingType{"sales", "Sales call", {}, {}, {}}};
    // The one custom type, built on sales: choosing it must store both its own id and the built-in
    // type below it.
    QList<CustomSessionType> customTypes{[] {
        CustomSessionType c;
        c.id = QStringLiteral("c1");
        c.name = QStringLiteral("Pitch review");
        c.baseSessionType = QStringLiteral("sales");
        return c;
    }()};
    std::optional<QString> defaultCustomId;
    std::vector<SelectorContext> contexts{{QStringLiteral("ctx1"), QStringLiteral("Hiring"), false}};
    QString userLanguage = QStringLiteral("en");
    bool keepAudio = true;
    QString uid = QStringLiteral("u1");
    QStringList writes, starts;
    std::vector<std::function<void()>> storeChanged;
    int closes = 0;
    bool refuseWrites = false;
};

TEST_F(PlannedEditorTest, TypingATitleWritesOnceAfterTheLastKeystrokeAndMarksThePlanPrepared) {
    auto e = editor();
    e->setTitle(QStringLiteral("Team"));
    advance(300);
    e->setTitle(QStringLiteral("Team weekly"));
    // By now 899 ms have passed since the first change but 599 since the second. A timer that did
    // not restart would have written already; one more millisecond makes the 600.
    advance(599);
    EXPECT_TRUE(writes.isEmpty()) << "the timer restarts with every change";
    advance(1);
    ASSERT_EQ(writes.size(), 1);
    // The new plan's id is known before its first write, so the stored record can be looked up by
    // the editor's own planId().
    const PlannedSession saved = storedPlan(e->planId());
    EXPECT_EQ(saved.title, QStringLiteral("Team weekly"));
    EXPECT_EQ(saved.notes, QString()) << "blank notes are stored as empty text";
    EXPECT_EQ(saved.prepped, true);
    EXPECT_TRUE(e->showSaved());
    EXPECT_FALSE(saved.language) << "a new plan follows the user's defaults";

    // Later writes need the plan to exist: deleted elsewhere, the next edit is not written back.
    stored[uid].erase(e->planId());
    e->setNotes(QStringLiteral("Agenda"));
    advance(600);
    EXPECT_EQ(writes.size(), 1);
    EXPECT_FALSE(stored[uid].count(e->planId())) << "nothing recreated";
    EXPECT_EQ(toasts.texts(), QStringList{"Warning: This plan is no longer available."});
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(e->closed());
}

TEST_F(PlannedEditorTest, AnUntitledPlanIsKeptOnceWithAWarningAndDiscardedOnTheSecondClose) {
    auto e = editor();
    int focusAsks = 0;
    // Each refused close should also send the user to the title field; the counter shows that this
    // was asked once and not again with later edits.
    QObject::connect(e.get(), &Editor::focusTitleRequested, [&focusAsks] { ++focusAsks; });
    e->setNotes(QStringLiteral("Agenda"));
    advance(600);
    EXPECT_TRUE(writes.isEmpty()) << "never written without a title";
    rozi::test::runTask(e->closeAndSaveTask(true));
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(focusAsks, 1);
    EXPECT_EQ(toasts.texts(), QStringList{"Warning: Add a title to keep this plan. Close again to discard it."});
    // Another edit re-arms the warning.
    e->setNotes(QStringLiteral("Agenda and more"));
    // Emptied so that the count below is for the warning shown after the new edit. Without that
    // edit, this close would have been the second one and would have discarded the plan.
    toasts.reset();
    rozi::test::runTask(e->closeAndSaveTask(true));
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(toasts.texts().size(), 1);
    rozi::test::runTask(e->closeAndSaveTask(true));
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(writes.isEmpty());
    // Destroying an editor normally saves unsaved work, so the discarded plan needs this further
    // check that it does not come back that way.
    e.reset();
    EXPECT_TRUE(writes.isEmpty()) << "going away writes nothing either";

    // A blank plan closed without any input closes at once; so does an untouched existing one.
    auto blank = editor();
    rozi::test::runTask(blank->closeAndSaveTask(false));
    // The counter runs on over the editors of this test: one close for the discarded plan, one for
    // the blank plan, and a third for the untouched stored plan.
    EXPECT_EQ(closes, 2);
    seed(plan(QStringLiteral("p1"), QStringLiteral("Standup")));
    auto untouched = editor(plans_->byId(QStringLiteral("p1")));
    rozi::test::runTask(untouched->closeAndSaveTask(false));
    EXPECT_EQ(closes, 3);
    EXPECT_TRUE(writes.isEmpty());
}

TEST_F(PlannedEditorTest, AWriteKeepsWhatAnotherDeviceChangedMeanwhile) {
    PlannedSession p = plan(QStringLiteral("p1"), QStringLiteral("Standup"));
    p.notes = QStringLiteral(R"([{"insert":"Old notes\n"}])");
    p.plannedStart = firebase::Timestamp::fromDateTime(at(0, 10));
    seed(p);
    auto e = editor(plans_->byId(QStringLiteral("p1")));
    EXPECT_EQ(e->notes(), QStringLiteral("Old notes"));
    // Another device rewrites the notes and moves the plan while the user edits only the title.
    PlannedSession elsewhere = p.copyWith({.notes = QStringLiteral(R"([{"insert":"New notes\n"}])"),
                                           .plannedStart = firebase::Timestamp::fromDateTime(at(0, 11))});
    // Arrives while the editor is open and still holds the old notes and the 10:00 start. The
    // write that follows must take only the title from the editor and the rest from the store.
    seed(elsewhere);
    e->setTitle(QStringLiteral("Standup weekly"));
    advance(600);
    PlannedSession saved = storedPlan(QStringLiteral("p1"));
    EXPECT_EQ(saved.title, QStringLiteral("Standup weekly"));
    EXPECT_EQ(saved.notes, QStringLiteral(R"([{"insert":"New notes\n"}])"));
    EXPECT_EQ(saved.plannedStart->toDateTime(), at(0, 11));
    // The creation time is that of the stored plan; an edit must not make an old plan look new.
    EXPECT_EQ(saved.createdAt, p.createdAt);
    // The next write still follows the stored notes until the user edits them.
    e->setTitle(QStringLiteral("Standup, weekly"));
    advance(600);
    EXPECT_EQ(storedPlan(QStringLiteral("p1")).notes, QStringLiteral(R"([{"insert":"New notes\n"}])"));
    e->setNotes(QStringLiteral("Mine"));
    advance(600);
    // Once the user edits the notes, theirs win over the other device's. Plain text is stored as a
    // document with a single insert that ends in a newline, which notes() leaves out when it is
    // read back.
    EXPECT_EQ(storedPlan(QStringLiteral("p1")).notes, QStringLiteral(R"([{"insert":"Mine\n"}])"));
}

TEST_F(PlannedEditorTest, AnAccountSwitchClosesThePageWithoutWritingToEitherAccount) {
    auto e = editor();
    e->setTitle(QStringLiteral("Team weekly"));
    // The switch happens while an autosave is pending, so it is the timer's own run that has to
    // notice that the account is no longer the one the editor was opened for.
    uid = QStringLiteral("u2");
    advance(600);
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(toasts.texts().isEmpty()) << "no toast for an account change";
    e.reset();
    EXPECT_TRUE(writes.isEmpty()) << "a closed editor writes nothing when it goes away";
}

TEST_F(PlannedEditorTest, StoredNotesThatAreNotADocumentOpenAsPlainTextAndStayUntilEdited) {
    PlannedSession p = plan(QStringLiteral("p1"), QStringLiteral("Standup"));
    // Starts like a JSON list but does not parse, so it has to be shown as the text it is, and not
    // as an empty field that would hide the user's words.
    p.notes = QStringLiteral("[broken");
    seed(p);
    auto e = editor(plans_->byId(QStringLiteral("p1")));
    EXPECT_EQ(e->notes(), QStringLiteral("[broken"));
    e->setTitle(QStringLiteral("Standup 2"));
    advance(600);
    EXPECT_EQ(storedPlan(QStringLiteral("p1")).notes, QStringLiteral("[broken")) << "untouched notes stay as stored";
    // A rich document's text reads as its plain text; its formatting stays while the notes are not edited.
    p.notes = QStringLiteral(R"([{"insert":"Bold","attributes":{"bold":true}},{"insert":" rest\n"}])");
    // Replaces the stored p1, so the title saved by the first editor is overwritten as well and
    // the second editor opens on Standup again.
    seed(p);
    auto rich = editor(plans_->byId(QStringLiteral("p1")));
    EXPECT_EQ(rich->notes(), QStringLiteral("Bold rest"));
    rich->setTitle(QStringLiteral("Standup 3"));
    advance(600);
    EXPECT_EQ(storedPlan(QStringLiteral("p1")).notes, p.notes);
}

TEST_F(PlannedEditorTest, SaveAndAddAnotherStartsAFreshPlanKeepingTheTopic) {
    topics = {CalendarRowTopic{std::nullopt, QStringLiteral("topic-cloud"), {}, std::nullopt, uid, QStringLiteral("Sales")}};
    auto e = editor();
    ASSERT_TRUE(e->offersAddAnother());
    e->setTitle(QStringLiteral("Team weekly"));
    e->setNotes(QStringLiteral("Agenda"));
    // 09:07 lies between the quarter hours that the picker offers; the plan has to store it
    // unrounded.
    e->setTime(at(1, 9, 7));
    e->setTopicKey(QStringLiteral("topic-cloud"));
    // Taken before the save, since the editor changes to a new id for the next plan and the first
    // one could no longer be found through it.
    const QString first = e->planId();
    rozi::test::runTask(e->saveAndAddAnotherTask());
    // The clock has not moved, so this write comes from the action itself and not from the
    // autosave.
    ASSERT_EQ(writes.size(), 1);
    const PlannedSession saved = storedPlan(first);
    EXPECT_EQ(saved.topicFirestoreId, QStringLiteral("topic-cloud"));
    EXPECT_FALSE(saved.topicLocalId);
    EXPECT_EQ(saved.plannedStart->toDateTime(), at(1, 9, 7));
    EXPECT_EQ(toasts.texts(), QStringList{"Saved: Team weekly"});
    EXPECT_TRUE(e->title().isEmpty());
    EXPECT_TRUE(e->notes().isEmpty());
    EXPECT_FALSE(e->time());
    // The topic is the one choice that carries over, which suits entering several plans for it in
    // a row; title, notes and time start empty.
    EXPECT_EQ(e->topicKey(), QStringLiteral("topic-cloud"));
    EXPECT_NE(e->planId(), first);
    EXPECT_FALSE(e->showSaved());
    e->setTitle(QStringLiteral("Next one"));
    advance(600);
    EXPECT_EQ(writes.size(), 2) << "the next plan is new, not an edit of the first";
    EXPECT_EQ(storedPlan(e->planId()).title, QStringLiteral("Next one"));
}

namespace {

// The topic controller's reservation as the editor sees it: while `gated` it waits for the gate,
// then stores the id on the listed topic (as the controller's list learns it) and answers it.
struct Reservations {
    std::vector<CalendarRowTopic> *topics = nullptr;
    QTimer gate;
    bool gated = false;
    QStringList asked;
    // A static coroutine that takes its state as parameters: they are copied into its frame and
    // stay valid while it waits at the gate. The pointer must outlive the wait, so the tests keep
    // the struct in their own scope.
    static QCoro::Task<std::optional<QString>> reserve(Reservations *self, CalendarRowTopic topic) {
        self->asked << topic.name;
        if (self->gated) co_await rozi::test::nextEmission(&self->gate, &QTimer::timeout);
        // Pads the local id to 17 digits, so 17 becomes Rsv and fifteen zeros before the 17, which
        // makes 20 characters. The topic must have a local id, since the value is read without a
        // check.
        const QString id = QStringLiteral("Rsv") + QString::number(*topic.localId).rightJustified(17, u'0');
        // Storing the id on the listed topic is what lets the next write find it there; without
        // this step the editor would have to ask for a reservation again.
        for (CalendarRowTopic &t : *self->topics)
            if (t.localId == topic.localId) t.syncDocId = id;
        co_return id;
    }
};

}  // namespace

TEST_F(PlannedEditorTest, ATopicWithOnlyALocalIdIsFiledUnderTheCloudIdReservedForIt) {
    topics = {CalendarRowTopic{17, {}, {}, std::nullopt, uid, QStringLiteral("Budget")},
              CalendarRowTopic{std::nullopt, QStringLiteral("cloud-9"), {}, std::nullopt, uid, QStringLiteral("Sales")}};
    Reservations r;
    r.topics = &topics;
    r.gate.setSingleShot(true);
    reserveTopicId = [&r](CalendarRowTopic t) { return Reservations::reserve(&r, std::move(t)); };
    auto e = editor();
    e->setTitle(QStringLiteral("Team weekly"));
    e->setTopicKey(QStringLiteral("17"));
    advance(600);
    ASSERT_EQ(writes.size(), 1);
    PlannedSession saved = storedPlan(e->planId());
    EXPECT_EQ(saved.topicFirestoreId, QStringLiteral("Rsv00000000000000017"));
    EXPECT_FALSE(saved.topicLocalId) << "never filed by the local id alone";
    // The chip keeps using the key under which the topic is listed, even though the plan itself is
    // filed under the reserved id.
    EXPECT_EQ(e->shownTopicKey(), QStringLiteral("17"));
    e->setTitle(QStringLiteral("Team weekly 2"));
    advance(600);
    EXPECT_EQ(r.asked, QStringList{"Budget"}) << "a topic with its id is not reserved again";

    // A topic with a cloud id needs no reservation.
    e->setTopicKey(QStringLiteral("cloud-9"));
    advance(600);
    EXPECT_EQ(storedPlan(e->planId()).topicFirestoreId, QStringLiteral("cloud-9"));
    EXPECT_EQ(r.asked.size(), 1);

    // The topic changes while its id is being reserved: that write is dropped, the next one
    // files the plan under the topic chosen last.
    topics.push_back(CalendarRowTopic{18, {}, {}, std::nullopt, uid, QStringLiteral("Hiring")});
    // From here a reservation stops at the gate. The autosave for Hiring starts, asks for an id
    // and hangs, which opens the gap in which the user can change the topic.
    r.gated = true;
    e->setTopicKey(QStringLiteral("18"));
    advance(600);
    ASSERT_EQ(r.asked.size(), 2);
    // Taken while the write is still waiting, so the two counts below separate the dropped write
    // from the one that replaces it.
    const int before = writes.size();
    e->setTopicKey(QString());
    r.gate.start(0);
    // Saving ends when the gate has opened and the stale write has been given up. Checking the
    // count before that would pass even if the write were still to come.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !e->saving(); }));
    EXPECT_EQ(writes.size(), before) << "the write begun for Hiring is dropped";
    advance(600);
    EXPECT_EQ(writes.size(), before + 1) << "the next write files the last choice";
    saved = storedPlan(e->planId());
    EXPECT_FALSE(saved.topicFirestoreId);
    EXPECT_FALSE(saved.topicLocalId);
}

TEST_F(PlannedEditorTest, ATopicCreatedFromTheChipBecomesThePlansTopic) {
    Reservations r;
    r.topics = &topics;
    reserveTopicId = [&r](CalendarRowTopic t) { return Reservations::reserve(&r, std::move(t)); };
    std::optional<CalendarRowTopic> answer = CalendarRowTopic{21, {}, {}, std::nullopt, uid, QStringLiteral("Roadmap")};
    createTopic = [this, &answer]() -> QCoro::Task<std::optional<CalendarRowTopic>> {
        // The new topic has to be in the list before it is returned, because the editor looks up
        // its key there and the reservation stores its id there.
        if (answer) topics.push_back(*answer);
        // The outer lambda is no coroutine; it passes the answer to an inner one as a parameter.
        // The result is copied at the time of the call, so resetting answer later affects only the
        // next dialog.
        return [](std::optional<CalendarRowTopic> made) -> QCoro::Task<std::optional<CalendarRowTopic>> { co_return made; }(answer);
    };
    auto e = editor();
    e->setTitle(QStringLiteral("Roadmap review"));
    rozi::test::runTask(e->createTopicTask());
    EXPECT_EQ(e->topicKey(), QStringLiteral("21"));
    advance(600);
    EXPECT_EQ(storedPlan(e->planId()).topicFirestoreId, QStringLiteral("Rsv00000000000000021"));

    // A dialog closed without a topic leaves the plan's topic as it was.
    answer.reset();
    // With an empty answer the dialog counts as cancelled, which must differ from choosing no
    // topic: the plan keeps 21.
    rozi::test::runTask(e->createTopicTask());
    EXPECT_EQ(e->topicKey(), QStringLiteral("21"));
}

// With no topic there is no header chip: the picker stands in the second settings group, and its
// "Create new topic" files the plan under the first topic, after which the chip takes over.
TEST_F(PlannedEditorTest, AUserWithoutTopicsMakesThePlansFirstTopicFromTheSettingsGroup) {
    Reservations r;
    r.topics = &topics;
    reserveTopicId = [&r](CalendarRowTopic t) { return Reservations::reserve(&r, std::move(t)); };
    topicRows = [this] {
        QVariantList rows;
        // Uses the same key function as the editor's rules, so that a row picked in the list leads
        // back to its topic.
        for (const CalendarRowTopic &t : topics) rows << QVariantMap{{QStringLiteral("key"), plan_rules::topicKey(t)}, {QStringLiteral("name"), t.name}};
        return rows;
    };
    std::optional<CalendarRowTopic> answer;
    createTopic = [this, &answer]() -> QCoro::Task<std::optional<CalendarRowTopic>> {
        if (answer) topics.push_back(*answer);
        return [](std::optional<CalendarRowTopic> made) -> QCoro::Task<std::optional<CalendarRowTopic>> { co_return made; }(answer);
    };
    auto e = editor();
    e->setTitle(QStringLiteral("Roadmap review"));
    // Of the two settings groups the second one is expected to offer the topic, and the first must
    // not, or the picker would appear twice.
    SessionConfigurationSelectorModel *second = selectorOf(e->audioSettingsModel());
    EXPECT_FALSE(selectorOf(e->sessionSettingsModel())->topicShown());
    ASSERT_TRUE(second->topicShown()) << "no topics: the picker is offered here";
    QStringList kinds;
    for (const QVariant &entry : second->topicEntries()) kinds << entry.toMap().value(QStringLiteral("kind")).toString();
    // With nothing to list, what remains is the entry for no topic and the one that creates a
    // topic.
    EXPECT_EQ(kinds, QStringList({"none", "create"}));

    // A dialog closed without a topic leaves the plan without one.
    rozi::test::runTask(second->selectTopic(SessionConfigurationSelectorModel::kCreateTopic));
    EXPECT_EQ(e->topicKey(), QString());
    EXPECT_TRUE(second->topicShown());

    // The createTopic closure holds answer by reference, so this changes what the dialog of the
    // already open editor returns.
    answer = CalendarRowTopic{21, {}, {}, std::nullopt, uid, QStringLiteral("Roadmap")};
    rozi::test::runTask(second->selectTopic(SessionConfigurationSelectorModel::kCreateTopic));
    EXPECT_EQ(e->topicKey(), QStringLiteral("21"));
    EXPECT_FALSE(second->topicShown()) << "the header's chip now shows the topic";
    // The busy mark set for the creation has to be cleared when it ends, even though the picker
    // itself is no longer shown.
    EXPECT_FALSE(second->topicBusy());
    advance(600);
    EXPECT_EQ(storedPlan(e->planId()).topicFirestoreId, QStringLiteral("Rsv00000000000000021"));
}

TEST_F(PlannedEditorTest, AReopenedPlanShowsTheTopicItWasFiledUnderByAnyOfItsIds) {
    // Separates how a plan was filed from how the topic is listed now. In the second row the plan
    // knows only the local id 17 while the topic has since gained a cloud id, so the chip must
    // show the cloud key though the stored plan still says 17.
    struct Case {
        const char *name;
        CalendarRowTopic listed;
        std::optional<qint64> storedLocal;
        std::optional<QString> storedCloud;
        QString shown;
        std::optional<QString> storedOrg = std::nullopt;
    };
    const QString reserved = QStringLiteral("Rsv00000000000000017");
    const std::vector<Case> cases{
        {"filed under the id reserved before the upload", CalendarRowTopic{17, {}, reserved, std::nullopt, uid, "Budget"},
         std::nullopt, reserved, QStringLiteral("17")},
        {"filed by its local id, uploaded since", CalendarRowTopic{17, reserved, reserved, std::nullopt, uid, "Budget"}, 17,
         std::nullopt, reserved},
        // A team topic whose id equals an own topic's cloud id is told apart by its organisation.
        {"filed under a team topic", CalendarRowTopic{std::nullopt, QStringLiteral("cloud-18"), {}, QStringLiteral("acme"), uid, "Launch"},
         std::nullopt, QStringLiteral("cloud-18"), QStringLiteral("team-topic:acme:cloud-18"), QStringLiteral("acme")},
    };
    int asked = 0;
    // Answers with no id and counts the requests. None is expected, since saving a plan whose
    // topic was not touched must leave its stored ids alone.
    reserveTopicId = [&asked](CalendarRowTopic) -> QCoro::Task<std::optional<QString>> {
        ++asked;
        return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The own topic 18 with cloud-18 is listed in each case. For the team case it is the trap:
        // its cloud id is the same, and only the organisation tells the two apart.
        topics = {c.listed, CalendarRowTopic{18, QStringLiteral("cloud-18"), {}, std::nullopt, uid, "Hiring"}};
        PlannedSession p = plan(QStringLiteral("p1"), QStringLiteral("Budget review"));
        p.topicLocalId = c.storedLocal;
        p.topicFirestoreId = c.storedCloud;
        p.topicOrgId = c.storedOrg;
        seed(p);
        auto e = editor(p);
        EXPECT_EQ(e->shownTopicKey(), c.shown) << "the chip shows the plan's topic";
        e->setTitle(QStringLiteral("Budget review 2"));
        advance(600);
        const PlannedSession saved = storedPlan(QStringLiteral("p1"));
        // The title change forces a write, so equal values here mean that the ids went through a
        // save unchanged and not merely that nothing was saved.
        EXPECT_EQ(saved.topicLocalId, c.storedLocal) << "an unchanged topic stays as stored";
        EXPECT_EQ(saved.topicFirestoreId, c.storedCloud);
        EXPECT_EQ(saved.topicOrgId, c.storedOrg);
        EXPECT_EQ(asked, 0);
    }

    // Picking the team topic by its key files the plan under it with its organisation; the own
    // topic's id alone never names it.
    topics = {CalendarRowTopic{18, QStringLiteral("cloud-18"), {}, std::nullopt, uid, "Hiring"},
              CalendarRowTopic{std::nullopt, QStringLiteral("cloud-18"), {}, QStringLiteral("acme"), uid, "Launch"}};
    const PlannedSession launch = plan(QStringLiteral("p2"), QStringLiteral("Launch prep"));
    seed(launch);
    auto e = editor(launch);
    // The key names the organisation and the cloud id together. The bare key cloud-18, used
    // further down, must pick the own topic and also clear the organisation left from this choice.
    e->setTopicKey(QStringLiteral("team-topic:acme:cloud-18"));
    e->setTitle(QStringLiteral("Launch prep 2"));
    advance(600);
    EXPECT_EQ(storedPlan(QStringLiteral("p2")).topicOrgId, QStringLiteral("acme"));
    EXPECT_EQ(storedPlan(QStringLiteral("p2")).topicFirestoreId, QStringLiteral("cloud-18"));
    e->setTopicKey(QStringLiteral("cloud-18"));
    advance(600);
    EXPECT_EQ(storedPlan(QStringLiteral("p2")).topicOrgId, std::nullopt) << "the own topic";
}

TEST_F(PlannedEditorTest, StartHandsOverTheStoredPlanOrNoneForAnUntouchedDraft) {
    PlannedSession draft = plan(QStringLiteral("d1"), QStringLiteral("Budget review"));
    draft.calendarLink = PlannedSessionCalendarLink{QStringLiteral("google"), std::nullopt, QStringLiteral("ev1"), std::nullopt,
                                                    firebase::Timestamp::fromDateTime(at(0, 10)), {}, QStringLiteral("Budget review")};
    // The plan is passed as a draft, not as an existing plan, so the store has no record of it and
    // the editor must not behave as if it had.
    auto untouched = editor(std::nullopt, draft, true);
    EXPECT_TRUE(untouched->fromCalendar());
    EXPECT_EQ(untouched->time(), at(0, 10)) << "the calendar's time";
    rozi::test::runTask(untouched->startSessionTask());
    // An untouched draft holds nothing beyond its calendar event, so the start gets no plan and
    // nothing is written that would have to be used up later.
    EXPECT_EQ(starts, QStringList{"none"});
    EXPECT_TRUE(writes.isEmpty());

    auto edited = editor(std::nullopt, draft, true);
    edited->setTitle(QStringLiteral("Team weekly"));
    // Started without waiting for the autosave: the start itself has to store the plan first,
    // which the single write below confirms.
    rozi::test::runTask(edited->startSessionTask());
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(starts.last(), QStringLiteral("d1:Team weekly"));
    const PlannedSession saved = storedPlan(QStringLiteral("d1"));
    EXPECT_EQ(saved.calendarLink->eventId, QStringLiteral("ev1"));
    // The edited draft keeps its link to the event and its own id d1; the edit is what marks it as
    // prepared.
    EXPECT_EQ(saved.prepped, true);
    EXPECT_EQ(closes, 2) << "the page closes before the start";
}

TEST_F(PlannedEditorTest, DeleteRemovesThePlanAndNoAutosaveBringsItBack) {
    seed(plan(QStringLiteral("p1"), QStringLiteral("Standup")));
    auto e = editor(plans_->byId(QStringLiteral("p1")));
    // Leaves an autosave pending when the delete runs. If that timer survived, the 600 ms below
    // would write the plan back.
    e->setTitle(QStringLiteral("Standup changed"));
    rozi::test::runTask(e->deleteTask());
    advance(600);
    EXPECT_FALSE(stored[uid].count(QStringLiteral("p1")));
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_EQ(closes, 1);
    // The title edit was never saved, so the destructor still has a reason to write; a deleted
    // plan must not return by that road either.
    e.reset();
    EXPECT_TRUE(writes.isEmpty());
}

TEST_F(PlannedEditorTest, GoingAwayWritesUnsavedWorkMergedWithTheStoredPlan) {
    seed(plan(QStringLiteral("p1"), QStringLiteral("Standup")));
    auto e = editor(plans_->byId(QStringLiteral("p1")));
    e->setNotes(QStringLiteral("Last words"));
    // Destroyed before the autosave is due, so the write comes from the editor's going away. It
    // touches the notes alone and takes the title from the stored plan.
    e.reset();
    QCoreApplication::processEvents();
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(storedPlan(QStringLiteral("p1")).notes, QStringLiteral(R"([{"insert":"Last words\n"}])"));
    EXPECT_EQ(storedPlan(QStringLiteral("p1")).title, QStringLiteral("Standup"));
}

// A store that refuses writes: every way of leaving the editor keeps it open with its work and the
// error toast, nothing starts; once the store takes writes again the same action completes.
TEST_F(PlannedEditorTest, AFailedWriteKeepsThePageOpenWithItsWorkAndStartsNothing) {
    struct Case {
        const char *name;
        // Kept as a function because each action runs twice on the same editor, once with the
        // store refusing and once with it writing again.
        std::function<QCoro::Task<void>(Editor &)> act;
        QStringList startsAfterRetry;
    };
    const std::vector<Case> cases{
        {"close", [](Editor &e) { return e.closeAndSaveTask(true); }, {}},
        {"start", [](Editor &e) { return e.startSessionTask(); }, {"Team weekly"}},
        {"save_and_add_another", [](Editor &e) { return e.saveAndAddAnotherTask(); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writes.clear();
        starts.clear();
        closes = 0;
        toasts.reset();
        // The start action is offered in each case, so a start set off by a failed close or save
        // would show up in starts.
        auto e = editor(std::nullopt, std::nullopt, true);
        e->setTitle(QStringLiteral("Team weekly"));
        refuseWrites = true;
        rozi::test::runTask(c.act(*e));
        EXPECT_TRUE(starts.isEmpty()) << "nothing starts from an unsaved plan";
        EXPECT_EQ(closes, 0);
        EXPECT_EQ(e->title(), QStringLiteral("Team weekly"));
        // The edit has to stay marked as unsaved after the failure; otherwise the retry would find
        // nothing to write and the work would be lost.
        EXPECT_TRUE(e->hasUnsavedChanges());
        EXPECT_FALSE(e->showSaved());
        EXPECT_EQ(toasts.texts(), QStringList{"Error: Couldn't save the plan. Try again."});
        refuseWrites = false;
        rozi::test::runTask(c.act(*e));
        // One accepted write in total, which shows that the refused attempt did not leave a second
        // one queued behind it.
        EXPECT_EQ(writes.size(), 1);
        QStringList started;
        // The entries have the form id:title and the id of a new plan is not known in advance, so
        // only the part after the colon is compared.
        for (const QString &s : starts) started << s.section(':', 1);
        EXPECT_EQ(started, c.startsAfterRetry);
    }

    // A refused delete keeps the page and the plan; the edit made before it is still written later.
    seed(plan(QStringLiteral("p1"), QStringLiteral("Standup")));
    writes.clear();
    closes = 0;
    toasts.reset();
    auto e = editor(plans_->byId(QStringLiteral("p1")));
    e->setTitle(QStringLiteral("Standup weekly"));
    refuseWrites = true;
    rozi::test::runTask(e->deleteTask());
    EXPECT_EQ(closes, 0);
    // A failed delete must leave the editor fully usable. The title typed before it is still
    // unsaved and is written by the close that follows.
    EXPECT_FALSE(e->closed());
    EXPECT_TRUE(stored[uid].count(QStringLiteral("p1")));
    EXPECT_EQ(toasts.texts(), QStringList{"Error: Couldn't save the plan. Try again."});
    refuseWrites = false;
    rozi::test::runTask(e->closeAndSaveTask(false));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(storedPlan(QStringLiteral("p1")).title, QStringLiteral("Standup weekly"));
}


// The settings groups write into the plan; a plan stores a language or audio choice only where it
// differs from the user's defaults, and an existing plan keeps its own values while they are left
// as they opened.
struct SettingCase {
    const char *name;
    bool existing;  // a stored plan with sessionType "legacy", language "fr" and saveAudio false
    // Receives the two selectors of the open editor in the order in which the page shows them,
    // session settings first and audio second.
    std::function<void(SessionConfigurationSelectorModel &group, SessionConfigurationSelectorModel &audio)> choose;
    std::function<void(const PlannedSession &stored)> expect;
};

TEST_F(PlannedEditorTest, SettingsChosenInTheGroupsAreStoredOnThePlan) {
    const std::vector<SettingCase> cases{
        {"new_plan_untouched_follows_the_defaults", false, [](auto &, auto &) {},
         [](const PlannedSession &p) {
             // This comes from currentMeetingType, the second entry of types. A plan stores its
             // type even when it is the default, unlike the language and the audio choice.
             EXPECT_EQ(p.sessionType, QStringLiteral("business_meetings"));
             EXPECT_FALSE(p.customSessionTypeId);
             EXPECT_FALSE(p.language);
             EXPECT_FALSE(p.saveAudio);
             EXPECT_FALSE(p.transcriptSource);
             EXPECT_FALSE(p.contextId);
         }},
        {"language_other_than_the_default", false, [](auto &g, auto &) { rozi::test::runTask(g.selectLanguage("de")); },
         [](const PlannedSession &p) { EXPECT_EQ(p.language, QStringLiteral("de")); }},
        {"language_back_to_the_default", false,
         [](auto &g, auto &) {
             // Goes away from the default and back again, so the stored result must be no language
             // at all and not an explicit en.
             rozi::test::runTask(g.selectLanguage("de"));
             rozi::test::runTask(g.selectLanguage("en"));
         },
         [](const PlannedSession &p) { EXPECT_FALSE(p.language); }},
        {"built_in_type", false, [](auto &g, auto &) { rozi::test::runTask(g.selectType("interview")); },
         [](const PlannedSession &p) {
             EXPECT_EQ(p.sessionType, QStringLiteral("interview"));
             EXPECT_FALSE(p.customSessionTypeId);
         }},
        {"custom_type_with_its_base", false, [](auto &g, auto &) { rozi::test::runTask(g.selectType("custom:c1")); },
         [](const PlannedSession &p) {
             // A custom type is stored together with the built-in type it is based on, so both
             // fields are filled; the built-in case above must leave the custom id empty.
             EXPECT_EQ(p.sessionType, QStringLiteral("sales"));
             EXPECT_EQ(p.customSessionTypeId, QStringLiteral("c1"));
         }},
        {"context", false, [](auto &g, auto &) { rozi::test::runTask(g.selectContext("ctx1")); },
         [](const PlannedSession &p) { EXPECT_EQ(p.contextId, QStringLiteral("ctx1")); }},
        {"audio_off_and_the_wearable", false,
         [](auto &, auto &a) {
             rozi::test::runTask(a.changeAudioRecording(false));
             a.chooseTranscriptSource("omi");
         },
         [](const PlannedSession &p) {
             // Compares an optional with false, so an unset value would fail here: audio switched
             // off differs from the user's default and has to be stored as a choice.
             EXPECT_EQ(p.saveAudio, false);
             EXPECT_EQ(p.transcriptSource, QStringLiteral("omi"));
         }},
        {"existing_untouched_keeps_its_values", true, [](auto &, auto &) {},
         [](const PlannedSession &p) {
             // The type legacy is not in types, so the selector has no row for it. The write must
             // keep it as stored and not replace it with the first type or the default.
             EXPECT_EQ(p.sessionType, QStringLiteral("legacy")) << "a type the list does not offer";
             EXPECT_EQ(p.language, QStringLiteral("fr"));
             EXPECT_EQ(p.saveAudio, false);
             EXPECT_FALSE(p.transcriptSource);
         }},
        {"existing_language_to_the_default", true, [](auto &g, auto &) { rozi::test::runTask(g.selectLanguage("en")); },
         [](const PlannedSession &p) {
             // Choosing the default on a plan that had fr removes its own language, so the plan
             // follows the user's setting from then on, while the type nobody touched stays.
             EXPECT_FALSE(p.language);
             EXPECT_EQ(p.sessionType, QStringLiteral("legacy"));
         }},
    };
    for (const SettingCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the plans of earlier cases, so that each one checks a record written by its own
        // editor.
        stored.clear();
        std::optional<PlannedSession> existing;
        if (c.existing) {
            PlannedSession p = plan(QStringLiteral("p1"), QStringLiteral("Standup"));
            p.sessionType = QStringLiteral("legacy");
            p.language = QStringLiteral("fr");
            p.saveAudio = false;
            seed(p);
            existing = plans_->byId(QStringLiteral("p1"));
        }
        auto e = editor(existing);
        c.choose(*selectorOf(e->sessionSettingsModel()), *selectorOf(e->audioSettingsModel()));
        // A plan without a title is not written, so this edit is needed even where the case is
        // about leaving the settings untouched.
        e->setTitle(QStringLiteral("Team weekly"));
        advance(600);
        ASSERT_TRUE(stored[uid].count(e->planId()));
        c.expect(storedPlan(e->planId()));
    }
}

TEST_F(PlannedEditorTest, ANewPlanStartsWithThePickersDefaultTypeAndAReopenedPlanShowsItsOwn) {
    defaultCustomId = QStringLiteral("c1");
    auto e = editor();
    ASSERT_TRUE(e->customType());
    // The default custom type takes precedence over the current meeting type, which would have
    // given business_meetings.
    EXPECT_EQ(e->meetingType().meetingType, QStringLiteral("sales")) << "the default custom type's base";
    EXPECT_TRUE(e->saveAudio());
    e->setTitle(QStringLiteral("Pitch"));
    advance(600);
    EXPECT_EQ(storedPlan(e->planId()).customSessionTypeId, QStringLiteral("c1"));

    // Another device changes the language while the user edits only the title: both are kept.
    PlannedSession p = storedPlan(e->planId());
    // The editor opened with the language unset and the user has not changed it, so the later
    // title write must keep the de that arrived here and not clear it.
    seed(p.copyWith({.language = QStringLiteral("de")}));
    e->setTitle(QStringLiteral("Pitch prep"));
    advance(600);
    EXPECT_EQ(storedPlan(e->planId()).language, QStringLiteral("de"));
    EXPECT_EQ(storedPlan(e->planId()).title, QStringLiteral("Pitch prep"));

    // Without this the reopened editor could show c1 because it is the default; now the value can
    // only come from the plan.
    defaultCustomId.reset();
    auto reopened = editor(plans_->byId(p.id));
    EXPECT_EQ(reopened->language(), QStringLiteral("de"));
    EXPECT_EQ(reopened->customType()->id, QStringLiteral("c1"));
    EXPECT_EQ(selectorOf(reopened->sessionSettingsModel())->languageValue(), QStringLiteral("de"));
    rozi::test::runTask(reopened->closeAndSaveTask(false));
    // The two writes are the ones for Pitch and Pitch prep. The change from the other device went
    // in through seed() and is not counted.
    EXPECT_EQ(writes.size(), 2) << "opening and closing unchanged writes nothing";
}

TEST_F(PlannedEditorTest, FormattedNotesAreStoredAsTheirDocumentAndAnUntouchedDocumentStaysByteForByte) {
    // A stored document in a form this editor would not write itself (other key order, spacing).
    const QString foreign = QStringLiteral(R"([ {"attributes":{"b":true},"insert":"Agenda"}, {"insert":"\nfirst\n"} ])");
    PlannedSession p = plan(QStringLiteral("p1"), QStringLiteral("Standup"));
    p.notes = foreign;
    seed(p);
    auto e = editor(plans_->byId(QStringLiteral("p1")));
    EXPECT_EQ(e->notes(), QStringLiteral("Agenda\nfirst"));
    // The text area's own document takes the notes, as the page attaches it.
    QTextDocument shown;
    e->attachNotesDocument(&shown);
    EXPECT_EQ(shown.toPlainText(), QStringLiteral("Agenda\nfirst"));
    // Positions count characters, so 0 to 6 covers Agenda. Format 0 is the one stored as b; the
    // steps below use 1, stored as i, and 3, stored as a ul block.
    EXPECT_TRUE(e->isFormatActive(0, 0, 6));
    e->setTitle(QStringLiteral("Standup 2"));
    advance(600);
    EXPECT_EQ(storedPlan(QStringLiteral("p1")).notes, foreign) << "untouched notes are written back as stored";

    // Italic on "first" and a bulleted list: the document is written with its attributes.
    e->toggleFormat(1, 7, 12);
    // The range is empty on purpose: a list format applies to the whole line around the position,
    // so asking at 7, where first begins, is enough, and position 8 then reports it too.
    e->toggleFormat(3, 7, 7);
    EXPECT_TRUE(e->isFormatActive(3, 8, 8));
    advance(600);
    // The document is now written in the editor's own form, with insert before attributes. The
    // list mark sits on the newline that closes the line and not on the text, as block formats
    // belong to the line.
    EXPECT_EQ(storedPlan(QStringLiteral("p1")).notes,
              QStringLiteral(R"([{"insert":"Agenda","attributes":{"b":true}},{"insert":"\n"},)"
                             R"({"insert":"first","attributes":{"i":true}},{"insert":"\n","attributes":{"block":"ul"}}])"));
    // A space alone still counts as blank notes (the hint stays).
    auto blank = editor();
    blank->setNotes(QStringLiteral(" "));
    EXPECT_TRUE(blank->notesBlank());
    blank->setNotes(QStringLiteral("a"));
    EXPECT_FALSE(blank->notesBlank());
}

// The counts and the outer days are given for each plan time, so a row shows both whether a day or
// a minute was added and at which end of the list.
struct TimeCase {
    const char *name;
    std::optional<QDateTime> time;
    int dayCount;
    QDate firstDay, lastDay;
    int minuteCount;
};

class PlanTimeChoices : public testing::TestWithParam<TimeCase> {
protected:
    rozi::test::ScopedTimeZone zone_{"Europe/Berlin"};
};

TEST_P(PlanTimeChoices, ListTwoWeeksAndQuarterHoursWithThePlansOwnValues) {
    const TimeCase &c = GetParam();
    const QDate today(2025, 3, 4);
    const std::vector<QDate> days = plan_time::dayChoices(today, c.time);
    ASSERT_EQ(int(days.size()), c.dayCount);
    EXPECT_EQ(days.front(), c.firstDay);
    EXPECT_EQ(days.back(), c.lastDay);
    // A day has 96 quarter hours, and the entry for no time in front makes 97. A plan at 09:07
    // adds its own minute and gives 98, so the picker can show the present value as selected.
    const auto minutes = plan_time::minuteChoices(c.time);
    EXPECT_EQ(int(minutes.size()), c.minuteCount);
    EXPECT_FALSE(minutes.front()) << "no time comes first";
}

// Fourteen days from 4 March end on 17 March. A plan 20 days ahead falls on 24 March and is added
// at the end, one from yesterday goes in front, and either gives 15 days without filling the gap
// between.
INSTANTIATE_TEST_SUITE_P(
    PlannedEditor, PlanTimeChoices,
    testing::Values(TimeCase{"no_time", std::nullopt, 14, QDate(2025, 3, 4), QDate(2025, 3, 17), 97},
                    TimeCase{"off_the_grid", at(0, 9, 7), 14, QDate(2025, 3, 4), QDate(2025, 3, 17), 98},
                    TimeCase{"twenty_days_ahead", at(20, 9), 15, QDate(2025, 3, 4), QDate(2025, 3, 24), 97},
                    TimeCase{"yesterday", at(-1, 9), 15, QDate(2025, 3, 3), QDate(2025, 3, 17), 97}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PlannedEditorTimeFields, ChoicesMoveTheTimeOnItsDayAndLabelTheDays) {
    rozi::test::ScopedTimeZone zone{"Europe/Berlin"};
    const QDate today(2025, 3, 4);
    const auto minutes = plan_time::minuteChoices(at(0, 9, 7));
    // Entry 0 is no time, so 09:00 is at 1 + 9 * 4 = 37. The plan's 09:07 is sorted in behind it
    // and moves 09:15 from 38 to 39.
    EXPECT_EQ(*minutes[37], 9 * 60) << "09:00";
    EXPECT_EQ(*minutes[38], 9 * 60 + 7) << "09:07 between 09:00 and 09:15";
    EXPECT_EQ(*minutes[39], 9 * 60 + 15);
    // Today is passed as well but must not be used here: a plan that already has a day keeps it,
    // and only one without a time falls back to today.
    EXPECT_EQ(plan_time::withMinute(at(2, 9, 7), today, 9 * 60 + 15), at(2, 9, 15)) << "the same day";
    EXPECT_EQ(plan_time::withMinute(std::nullopt, today, 8 * 60), at(0, 8)) << "today without a day";
    EXPECT_FALSE(plan_time::withMinute(at(2, 9), today, std::nullopt)) << "no time clears it";
    // The reverse of withMinute: the day changes and 09:07 stays, without being rounded to the
    // grid.
    EXPECT_EQ(plan_time::withDay(at(0, 9, 7), QDate(2025, 3, 6)), at(2, 9, 7));
    EXPECT_EQ(plan_time::dayChoiceLabel(today, today), QStringLiteral("Today"));
    EXPECT_EQ(plan_time::dayChoiceLabel(today.addDays(1), today), QStringLiteral("Tomorrow"));
    EXPECT_NE(plan_time::dayChoiceLabel(today.addDays(-1), today), QStringLiteral("Tomorrow"));
    EXPECT_EQ(plan_time::minuteLabel(std::nullopt), QStringLiteral("No time set"));
    // The week over the clock change still has whole days.
    EXPECT_EQ(plan_time::withDay(at(0, 9), QDate(2025, 3, 31)), QDateTime(QDate(2025, 3, 31), QTime(9, 0), Qt::LocalTime));
    const QDateTime now = at(0, 9);
    // Without a time the second argument decides between inviting the user to add one and stating
    // that there is none.
    EXPECT_EQ(plan_time::headerTime(std::nullopt, false, now), QStringLiteral("Add a time"));
    EXPECT_EQ(plan_time::headerTime(std::nullopt, true, now), QStringLiteral("No time set"));
    // Only the start of the text is compared, so the check does not depend on how the time after
    // the comma is written.
    EXPECT_TRUE(plan_time::headerTime(at(1, 9), false, now).startsWith(QStringLiteral("Tomorrow, ")));
    EXPECT_TRUE(plan_time::headerTime(at(0, 9), false, now).startsWith(QStringLiteral("Today, ")));
}

}  // namespace
