// The planned sessions over the real personalization store on a temporary database: their order,
// the save and delete rules (title, account, a plan deleted elsewhere), the due plan, a stored record
// that does not read, the page and the start binding's notes and consumption.
#include "features/calendar/planned_session_binding.h"
#include "features/calendar/planned_sessions_controller.h"

#include "features/cloud/personalization_store.h"
#include "features/cloud/session_store_access.h"
#include "runtime/clock.h"
#include "support/log_capture.h"
#include "support/planned_sessions_twin.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace {

using Json = nlohmann::ordered_json;
using Controller = PlannedSessionsController;
// Shared by the reads, the writes and the change filter below, so that seeded records and the
// controller's own saves meet in the same part of the store.
constexpr PersonalizationKind kKind = PersonalizationKind::PlannedSession;

// Members are destroyed in reverse order of declaration: the controller goes before the store its
// callbacks use, the store before the database it points to, and the database before its folder.
class PlannedSessionsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        access_ = std::make_unique<LocalSessionDatabase>(dir_.filePath(QStringLiteral("databases/rozi_sessions.db")));
        // The store gets a plain pointer, so the database has to outlive it.
        store_ = std::make_unique<PersonalizationStore>(access_.get());
    }

    // The callbacks capture the fixture and read it when called. Changing `uid` in the middle of a
    // test therefore switches the signed-in account under a controller that already exists.
    PlannedSessionsTwin::Script env() {
        PlannedSessionsTwin::Script e;
        e.signedInUid = [this] { return uid; };
        e.readRecords = [this](QString user) {
            std::vector<Controller::StoredRecord> out;
            // The loop variable is a non-const reference so that the payload can be moved out; a
            // const one would turn the move into a copy.
            for (PersonalizationRecord &r : store_->read(user, kKind)) out.emplace_back(r.recordId, std::move(r.payload));
            return out;
        };
        e.putRecord = [this](QString user, QString id, Json payload, firebase::Timestamp at) {
            // Counted here and not in `seed`, so zero proves that a refused save never got as far
            // as a write.
            ++puts;
            store_->put(user, kKind, id, payload, true, at);
        };
        e.removeRecord = [this](QString user, QString id) { store_->remove(user, kKind, id); };
        e.watch = [this](QObject *context, QString user, std::function<void()> onChange) {
            return QObject::connect(store_.get(), &PersonalizationStore::changed, context,
                                    [user, onChange](const QString &changed, PersonalizationKind kind) {
                                        // The signal names the account and the kind that changed.
                                        // Without this test a change to another account or another
                                        // kind of record would reload the plans too.
                                        if (changed == user && kind == kKind) onChange();
                                    });
        };
        return e;
    }
    // Built on the first call, so a test can seed records before it and have `onInit` load them.
    // Records seeded later reach the controller through `watch`.
    Controller &controller() {
        if (!controller_) {
            controller_ = std::make_unique<Controller>(env());
            controller_->onInit();
        }
        return *controller_;
    }
    // Both offsets count minutes from the virtual clock's present time, and negative ones lie in
    // the past. Without a start the plan has no time at all, which is different from a start of 0,
    // meaning now.
    PlannedSession plan(const QString &id, std::optional<int> startMinutes, int createdMinutes = 0) const {
        PlannedSession p;
        p.id = id;
        p.title = QStringLiteral("Plan ") + id;
        const qint64 base = Clock::instance().now().toMSecsSinceEpoch();
        // Widened before the multiplication, because an int of milliseconds overflows from 35,792
        // minutes on. A start of 60 gives 3,600,000 ms after the base.
        if (startMinutes) p.plannedStart = firebase::Timestamp::fromMilliseconds(base + qint64(*startMinutes) * 60'000);
        p.createdAt = firebase::Timestamp::fromMilliseconds(base + qint64(createdMinutes) * 60'000);
        p.updatedAt = p.createdAt;
        return p;
    }
    // Writes straight to the store, past the controller's checks and past the `puts` count, as a
    // change arriving from elsewhere would.
    void seed(const PlannedSession &p, const QString &user = QStringLiteral("u1")) {
        store_->put(user, kKind, p.id, p.toJson(), false, p.updatedAt);
    }
    // Reads the pointer directly, so `controller()` must have been called earlier in the test.
    QStringList ids() const {
        QStringList out;
        for (const PlannedSession &p : controller_->plans()) out << p.id;
        return out;
    }
    // Turns the outcome of a task into text, so a refusal can be compared with its exact message
    // and a success with "no failure".
    template <typename T>
    std::string failure(QCoro::Task<T> task) {
        try {
            rozi::test::runTask(std::move(task));
        } catch (const std::exception &e) {
            return e.what();
        }
        return "no failure";
    }

    // Declared first, so virtual time is in force before the other members are built and until
    // they are gone.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<LocalSessionDatabase> access_;
    std::unique_ptr<PersonalizationStore> store_;
    std::unique_ptr<Controller> controller_;
    QString uid = QStringLiteral("u1");
    int puts = 0;
};

TEST_F(PlannedSessionsTest, PlansAreOrderedByStartThenByCreationAndACorruptRecordIsSkipped) {
    seed(plan(QStringLiteral("ten"), 60));
    seed(plan(QStringLiteral("created8"), std::nullopt, 8));
    seed(plan(QStringLiteral("nine"), 0));
    seed(plan(QStringLiteral("created7"), std::nullopt, 7));
    // Capturing starts before the controller is built, since the skip is logged while the records
    // load.
    rozi::test::ScopedLogCapture logs;
    Json broken = plan(QStringLiteral("bad"), 5).toJson();
    // A number where the title's text belongs makes this one record unreadable. It goes in through
    // the store itself because `seed` writes a well-formed plan.
    broken["title"] = 12;
    store_->put(uid, kKind, QStringLiteral("bad"), broken, false);
    controller();
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("nine"), QStringLiteral("ten"), QStringLiteral("created7"), QStringLiteral("created8")}));
    EXPECT_TRUE(logs->contains(QStringLiteral("Skipping unreadable Planned Session bad")));
    // A later edit still saves.
    rozi::test::runTask(controller().save(plan(QStringLiteral("new"), 30)));
    // The four readable plans and the new one; the broken record is still left out.
    EXPECT_EQ(ids().size(), 5);
}

TEST_F(PlannedSessionsTest, SavesAreRefusedForABlankTitleNobodySignedInOrAnotherAccount) {
    controller();
    PlannedSession blank = plan(QStringLiteral("p"), 0);
    blank.title = QStringLiteral("   ");
    EXPECT_EQ(failure(controller().save(blank)), "Planned Session title must not be blank");
    // The third argument is the account the caller believes is signed in. Here it is u0 while u1
    // is signed in, so the call is refused before a write.
    EXPECT_EQ(failure(controller().save(plan(QStringLiteral("p"), 0), false, QStringLiteral("u0"))), "The account changed");
    EXPECT_EQ(failure(controller().deletePlan(QStringLiteral("p"), QStringLiteral("u0"))), "The account changed");
    uid.clear();
    EXPECT_EQ(failure(controller().save(plan(QStringLiteral("p"), 0))), "A signed-in account is required to save a Planned Session");
    // With nobody signed in a delete ends quietly, whereas the save above it reports an error.
    EXPECT_EQ(failure(controller().deletePlan(QStringLiteral("p"))), "no failure");
    EXPECT_EQ(puts, 0);
    EXPECT_TRUE(store_->read(QStringLiteral("u1"), kKind).empty());
}

TEST_F(PlannedSessionsTest, AnEditOfAPlanDeletedElsewhereFailsAndRecreatesNothing) {
    const PlannedSession first = plan(QStringLiteral("p"), 10);
    seed(first);
    controller();
    // Virtual time stands still by itself. Without this second both stamps would be equal and the
    // strict comparison below would fail.
    clock_->advance(std::chrono::seconds(1));
    const PlannedSession saved = rozi::test::runTask(controller().save(plan(QStringLiteral("p"), 20), true));
    EXPECT_GT(saved.updatedAt, first.updatedAt);
    store_->remove(uid, kKind, QStringLiteral("p"));  // another device
    // Nothing was reloaded by hand: the removal came in through the store's change signal.
    EXPECT_TRUE(controller().plans().empty());
    try {
        // The `true` makes this an edit, which needs the record to exist. A save without it
        // creates the plan, as "new" in the first test shows.
        rozi::test::runTask(controller().save(plan(QStringLiteral("p"), 30), true));
        ADD_FAILURE() << "saved";
    } catch (const PlannedSessionGone &gone) {
        EXPECT_EQ(gone.id(), QStringLiteral("p"));
    }
    EXPECT_TRUE(store_->read(uid, kKind).empty());
}

TEST_F(PlannedSessionsTest, TheDuePlanIsTheOnlyOneWithinTenMinutes) {
    const qint64 base = Clock::instance().now().toMSecsSinceEpoch();
    // Takes seconds because `plan` counts whole minutes, too coarse to tell 600 from 601.
    const auto at = [&](const char *id, qint64 seconds) {
        PlannedSession p = plan(QString::fromLatin1(id), std::nullopt);
        p.plannedStart = firebase::Timestamp::fromMilliseconds(base + seconds * 1000);
        return p;
    };
    seed(at("edge", 601));
    controller();
    EXPECT_FALSE(controller().dueWithin());  // 601 s ahead
    clock_->advance(std::chrono::seconds(1));
    ASSERT_TRUE(controller().dueWithin());  // exactly 600 s ahead
    EXPECT_EQ(controller().dueWithin()->id, QStringLiteral("edge"));
    // The clock has moved on one second, so this plan started 300 seconds ago and still counts as
    // due. With two candidates `dueWithin` answers nothing instead of picking one.
    seed(at("before", -299));
    EXPECT_FALSE(controller().dueWithin());  // two due
}

TEST_F(PlannedSessionsTest, SignOutEmptiesThePlansAndClosesThePageAndSignInReloads) {
    seed(plan(QStringLiteral("p"), 0));
    controller().openPage(QStringLiteral("week"));
    EXPECT_EQ(controller().plans().size(), 1u);
    rozi::test::runTask(controller().resetUserData());
    EXPECT_TRUE(controller().plans().empty());
    EXPECT_TRUE(controller().page().isEmpty());
    rozi::test::runTask(controller().loadFromStore(uid));
    EXPECT_EQ(controller().plans().size(), 1u);

    // With an editor registered, a close request goes through it.
    controller().openPage(QStringLiteral("editor"));
    int closes = 0;
    const int token = controller().setEditorCloser([&closes](bool) -> QCoro::Task<void> {
        ++closes;
        co_return;
    });
    rozi::test::runTask(controller().requestClosePage());
    EXPECT_EQ(closes, 1);
    // The registered closer took over the request and did not close the page, so it stays open.
    // Once the token is cleared, the same request closes it directly.
    EXPECT_EQ(controller().page(), QStringLiteral("editor"));
    controller().clearEditorCloser(token);
    rozi::test::runTask(controller().requestClosePage());
    EXPECT_TRUE(controller().page().isEmpty());
}

TEST(PlannedSessionBinding, NotesBecomeARichTextDocument) {
    using planned_session_binding::encodeNotes;
    // Empty notes give no document at all, not a document holding an empty line.
    EXPECT_FALSE(encodeNotes(QString()));
    EXPECT_EQ(encodeNotes(QStringLiteral("Agenda")), QStringLiteral(R"([{"insert":"Agenda\n"}])"));
    const QString stored = QStringLiteral(R"([{"insert":"Bold","attributes":{"b":true}},{"insert":"\n"}])");
    EXPECT_EQ(encodeNotes(stored), stored);
    // Valid JSON is not enough: a list of numbers is no document, so it is wrapped as the text the
    // user typed.
    EXPECT_EQ(encodeNotes(QStringLiteral("[1,2]")), QStringLiteral(R"([{"insert":"[1,2]\n"}])"));
    // A document has to end in a line break. This one does not, so the whole string becomes text,
    // with its quotes escaped.
    EXPECT_EQ(encodeNotes(QStringLiteral(R"([{"insert":"no line end"}])")), QStringLiteral(R"([{"insert":"[{\"insert\":\"no line end\"}]\n"}])"));
}

TEST(PlannedSessionBinding, ConsumeRemovesThePlanOnlyForTheAccountThatStarted) {
    QStringList removed;
    const auto remove = [&removed](QString uid, QString id) { removed << uid + u'/' + id; };
    const PlannedSessionSnapshot snapshot{QStringLiteral("p"), QStringLiteral("T"), QString()};
    rozi::test::runTask(planned_session_binding::consume(snapshot, QStringLiteral("b"), QStringLiteral("a"), remove));
    // Two empty accounts are equal, yet nothing is removed: a match counts only when there is an
    // account.
    rozi::test::runTask(planned_session_binding::consume(snapshot, QString(), QString(), remove));
    EXPECT_TRUE(removed.isEmpty());
    rozi::test::runTask(planned_session_binding::consume(snapshot, QStringLiteral("a"), QStringLiteral("a"), remove));
    EXPECT_EQ(removed, QStringList{QStringLiteral("a/p")});
    rozi::test::ScopedLogCapture logs;
    rozi::test::runTask(planned_session_binding::consume(snapshot, QStringLiteral("a"), QStringLiteral("a"),
                                                         [](QString, QString) { throw std::runtime_error("disk full"); }));
    // The plan has already been started by then, so a failed removal is logged and the task still
    // ends normally.
    EXPECT_TRUE(logs->contains(QStringLiteral("Could not remove a started Planned Session")));
}

// Made without sources the controller is refused; made with none (before start-up) it has no plans
// and a write fails instead of being lost.
TEST(PlannedSessionsSources, NoSourcesAreRefusedAndNoneAnswerNothing) {
    EXPECT_THROW(Controller(std::shared_ptr<Controller::Sources>()), std::invalid_argument);
    Controller none;
    none.onInit();
    EXPECT_TRUE(none.plans().empty());
    // The write throws even though no account or record was checked, so a caller cannot take it
    // for a stored plan.
    EXPECT_THROW(Controller::noSources()->putRecord("u1", "p1", nlohmann::ordered_json::object(), firebase::Timestamp::now()),
                 std::runtime_error);
}

}  // namespace
