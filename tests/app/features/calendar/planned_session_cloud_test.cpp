// A plan's road over the loopback cloud, with the real controllers: the personalization store and
// its sync, the planned sessions, today's calendar and the planned-sessions panel. "Prep" on an
// event drafts a plan of it; typing a title writes, after the autosave, the plan's cloud document
// linked to the event and prepared; Start hands the stored plan to the start, and once the session
// has started the plan is used up: gone locally and in the cloud, and the event's card carries no
// plan any more.
#include "cloud_fixture.h"

#include "features/calendar/planned_session_binding.h"
#include "features/calendar/planned_session_editor.h"
#include "features/calendar/planned_sessions_controller.h"
#include "features/calendar/planned_sessions_section_model.h"
#include "features/calendar/today_calendar_controller.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/personalization_sync.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/cloud/session_store_access.h"
#include "runtime/preferences_store.h"
#include "support/planned_sessions_twin.h"
#include "support/scoped_time_zone.h"
#include "support/today_calendar_twin.h"
#include "support/planned_session_editor_twin.h"
#include "support/planned_sessions_section_twin.h"

#include <QTimer>

using namespace firebase;
using firebase::testing::CloudFixture;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// No account deletion runs in these tests.
struct NoAccountDeletion final : PersonalizationSync::AccountDeletion {
    // Answers false throughout, so the sync is never told that an account is being deleted.
    bool inProgress() const override { return false; }
};

// Used for reading, writing, removing and watching alike, so the controller and the final check of
// the local store look at the same set of records.
constexpr PersonalizationKind kKind = PersonalizationKind::PlannedSession;

// Builds a chain in which each part uses the one before it: database, store, sync, plans, today's
// calendar, section. A plan saved in the editor goes down through the controller to the store, and
// the sync carries it to the loopback cloud.
class PlannedSessionCloud : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath(QStringLiteral("prefs.json")));
        PreferencesStore::setInstance(prefs_.get());
        app_ = client("a");
        uid_ = signIn(*app_, "ann@example.com");
        RegionalFirestoreService::setApp(app_.get());
        // Needs the app set in the line above and the uid from the sign-in, and it has to finish
        // before the sync starts.
        run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
        access_ = std::make_unique<LocalSessionDatabase>(dir_.filePath(QStringLiteral("databases/rozi_sessions.db")));
        store_ = std::make_unique<PersonalizationStore>(access_.get());
        sync_ = std::make_unique<PersonalizationSync>(store_.get(), []() -> QCoro::Task<PersonalizationSync::Hydration> {
            co_return PersonalizationSync::Hydration{true, false};
        }, std::make_shared<NoAccountDeletion>());
        sync_->setSyncOffCheck([](std::optional<bool>, bool) -> std::optional<bool> { return true; });
        run(sync_->start(uid_));

        // The planned sessions over the store, as the App wires them.
        PlannedSessionsTwin::Script pe;
        pe.signedInUid = [this] { return app_->auth().currentUid(); };
        // The payloads are moved out of the records returned by this read, which are not used
        // again afterwards.
        pe.readRecords = [this](QString uid) {
            std::vector<PlannedSessionsController::StoredRecord> out;
            for (PersonalizationRecord &r : store_->read(uid, kKind)) out.emplace_back(r.recordId, std::move(r.payload));
            return out;
        };
        pe.putRecord = [this](QString uid, QString id, Json payload, Timestamp updatedAt) {
            store_->put(uid, kKind, id, payload, true, updatedAt);
        };
        pe.removeRecord = [this](QString uid, QString id) { store_->remove(uid, kKind, id); };
        // The store reports changes for each user and kind through one signal, so the filter keeps
        // unrelated changes from reloading the plans. Connecting with the context object lets Qt
        // drop the connection when that object is destroyed.
        pe.watch = [this](QObject *context, QString uid, std::function<void()> onChange) {
            return QObject::connect(store_.get(), &PersonalizationStore::changed, context,
                                    [uid, onChange](const QString &changedUid, PersonalizationKind kind) {
                                        if (changedUid == uid && kind == kKind) onChange();
                                    });
        };
        plans_ = std::make_unique<PlannedSessionsController>(pe);
        plans_->onInit();
        PlannedSessionEditorTwin::Script editor;
        editor.plans = [this] { return plans_.get(); };
        // The environment is set for the whole process, not for one editor. The editor that opens
        // behind the plans page takes its controller from here, so this has to be in place before
        // a test calls edit().
        PlannedSessionEditor::setAppEnvironment(editor);
    }
    // Takes the chain down from its users to what they use: today_ was given a raw pointer to
    // plans_, so it goes first. The sync is stopped and awaited while its store still exists. The
    // process-wide settings are cleared last because they point at members that are destroyed
    // after this method.
    void TearDown() override {
        PlannedSessionEditor::setAppEnvironment({});
        section_.reset();
        today_.reset();
        plans_.reset();
        if (sync_) run(sync_->stop());
        sync_.reset();
        RegionalFirestoreService::reset();
        RegionalFirestoreService::setApp(nullptr);
        PreferencesStore::setInstance(nullptr);
    }
    // Reads the document held by the loopback server, not the local store, so a value here proves
    // that the sync has delivered it. No value means that the document does not exist.
    std::optional<Map> cloudPlan(const QString &id) const {
        return cloud_.document(QStringLiteral("(default)"), QStringLiteral("users/%1/plannedSessions/%2").arg(uid_, id));
    }
    // Lets the listeners poll on virtual time until `until` holds.
    void waitFor(const std::function<bool()> &until) {
        QTimer ticker;
        // Each 2 ms of real time moves the virtual clock by 50 ms, so a second of polling passes
        // in about 40 ms. The timer is local, so the clock stops moving when this returns.
        QObject::connect(&ticker, &QTimer::timeout, [&] { clock_->advance(50ms); });
        ticker.start(2);
        settle(until);
    }

    rozi::test::ScopedTimeZone zone_{"Europe/Berlin"};
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    std::unique_ptr<LocalSessionDatabase> access_;
    // Declared after the database and before the sync because each holds a plain pointer to the
    // one above; members are destroyed in reverse order, so the pointers stay valid even when
    // TearDown has not run.
    std::unique_ptr<PersonalizationStore> store_;
    std::unique_ptr<PersonalizationSync> sync_;
    std::unique_ptr<PlannedSessionsController> plans_;
    std::unique_ptr<TodayCalendarController> today_;
    std::unique_ptr<PlannedSessionsSectionModel> section_;
};

TEST_F(PlannedSessionCloud, APreppedEventBecomesAPlanInTheCloudAndTheStartedSessionUsesItUp) {
    const QDateTime start = Clock::instance().now().addSecs(3600);
    CalendarEventPreview weekly;
    weekly.id = QStringLiteral("ev1");
    weekly.title = QStringLiteral("Weekly");
    weekly.start = start;
    weekly.end = start.addSecs(1800);
    TodayCalendarTwin::Script te;
    te.signedInUid = [this] { return app_->auth().currentUid(); };
    te.serverInUse = [] { return true; };
    // Answers with the same event whatever window is asked for, so the test does not depend on how
    // the controller computes the limits of the day.
    te.fetchServerWindow = [weekly](QDateTime, QDateTime) -> QCoro::Task<CalendarWindow> {
        CalendarWindow window;
        window.events = {weekly};
        co_return window;
    };
    today_ = std::make_unique<TodayCalendarController>(te, plans_.get());
    today_->onInit();
    clock_->flush();

    // The start as the session controller runs it: once the session has started, the plan is used up.
    QStringList started;
    PlannedSessionsSectionTwin::Script se;
    se.plans = [this] { return plans_.get(); };
    se.today = [this] { return today_.get(); };
    se.currentUid = [this] { return app_->auth().currentUid(); };
    se.sessionBusy = [] { return false; };
    // Notes the title and event id as one string, such as Team weekly@ev1, and uses the plan up
    // before returning. Once the editor's start task has finished, the local deletion can
    // therefore be checked without waiting.
    se.startPlan = [this, &started](PlannedSession plan, std::optional<CalendarEventPreview> event) {
        started << plan.title + "@" + (event ? *event->id : QString());
        const PlannedSessionSnapshot snapshot{plan.id, plan.title, plan.notes};
        // The callback receives the user first and the plan id second, while deleteNow takes them
        // the other way round. Both are QString, so the compiler would not notice a swap.
        run(planned_session_binding::consume(snapshot, uid_, uid_, [this](QString uid, QString id) { plans_->deleteNow(id, uid); }));
    };
    section_ = std::make_unique<PlannedSessionsSectionModel>(se);

    // Asks the section for its cards anew on each call, so the same helper shows the event before
    // and after it has a plan. An empty map means that no event is listed.
    auto eventCard = [this]() -> QVariantMap {
        for (const QVariant &c : section_->cards())
            if (c.toMap().value(QStringLiteral("isEvent")).toBool()) return c.toMap();
        return {};
    };
    ASSERT_FALSE(eventCard().isEmpty()) << "today's event is listed";
    EXPECT_TRUE(eventCard().value(QStringLiteral("planId")).toString().isEmpty());

    section_->edit(eventCard().value(QStringLiteral("key")).toString());
    // The cast gives null when the open page is not the plan editor, and the assertion then stops
    // the test before the pointer is used.
    auto *editor = qobject_cast<PlannedSessionEditor *>(plans_->pageModel());
    ASSERT_TRUE(editor);
    editor->setTitle(QStringLiteral("Team weekly"));
    // Passes the 600-ms autosave, which writes the local store. The cloud document follows later
    // through the sync, so it has to be waited for separately.
    clock_->advance(600ms);
    waitFor([&] { return cloudPlan(editor->planId()).has_value(); });
    // Kept as a copy because the page closes on start, and the checks after that must not ask the
    // editor.
    const QString id = editor->planId();
    const std::optional<Map> written = cloudPlan(id);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->value(u"title").toString(), QStringLiteral("Team weekly"));
    EXPECT_EQ(written->value(u"calendarLink").map().value(u"eventId").toString(), QStringLiteral("ev1"));
    EXPECT_EQ(written->value(u"prepped").toBool(), true);
    EXPECT_TRUE(written->value(u"createdAt").toTimestamp().has_value()) << "times go up as cloud timestamps";

    run(editor->startSessionTask());
    EXPECT_EQ(started, QStringList{QStringLiteral("Team weekly@ev1")});
    EXPECT_TRUE(plans_->page().isEmpty()) << "the page closed before the start";
    EXPECT_FALSE(plans_->byId(id));
    EXPECT_TRUE(store_->read(uid_, kKind).empty()) << "tombstoned locally";
    // The local plan is already gone at this point; the deletion in the cloud is a second step of
    // the sync and needs its own wait.
    waitFor([&] { return !cloudPlan(id).has_value(); });
    EXPECT_FALSE(cloudPlan(id)) << "its cloud document is deleted";
    EXPECT_TRUE(eventCard().value(QStringLiteral("planId")).toString().isEmpty()) << "the event shows without a plan";
}

}  // namespace
